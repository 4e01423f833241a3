/*
 * Turns the text of a signal, such as "sine:440" or "env:0:0/10ms:1/1:0", into an object that
 * computes samples from their index. splitSignal cuts the text into a kind, positional values and
 * named values; makeSignal finds the kind in the kinds() table, lets Params match the values to
 * parameter names, and calls the kind's factory, which applies defaults and throws Failure on bad
 * values. The objects keep no running state, so blocks can be filled in any order or repeated.
 * Test audio ends where the tail begins, while control signals run on through it.
 */
#include "signals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>

#include "failure.h"
#include "text.h"

namespace zq::tool {
namespace {

using host::Signal;

// ---------------------------------------------------------------------------
// Signals. Every sample is computed from its index in double precision and
// rounded once to float, so a sample never depends on the block it falls in.
// ---------------------------------------------------------------------------

// A signal defined sample by sample.
class Function : public Signal {
public:
    // The index is rebuilt from first for every sample instead of being carried over from the last
    // call. One block of 1024 from sample 2048 therefore equals two blocks of 512 from 2048 and
    // 2560.
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<float>(at(first + static_cast<int64_t>(k)));
    }

protected:
    // Must depend on n and the constructor's values alone; a subclass that kept a running phase
    // would make the output depend on the block size.
    virtual double at(int64_t n) const = 0;
};

// Test audio: streams, and falls silent at the tail.
class Audio : public Function {
public:
    explicit Audio(int64_t end) : end_(end) {}
    Motion motion() const override { return Motion::Streaming; }

protected:
    // Final, so subclasses supply sound() and cannot miss the cut. Sample end is already silent,
    // and an offset is cut too: a sine with offset 0.5 drops to 0 there, not to 0.5.
    double at(int64_t n) const final { return n < end_ ? sound(n) : 0.0; }
    virtual double sound(int64_t n) const = 0;

private:
    int64_t end_;
};

// Has no end, so a control keeps moving or holding its value while the tail renders.
class Control : public Function {
public:
    Motion motion() const override { return Motion::Stepped; }
};

// The waveforms of Periodic. Impulse has no curve over a period; Periodic::at handles it before
// wave() is reached.
enum class Shape { Sine, Saw, Square, Triangle, Impulse };

// One period of a waveform at phase ph in 0 .. 1, from -1 to 1.
double wave(Shape shape, double ph, double duty) {
    switch (shape) {
    case Shape::Sine: return std::sin(2.0 * std::numbers::pi * ph);
    // Starts at its lowest point: phase 0 gives -1, phase 0.5 gives 0, and the jump back comes at
    // the whole cycle.
    case Shape::Saw: return 2.0 * ph - 1.0;
    // The test is strict, so duty 0 leaves no phase high and the output stays at -1.
    case Shape::Square: return ph < duty ? 1.0 : -1.0;
    // Begins at 0 and rises like the sine: 1 at phase 0.25, 0 at 0.5, -1 at 0.75, then back to 0.
    // The three pieces meet at these points, so there is no step.
    case Shape::Triangle: return ph < 0.25 ? 4.0 * ph : ph < 0.75 ? 2.0 - 4.0 * ph : 4.0 * ph - 4.0;
    case Shape::Impulse: break;
    }
    return 0.0;
}

// The waveform settings shared by Oscillator (audio, cut at the tail) and Lfo (control, not cut).
// It is copied into them and not changed afterwards.
struct Periodic {
    Shape shape = Shape::Sine;
    double freq = 0.0;
    double rate = 48000.0;
    // The phase counts in cycles, not degrees or radians: 0.25 starts a sine at its peak. Duty
    // matters to the square alone.
    double amp = 1.0, offset = 0.0, phase = 0.0, duty = 0.5;

    // Divided last, so that whole cycles land exactly on their sample.
    double cycles(int64_t n) const { return phase + static_cast<double>(n) * freq / rate; }

    double at(int64_t n) const {
        // Compares the whole cycles before and at this sample. With 12000 Hz at rate 48000 each
        // sample adds 0.25, so samples 0, 4, 8 fire. Sample 0 has no predecessor and fires when
        // the phase itself is whole; with freq 0 nothing wraps later, which leaves a single
        // impulse.
        if (shape == Shape::Impulse) {
            // One sample of amp wherever the phase passes a whole cycle.
            const bool wraps = n == 0 ? cycles(0) == std::floor(cycles(0))
                                      : std::floor(cycles(n - 1)) < std::floor(cycles(n));
            // The offset is added to every sample, between the impulses as well.
            return (wraps ? amp : 0.0) + offset;
        }
        // Subtracting the floor keeps the fraction in range for a negative phase too: -0.25
        // becomes 0.75.
        const double c = cycles(n);
        return amp * wave(shape, c - std::floor(c), duty) + offset;
    }
};

class Oscillator final : public Audio {
public:
    Oscillator(Periodic p, int64_t end) : Audio(end), p_(p) {}

private:
    double sound(int64_t n) const override { return p_.at(n); }
    Periodic p_;
};

// The same waveforms as Oscillator, but reported as Stepped motion and without the silence at the
// tail. The gate kind is built from it as well.
class Lfo final : public Control {
public:
    explicit Lfo(Periodic p) : p_(p) {}

private:
    double at(int64_t n) const override { return p_.at(n); }
    Periodic p_;
};

// White noise, uniform in -amp .. amp, from a hash of the sample index.
class Noise final : public Audio {
public:
    Noise(double amp, uint64_t seed, int64_t end) : Audio(end), amp_(amp), seed_(seed) {}

private:
    // Hashing the index replaces a generator's state, so any sample can be computed without those
    // before it, and one seed gives the same noise in each render.
    double sound(int64_t n) const override {
        // Unsigned arithmetic wraps by definition, so large seeds and indices are well defined
        // here. The steps that follow mix the bits so that neighbouring indices give unrelated
        // values.
        uint64_t z = seed_ * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(n);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The shift keeps the top 24 bits, 0 .. 16777215. Dividing by 8388608 (2 to the 23rd)
        // gives 0 to just under 2, and subtracting 1 gives -1 to just under 1. At amp 1 these
        // steps fit a float exactly, so rounding cannot lift a sample to 1.
        return amp_ * (static_cast<double>(z >> 40) / 8388608.0 - 1.0);
    }
    double amp_;
    uint64_t seed_;
};

class FileChannel final : public Audio {
public:
    FileChannel(std::shared_ptr<const InputAudio> audio, int channel, int64_t end)
        : Audio(end), audio_(std::move(audio)), channel_(channel) {}

private:
    double sound(int64_t n) const override {
        // Guards the index below: a file shorter than the render is followed by silence.
        if (n >= audio_->frames) return 0.0;
        // Samples are interleaved by frame: in a stereo file, frame 3 of the second channel
        // (channel_ 1) is at 3 * 2 + 1 = 7. The product is computed in 64 bits because n is.
        return audio_->samples[static_cast<size_t>(n * audio_->channels + channel_)];
    }
    // Shares ownership, so the samples live at least as long as the signal.
    std::shared_ptr<const InputAudio> audio_;
    // Counts from 0, while the text form counts from 1; fileChannel converts.
    int channel_;
};

// A time as a sample position. Times written in samples, or that fall on a
// sample, land exactly on it despite the rounding of seconds.
double samplePosition(double seconds, double rate) {
    // Only positions within a millionth of a sample are snapped. A time that really falls between
    // samples keeps its fraction: 0.5 ms at 44100 Hz stays 22.05.
    const double position = seconds * rate;
    const double nearest = std::round(position);
    return std::fabs(position - nearest) < 1e-6 ? nearest : position;
}

// Straight lines between (position, value) points, held before the first and
// after the last; two points at one position make a jump.
class Breakpoints final : public Control {
public:
    // The points must not be empty, since at() reads the first one unchecked, and must be in order
    // of position; envelope checks the order as it collects them.
    explicit Breakpoints(std::vector<std::pair<double, double>> points)
        : points_(std::move(points)) {}

private:
    double at(int64_t n) const override {
        const auto x = static_cast<double>(n);
        if (x < points_.front().first) return points_.front().second;
        // Searches from the end so that the later of two points at one position wins: with (100,
        // 0) and (100, 1), sample 99 is still before the jump and sample 100 gives 1.
        for (size_t i = points_.size() - 1; i > 0; --i) {
            const auto& [x1, v1] = points_[i];
            const auto& [x0, v0] = points_[i - 1];
            if (x < x0) continue;
            // Holds the last value. It also keeps the division below from dividing by zero, since
            // two points at one position never get past this test.
            if (x >= x1) return v1;
            // With points (0, 0) and (480, 1), sample 120 is a quarter of the way and gives 0.25.
            return v0 + (v1 - v0) * ((x - x0) / (x1 - x0));
        }
        // Reached with a single point, when the loop has nothing to visit: the signal is then
        // constant.
        return points_.front().second;
    }
    std::vector<std::pair<double, double>> points_;
};

// Moves by equal ratios in equal times, with start and length in samples. Both ends must be
// nonzero and of one sign, which the sweep factory checks.
class Sweep final : public Control {
public:
    Sweep(double from, double to, double start, double length)
        : from_(from), to_(to), start_(start), length_(length) {}

private:
    double at(int64_t n) const override {
        const double x = static_cast<double>(n) - start_;
        if (x <= 0.0) return from_;
        // Returns the end value itself, so the held level carries no rounding from pow.
        if (x >= length_) return to_;
        // From 100 to 400 the ratio is 4; halfway, 4 to the power 0.5 is 2, which gives 200, where
        // a straight line would give 250.
        return from_ * std::pow(to_ / from_, x / length_);
    }
    double from_, to_, start_, length_;
};

// Expects at least one value and a step of at least one sample; the step may have a fraction, and
// step starts then round without drifting.
class Steps final : public Control {
public:
    Steps(std::vector<double> values, double samplesPerStep, bool loop)
        : values_(std::move(values)), samplesPerStep_(samplesPerStep), loop_(loop) {}

private:
    // With 2.5 samples per step, the half sample added below makes step 1 start at sample 2 and
    // step 2 at sample 5.
    double at(int64_t n) const override {
        // Each step starts at the sample nearest to its time.
        const auto step =
            static_cast<int64_t>(std::floor((static_cast<double>(n) + 0.5) / samplesPerStep_));
        const auto count = static_cast<int64_t>(values_.size());
        // With three values, step 4 reads index 1 when looping and stays on index 2 otherwise.
        return values_[static_cast<size_t>(loop_ ? step % count : std::min(step, count - 1))];
    }
    std::vector<double> values_;
    double samplesPerStep_;
    bool loop_;
};

// ---------------------------------------------------------------------------
// The kinds of signal: each with its parameters in positional order and the
// factory that builds it from them (the catalogue follows the factories).
// ---------------------------------------------------------------------------

// Reads one value: a level for an audio pin, a choice for a list pin.
using Level = std::function<double(std::string_view)>;

// Declared ahead because Factory names it, while Params itself needs Kind, which holds a Factory.
class Params;
using Factory = std::shared_ptr<const Signal> (*)(const Params&, const SignalContext&,
                                                  const Level&);

struct Kind {
    std::string_view name;
    // The order is part of the text format: the first positional value belongs to the first name
    // here, and so on. Params and signalHertz both rely on it.
    std::vector<std::string_view> params;
    // The part before the first space is also the usage form that Params::required quotes in its
    // message, so it must stay free of spaces.
    std::string_view help;
    Factory make;
};

// Letters only: a digit, a space or an underscore fails. The cast is needed because isalpha is
// undefined for negative char values.
bool isIdentifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
}

// The parameters of one signal text, checked against its kind.
class Params {
public:
    Params(const SignalText& text, const Kind& kind) : kind_(kind) {
        const std::string name(kind.name);
        // Has to come before the loop that names positional values, which indexes kind.params by
        // position.
        if (text.positional.size() > kind.params.size()) {
            std::string order;
            for (auto p : kind.params) order += (order.empty() ? "" : ", ") + std::string(p);
            throw Failure(EXIT_VALUE, name + " takes at most " +
                                          std::to_string(kind.params.size()) +
                                          " values in order (" + order + ")");
        }
        // From here on a positional value is like a named one: "sine:440" is stored as freq = 440.
        for (size_t i = 0; i < text.positional.size(); ++i)
            values_.emplace_back(std::string(kind.params[i]), text.positional[i]);
        std::vector<std::string> known(kind.params.begin(), kind.params.end());
        for (const auto& [key, value] : text.named) {
            if (std::find(known.begin(), known.end(), key) == known.end())
                throw Failure(EXIT_VALUE, name + " has no parameter " + inQuotes(key) +
                                              didYouMean(key, known) +
                                              " (parameters: " + inQuotesList(known) + ")");
            // Catches a name written twice and also a name that a positional value already filled,
            // as in "sine:440,freq=220".
            if (has(key)) throw Failure(EXIT_VALUE, name + " " + key + " is given twice");
            values_.emplace_back(key, value);
        }
    }

    bool has(std::string_view key) const {
        return std::any_of(values_.begin(), values_.end(),
                           [&](const auto& v) { return v.first == key; });
    }
    // Null means the parameter was not given, which is how the readers below choose their
    // fallback. The pointer leads into values_ and is good as long as this Params is.
    const std::string* text(std::string_view key) const {
        for (const auto& v : values_)
            if (v.first == key) return &v.second;
        return nullptr;
    }
    std::string what(std::string_view key) const {
        return std::string(kind_.name) + " " + std::string(key);
    }
    // For a ramp without an end the message reads "ramp needs to (write ramp:FROM,TO,TIME)".
    const std::string& required(std::string_view key) const {
        if (const std::string* t = text(key)) return *t;
        throw Failure(EXIT_VALUE,
                      std::string(kind_.name) + " needs " + std::string(key) + " (write " +
                          std::string(kind_.help.substr(0, kind_.help.find(' '))) + ")");
    }
    // Uses parseLevel whatever the pin is; values that may be a list pin's choices go through the
    // Level function handed to the factory instead.
    double level(std::string_view key, double fallback) const {
        const std::string* t = text(key);
        return t ? parseLevel(*t, what(key)) : fallback;
    }
    double hertz(std::string_view key, double fallback) const {
        const std::string* t = text(key);
        return t ? parseHertz(*t, what(key)) : fallback;
    }
    double seconds(std::string_view key, double fallback, double rate) const {
        const std::string* t = text(key);
        return t ? parseSeconds(*t, rate, what(key)) : fallback;
    }
    double number(std::string_view key, double fallback) const {
        const std::string* t = text(key);
        if (!t) return fallback;
        if (auto v = parseNumber(*t)) return *v;
        throw Failure(EXIT_VALUE, what(key) + ": " + inQuotes(*t) + " is not a number");
    }
    // Case does not matter, and any other word throws instead of counting as false.
    bool flag(std::string_view key, bool fallback) const {
        const std::string* t = text(key);
        if (!t) return fallback;
        for (auto yes : {"1", "yes", "on", "true"})
            if (equalsIgnoringCase(*t, yes)) return true;
        for (auto no : {"0", "no", "off", "false"})
            if (equalsIgnoringCase(*t, no)) return false;
        throw Failure(EXIT_VALUE, what(key) + ": " + inQuotes(*t) + " is not yes or no (1 or 0)");
    }

private:
    // A reference, so the Kind must outlive this object; those of kinds() last until the program
    // ends.
    const Kind& kind_;
    std::vector<std::pair<std::string, std::string>> values_;
};

// Reads the settings common to waveforms. The frequency's key differs by kind ("freq" or "rate"),
// and freq is its default. A key the kind does not list, such as duty for a sine, was refused by
// Params, so its default applies here.
Periodic periodic(const Params& p, Shape shape, double rate, const char* freqKey, double freq) {
    Periodic w;
    w.shape = shape;
    w.freq = p.hertz(freqKey, freq);
    w.rate = rate;
    w.amp = p.level("amp", 1.0);
    w.offset = p.level("offset", 0.0);
    w.phase = p.number("phase", 0.0);
    w.duty = p.number("duty", 0.5);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(w.duty >= 0.0 && w.duty <= 1.0))
        throw Failure(EXIT_VALUE, p.what("duty") + " must be between 0 and 1");
    return w;
}

// Impulse is left out of the list, so an lfo cannot ask for it. The names collected on the way
// serve the message when nothing matches.
Shape shapeNamed(const std::string& name, const std::string& what) {
    static const std::vector<std::pair<std::string, Shape>> shapes{{"sine", Shape::Sine},
                                                                   {"tri", Shape::Triangle},
                                                                   {"saw", Shape::Saw},
                                                                   {"square", Shape::Square}};
    std::vector<std::string> names;
    for (const auto& [n, s] : shapes) {
        if (equalsIgnoringCase(n, name)) return s;
        names.push_back(n);
    }
    throw Failure(EXIT_VALUE, what + ": unknown shape " + inQuotes(name) + didYouMean(name, names) +
                                  " (shapes: " + inQuotesList(names) + ")");
}

// One function per shape, so that each fits the plain function pointer in Kind. An impulse
// defaults to 0 Hz, a single impulse; the others default to 440 Hz.
template <Shape shape>
std::shared_ptr<const Signal> oscillator(const Params& p, const SignalContext& c, const Level&) {
    return std::make_shared<Oscillator>(
        periodic(p, shape, c.rate, "freq", shape == Shape::Impulse ? 0.0 : 440.0), c.end);
}

std::shared_ptr<const Signal> noise(const Params& p, const SignalContext& c, const Level&) {
    const double seed = p.number("seed", 1.0);
    // Checked before the conversion to an unsigned integer, which is undefined for a negative
    // double below -1. NaN fails the comparison with its floor and is refused as well.
    if (seed < 0.0 || seed != std::floor(seed))
        throw Failure(EXIT_VALUE, p.what("seed") + " must be a whole number, 0 or more");
    return std::make_shared<Noise>(p.level("amp", 1.0), static_cast<uint64_t>(seed), c.end);
}

std::shared_ptr<const Signal> fileChannel(const Params& p, const SignalContext& c, const Level&) {
    const std::string& t = p.required("channel");
    const auto channel = parseNumber(t);
    if (!channel || *channel < 1.0 || *channel != std::floor(*channel))
        throw Failure(EXIT_VALUE, "in: channel " + inQuotes(t) +
                                      " is not a channel number; "
                                      "channels count from 1 (in:1, in:2)");
    if (!c.input)
        throw Failure(EXIT_INPUT, "in:" + t +
                                      " reads the input file, but none is given; "
                                      "add -i FILE (or \"input\" in the patch)");
    // Compared while still a double, so a huge number is refused before it is narrowed to int.
    if (*channel > c.input->channels)
        throw Failure(EXIT_CHANNELS,
                      "in:" + t + ": " + c.input->path + " has " +
                          std::to_string(c.input->channels) +
                          " channel(s); pick in:1 .. in:" + std::to_string(c.input->channels));
    return std::make_shared<FileChannel>(c.input, static_cast<int>(*channel) - 1, c.end);
}

// Duty is not among this kind's parameters, so shape=square is high for half of each cycle; gate
// offers the adjustable one.
std::shared_ptr<const Signal> lfo(const Params& p, const SignalContext& c, const Level&) {
    const std::string* shape = p.text("shape");
    return std::make_shared<Lfo>(periodic(
        p, shape ? shapeNamed(*shape, p.what("shape")) : Shape::Sine, c.rate, "rate", 1.0));
}

std::shared_ptr<const Signal> gate(const Params& p, const SignalContext& c, const Level& level) {
    Periodic w;
    w.shape = Shape::Square;
    w.freq = p.hertz("rate", 1.0);
    w.rate = c.rate;
    w.phase = p.number("phase", 0.0);
    w.duty = p.number("duty", 0.5);
    if (!(w.duty >= 0.0 && w.duty <= 1.0))
        throw Failure(EXIT_VALUE, p.what("duty") + " must be between 0 and 1");
    // These go through the level function, so the gate of a list pin can name its choices.
    const double high = p.text("high") ? level(*p.text("high")) : 1.0;
    const double low = p.text("low") ? level(*p.text("low")) : 0.0;
    // The square runs -1 .. 1; map it onto low .. high.
    w.amp = (high - low) / 2.0;
    // With high 5 and low 1, amp is 2 and offset 3: the square's 1 gives 5 and its -1 gives 1. A
    // high below low makes amp negative, and the mapping still holds.
    w.offset = (high + low) / 2.0;
    return std::make_shared<Lfo>(w);
}

// The ends of a ramp or a sweep: levels and sample positions.
struct Span {
    double from, to, first, last;
};

// Shared by ramp and sweep. The end is converted from start + time in seconds, so it snaps to a
// sample on its own and does not inherit the rounding of the start.
Span spanOf(const Params& p, double rate, const Level& level) {
    const double from = level(p.required("from"));
    const double to = level(p.required("to"));
    const double time = p.seconds("time", 1.0, rate);
    const double start = p.seconds("start", 0.0, rate);
    return {from, to, samplePosition(start, rate), samplePosition(start + time, rate)};
}

// Two breakpoints are enough, since Breakpoints holds the value on either side. With time 0 both
// share a position and the ramp becomes a jump at start.
std::shared_ptr<const Signal> ramp(const Params& p, const SignalContext& c, const Level& level) {
    const Span s = spanOf(p, c.rate, level);
    return std::make_shared<Breakpoints>(
        std::vector<std::pair<double, double>>{{s.first, s.from}, {s.last, s.to}});
}

std::shared_ptr<const Signal> sweep(const Params& p, const SignalContext& c, const Level& level) {
    const Span s = spanOf(p, c.rate, level);
    // Sweep divides by the first end and raises the ratio to fractional powers, which has no real
    // result for a negative ratio.
    if (s.from == 0.0 || s.to == 0.0 || (s.from < 0.0) != (s.to < 0.0))
        throw Failure(EXIT_VALUE, "sweep from " + p.required("from") + " to " + p.required("to") +
                                      ": both ends must be nonzero and of one sign; "
                                      "use ramp for a straight line");
    if (s.last <= s.first) throw Failure(EXIT_VALUE, "sweep time must be at least one sample");
    return std::make_shared<Sweep>(s.from, s.to, s.first, s.last - s.first);
}

std::shared_ptr<const Signal> steps(const Params& p, const SignalContext& c, const Level& level) {
    std::vector<double> values;
    // Values are separated by '/' because splitSignal has already used ',' to separate parameters.
    for (const std::string& v : split(p.required("values"), '/')) values.push_back(level(trim(v)));
    const double every = samplePosition(p.seconds("every", 0.5, c.rate), c.rate);
    // Also keeps zero out of the division in Steps::at.
    if (every < 1.0) throw Failure(EXIT_VALUE, "steps every is shorter than one sample");
    return std::make_shared<Steps>(std::move(values), every, p.flag("loop", true));
}

std::shared_ptr<const Signal> envelope(const Params& p, const SignalContext& c,
                                       const Level& level) {
    std::vector<std::pair<double, double>> points;
    for (const std::string& point : split(p.required("points"), '/')) {
        // The point's own colon survives because splitSignal cuts the text at the first colon
        // alone: "env:0:0/10ms:1" arrives here as "0:0/10ms:1".
        const auto colon = point.find(':');
        if (colon == std::string::npos)
            throw Failure(EXIT_VALUE, "env point " + inQuotes(trim(point)) +
                                          " is not TIME:VALUE (e.g. env:0:0/10ms:1/1:0)");
        // At 48000 Hz "10ms" becomes position 480. Order is then compared on these snapped
        // positions, the ones Breakpoints will use.
        const double t =
            samplePosition(parseSeconds(trim(point.substr(0, colon)), c.rate, "env time"), c.rate);
        // Equal times pass, since two points at one position are how a jump is written.
        if (!points.empty() && t < points.back().first)
            throw Failure(EXIT_VALUE,
                          "env point " + inQuotes(trim(point)) +
                              " is earlier than the point before it; list points in time order");
        points.emplace_back(t, level(trim(point.substr(colon + 1))));
    }
    return std::make_shared<Breakpoints>(std::move(points));
}

// The catalogue, in the order the help lists it.
const std::vector<Kind>& kinds() {
    // Built once and kept, because Params holds references into it. Each parameter name must match
    // the key its factory reads: a mismatch would be accepted by Params and then ignored in favour
    // of the default. Reordering a list changes what existing positional texts mean.
    static const std::vector<Kind> list{
        {"sine",
         {"freq", "amp", "offset", "phase"},
         "sine:FREQ  sine wave (test audio)",
         oscillator<Shape::Sine>},
        {"saw",
         {"freq", "amp", "offset", "phase"},
         "saw:FREQ  rising sawtooth, -amp to amp",
         oscillator<Shape::Saw>},
        {"square",
         {"freq", "amp", "offset", "phase", "duty"},
         "square:FREQ  square wave",
         oscillator<Shape::Square>},
        {"tri",
         {"freq", "amp", "offset", "phase"},
         "tri:FREQ  triangle wave",
         oscillator<Shape::Triangle>},
        {"impulse",
         {"freq", "amp", "offset", "phase"},
         "impulse:FREQ  one sample of amp per cycle; freq 0 gives a single impulse",
         oscillator<Shape::Impulse>},
        {"noise", {"amp", "seed"}, "noise  white noise, uniform in -amp .. amp", noise},
        {"in", {"channel"}, "in:N  channel N (from 1) of the input file", fileChannel},
        {"ramp",
         {"from", "to", "time", "start"},
         "ramp:FROM,TO,TIME  straight line, then holds",
         ramp},
        {"sweep",
         {"from", "to", "time", "start"},
         "sweep:FROM,TO,TIME  exponential sweep (FROM, TO nonzero, same sign), then holds",
         sweep},
        {"lfo",
         {"rate", "amp", "offset", "phase", "shape"},
         "lfo:RATE  low-frequency control, shape=sine|tri|saw|square",
         lfo},
        {"gate",
         {"rate", "duty", "high", "low", "phase"},
         "gate:RATE  retrigger gate: high for duty of each cycle, else low",
         gate},
        {"steps",
         {"values", "every", "loop"},
         "steps:V1/V2/...,EVERY  step sequence, one value per EVERY seconds (loop=0 holds the "
         "last)",
         steps},
        {"env",
         {"points"},
         "env:T:V/T:V/...  breakpoint envelope: straight lines between points",
         envelope},
    };
    return list;
}

std::vector<std::string> kindNames() {
    std::vector<std::string> names;
    for (const Kind& k : kinds()) names.emplace_back(k.name);
    return names;
}

}  // namespace

// Judges the form, not whether the signal exists: "sin:440" passes here and is refused by
// makeSignal with a suggestion. Without a colon only a known kind or "input" counts, so a plain
// number such as "0.5" does not.
bool looksLikeSignal(std::string_view text) {
    const std::string t = trim(text);
    const auto colon = t.find(':');
    if (colon != std::string::npos) return isIdentifier(std::string_view(t).substr(0, colon));
    const auto names = kindNames();
    return std::find(names.begin(), names.end(), t) != names.end() || t == "input";
}

// Splits without checking kind or names: "gate:2,high=5" gives kind "gate", positional "2" and
// named high = "5". Params does the checking.
SignalText splitSignal(std::string_view text) {
    SignalText s;
    const std::string t = trim(text);
    const auto colon = t.find(':');
    // Without a colon the position is npos, and substr then takes the whole text.
    s.kind = t.substr(0, colon);
    if (colon == std::string::npos) return s;
    const std::string args = t.substr(colon + 1);
    // Makes "noise:" mean the same as "noise".
    if (trim(args).empty()) return s;
    for (const std::string& field : split(args, ',')) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) {
            // A bare value after a named one has no clear place in the order, so it is refused.
            if (!s.named.empty())
                throw Failure(EXIT_VALUE,
                              s.kind + ": " + inQuotes(trim(field)) +
                                  " follows a named parameter; give values in order first");
            s.positional.push_back(trim(field));
        } else {
            s.named.emplace_back(trim(field.substr(0, eq)), trim(field.substr(eq + 1)));
        }
    }
    return s;
}

// Reports a frequency only when the text states one: a bare "sine" plays at 440 Hz but gives
// nothing here, and neither do lfo and gate, whose key is "rate".
std::optional<double> signalHertz(const SignalText& text) {
    const auto found = std::find_if(kinds().begin(), kinds().end(),
                                    [&](const Kind& k) { return k.name == text.kind; });
    if (found == kinds().end()) return std::nullopt;
    const auto& params = found->params;
    const auto at = std::find(params.begin(), params.end(), "freq");
    if (at == params.end()) return std::nullopt;
    const std::string* value = nullptr;
    // The place in the kind's parameter list is also the place among the positional values.
    const auto position = static_cast<size_t>(at - params.begin());
    if (position < text.positional.size()) value = &text.positional[position];
    for (const auto& [key, v] : text.named)
        if (key == "freq") value = &v;
    if (value == nullptr) return std::nullopt;
    try {
        return parseHertz(*value, "freq");
    } catch (const Failure&) {
        // A malformed frequency counts as none here; makeSignal parses the same text again and
        // throws the message.
        return std::nullopt;
    }
}

std::shared_ptr<const Signal> makeConstant(double value) {
    return std::make_shared<host::ConstantSignal>(static_cast<float>(value));
}

std::shared_ptr<const Signal> makeSignal(const SignalText& text, const SignalContext& context,
                                         const std::function<double(std::string_view)>& level) {
    // "input:2" is another spelling of "in:2"; the message below still quotes the kind as the user
    // wrote it.
    const std::string kindName = text.kind == "input" ? "in" : text.kind;
    const auto found = std::find_if(kinds().begin(), kinds().end(),
                                    [&](const Kind& k) { return k.name == kindName; });
    if (found == kinds().end())
        throw Failure(EXIT_VALUE, "unknown signal " + inQuotes(text.kind) +
                                      didYouMean(text.kind, kindNames()) +
                                      " (signals: " + inQuotesList(kindNames()) + ")");
    // The Params object lasts until the factory returns, so factories may use its references while
    // they run, but the signal must copy what it keeps.
    return found->make(Params(text, *found), context, level);
}

std::string signalHelp() {
    std::string out;
    for (const Kind& k : kinds()) {
        out += "  " + std::string(k.help) + "\n      parameters:";
        for (auto p : k.params) out += " " + std::string(p);
        out += "\n";
    }
    return out;
}

}  // namespace zq::tool
