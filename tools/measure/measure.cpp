/*
 * Measures a module by playing a test signal through it and analysing what comes out. Each
 * measurement builds its signal (an impulse, a sweep, held levels or a sine), has runSubject
 * render it block by block, and turns the recorded outputs into responses, curves or spectra. A
 * filter's shape is read from its response: classify picks the kind, cornerHz finds the frequency
 * that marks it, and measureCutoffLaw repeats this over a list of Cutoff values. cutoffForHz reads
 * that law backwards and refines the answer with fresh runs. No state is kept here between calls,
 * as every run builds a rig of its own.
 */
#include "measure.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "failure.h"
#include "module_files.h"
#include "patch.h"
#include "rig.h"
#include "text.h"

namespace zq::tool {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double floorDb = -200.0;  // what silence reads as, instead of -infinity

// Zero and NaN both fail the > 0 test and read as the floor. The max catches magnitudes that are
// merely tiny: 1e-12 would be -240 dB and reads -200.
double toDb(double magnitude) {
    return magnitude > 0.0 ? std::max(floorDb, 20.0 * std::log10(magnitude)) : floorDb;
}

// The spectrum of a real signal, bins 0 .. size / 2. Planned with
// FFTW_ESTIMATE: the same input gives the same output on every run.
std::vector<std::complex<double>> realFft(std::vector<double> x) {
    // The upper half of a real signal's spectrum mirrors the lower, so FFTW writes just size / 2 +
    // 1 bins: 65536 samples give 32769.
    std::vector<std::complex<double>> out(x.size() / 2 + 1);
    // The plan keeps the addresses of both vectors, so neither may be resized before it has run.
    // Planning by estimate leaves the arrays alone, which is why x may hold its samples already.
    fftw_plan plan =
        fftw_plan_dft_r2c_1d(static_cast<int>(x.size()), x.data(),
                             reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// The power of two at or above `rate` * `seconds`.
size_t fftSizeFor(double rate, double seconds) {
    // Short requests still get 1024. At 48000 Hz and 1.3 s the need is 62400 samples, and the
    // doubling stops at 65536.
    size_t n = 1024;
    while (static_cast<double>(n) < rate * seconds) n *= 2;
    return n;
}

// Six significant digits reach the module: 0.123456789 is sent as 0.123457, so cutoffs closer
// together than that measure the same.
std::string withSetting(const std::string& pin, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s=%.6g", pin.c_str(), value);
    return text;
}

// Changes its own copy, so the caller's subject keeps its settings. The extras go behind any
// setting of the same pin, the order runSubject also relies on for its test signal.
Subject with(Subject subject, std::vector<std::string> extra) {
    subject.settings.insert(subject.settings.end(), extra.begin(), extra.end());
    return subject;
}

bool hasInput(const Subject& subject, const std::string& name) {
    const auto library = loadModule(findModule(subject.module, ".", subject.moduleDir, true));
    for (const auto& p : library->pins())
        if (p.isInput() && equalsIgnoringCase(p.name, name)) return true;
    return false;
}

// Costs a full run of more than a second of audio per call. Only the first output counts, and a
// response without a corner becomes NaN, which cutoffForHz tests for.
double measuredCorner(const Subject& subject, Kind kind, double cutoff) {
    const auto r =
        measureResponse(with(subject, {withSetting("Cutoff", cutoff)}), Method::Impulse, 0.1);
    return cornerHz(r.front(), kind).value_or(nan);
}

}  // namespace

Run runSubject(const Subject& subject, const std::vector<float>& signal) {
    PatchSpec patch = singleModule(subject.module);
    std::string into = subject.into;
    // The pin list is needed only to choose a pin the subject leaves open; with both given, this
    // step is skipped.
    if (into.empty() || subject.outputs.empty()) {
        const auto library = loadModule(findModule(subject.module, ".", subject.moduleDir, true));
        for (const auto& p : library->pins()) {
            // Pins are taken in the module's order and `into` is filled once, so the first audio
            // input wins. The same holds for the output below.
            if (into.empty() && p.isInput() && p.isAudio()) into = "#" + std::to_string(p.index);
            if (patch.outputs.empty() && subject.outputs.empty() && !p.isInput() && p.isAudio())
                patch.outputs.push_back("#" + std::to_string(p.index));
        }
        if (into.empty()) throw Failure(EXIT_PIN, library->name() + " has no audio input to drive");
    }
    if (!subject.outputs.empty()) patch.outputs = subject.outputs;
    std::vector<std::string> settings = subject.settings;
    settings.push_back(into + "=in:1");  // last, so the test signal wins
    addSettings(patch, settings);

    auto audio = std::make_shared<InputAudio>();
    audio->path = "the test signal";
    audio->channels = 1;
    audio->rate = static_cast<int>(subject.rate);
    audio->frames = static_cast<int64_t>(signal.size());
    audio->samples = signal;
    RigSettings rigSettings;
    rigSettings.rate = subject.rate;
    rigSettings.end = audio->frames;
    rigSettings.input = audio;
    rigSettings.moduleDir = subject.moduleDir;
    Rig rig(patch, rigSettings);
    host::Graph& graph = rig.graph();

    Run run;
    const auto& outputs = rig.outputs();
    run.moduleName = graph.instance(outputs.front().node).library()->name();
    for (const auto& o : outputs) {
        run.outputNames.push_back(graph.instance(o.node).pins()[static_cast<size_t>(o.pin)].name);
        run.outputs.emplace_back();
        run.outputs.back().reserve(signal.size());
    }
    const auto total = static_cast<int64_t>(signal.size());
    // The last block is cut to what is left, so each output ends up as long as the signal: with
    // blocks of 1000, 2500 samples run as 1000, 1000 and 500.
    for (int64_t done = 0; done < total;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(rigSettings.block, total - done));
        graph.run(n);
        for (size_t c = 0; c < outputs.size(); ++c) {
            const float* samples = graph.output(outputs[c].node, outputs[c].pin);
            run.outputs[c].insert(run.outputs[c].end(), samples, samples + n);
        }
        done += n;
    }
    return run;
}

std::complex<double> Response::at(double hz) const {
    const double position = hz * static_cast<double>(size) / rate;
    // The clamp comes before the conversion, because turning a negative or huge double into size_t
    // is undefined. At 48000 Hz and size 65536, 1000 Hz lies at position 1365.33, so k is 1365 and
    // f below is 0.33.
    const auto k = static_cast<size_t>(
        std::clamp(std::floor(position), 0.0, static_cast<double>(bins.size() - 1)));
    if (k + 1 >= bins.size()) return bins.back();
    const double f = position - static_cast<double>(k);
    return bins[k] + (bins[k + 1] - bins[k]) * f;
}

// The complex value is interpolated first and its magnitude taken after. Between two bins of
// opposite phase, say 1 and -1, the midpoint is 0 and reads as the floor, though both bins read 0
// dB.
double Response::gainDb(double hz) const { return toDb(std::abs(at(hz))); }

std::vector<Response> measureResponse(const Subject& subject, Method method, double level,
                                      Run* runOut) {
    const double rate = subject.rate;
    const size_t size = fftSizeFor(rate, 1.3);
    // The impulse rings out within its own `size` samples; the sweep needs as many again after it
    // has ended.
    std::vector<float> signal(method == Method::Impulse ? size : 2 * size, 0.0f);
    double low = 0.0, high = rate / 2;
    if (method == Method::Impulse) {
        signal[0] = static_cast<float>(level);
    } else {
        // An exponential sweep over the first half, faded in and out over
        // 5 ms; the second half lets the module ring out.
        const double f1 = 10.0, f2 = 0.475 * rate;
        const double length = static_cast<double>(size);
        // A natural logarithm, whatever the name says: ln(22800 / 10) = 7.73 at 48000 Hz. The
        // phase formula undoes it with exp, so the base must stay.
        const double octaves = std::log(f2 / f1);
        const double fade = 0.005 * rate;
        for (size_t n = 0; n < size; ++n) {
            const double t = static_cast<double>(n) / rate;
            // The integral of a frequency that grows exponentially: its slope is f1 at n = 0 and
            // would reach f1 * exp(octaves) = f2 at n = size.
            const double phase = 2.0 * std::numbers::pi * f1 * (length / rate) / octaves *
                                 (std::exp(t * rate / length * octaves) - 1.0);
            // Distance in samples to the nearer end of the sweep. At 48000 Hz the fade is 240
            // samples: the gain is 0 at the end itself, 0.5 at 120 and 1 from 240 on.
            const double edge =
                std::min(static_cast<double>(n), length - 1.0 - static_cast<double>(n));
            const double gain =
                edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade) : 1.0;
            signal[n] = static_cast<float>(level * gain * std::sin(phase));
        }
        // Where the sweep put enough energy to divide by.
        low = f1 * 2.0;
        // At 48000 Hz the band kept is 20 .. 21660 Hz, inside the swept 10 .. 22800 Hz.
        high = f2 * 0.95;
    }
    Run run = runSubject(subject, signal);
    std::vector<std::complex<double>> reference;
    // Taken from the float samples that were played, not from the formula, so the rounding to
    // float is in both sides of the division.
    if (method == Method::Sweep)
        reference = realFft(std::vector<double>(signal.begin(), signal.end()));
    std::vector<Response> responses;
    for (const auto& out : run.outputs) {
        Response r;
        r.rate = rate;
        // The transform covers the whole signal, so a sweep's responses have twice `size` here.
        // binHz and at depend on this being the true length.
        r.size = signal.size();
        r.lowHz = low;
        r.highHz = high;
        r.bins = realFft(std::vector<double>(out.begin(), out.end()));
        for (size_t k = 0; k < r.bins.size(); ++k)
            r.bins[k] = method == Method::Impulse ? r.bins[k] / level : r.bins[k] / reference[k];
        responses.push_back(std::move(r));
    }
    // Moved away only now, because the loop above still reads the outputs.
    if (runOut != nullptr) *runOut = std::move(run);
    return responses;
}

double decayDb(const std::vector<float>& output) {
    // Up to seven samples at the end that fill no eighth are ignored. Fewer than eight samples in
    // all would make rms divide by zero.
    const size_t stretch = output.size() / 8;
    if (stretch == 0) return floorDb;
    auto rms = [&](size_t part) {
        double sum = 0.0;
        for (size_t n = part * stretch; n < (part + 1) * stretch; ++n)
            sum += static_cast<double>(output[n]) * output[n];
        return std::sqrt(sum / static_cast<double>(stretch));
    };
    double loudest = 0.0;
    for (size_t part = 0; part < 8; ++part) {
        const double level = rms(part);
        // Tested for each part, since std::max would pass over a NaN and hide it. The 0 dB
        // returned lies above selfOscillationDb, so such a run counts as oscillating.
        if (!std::isfinite(level)) return 0.0;  // blown up: nothing died away
        loudest = std::max(loudest, level);
    }
    // A loudest part of 0.1 and a last one of 0.001 give -40 dB.
    return loudest > 0.0 ? toDb(rms(7) / loudest) : floorDb;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::LowPass: return "low-pass";
    case Kind::HighPass: return "high-pass";
    case Kind::BandPass: return "band-pass";
    case Kind::Notch: return "notch";
    default: return "no filter shape";
    }
}

const char* cornerName(Kind kind) {
    switch (kind) {
    case Kind::LowPass:
    case Kind::HighPass: return "-3 dB point";
    case Kind::BandPass: return "peak";
    case Kind::Notch: return "dip";
    default: return "corner";
    }
}

Kind classify(const Response& r) {
    // An impulse response is valid up to Nyquist; 0.49 * rate stops short of it, at 23520 Hz for
    // 48000. For a sweep, highHz is the lower of the two.
    const double lowEnd = r.lowHz, highEnd = std::min(r.highHz, 0.49 * r.rate);
    const double low = r.gainDb(lowEnd), high = r.gainDb(highEnd);
    double peak = floorDb, dip = -floorDb;
    for (size_t k = 0; k < r.bins.size(); ++k) {
        const double hz = r.binHz(k);
        if (hz < lowEnd || hz > highEnd) continue;
        const double g = toDb(std::abs(r.bins[k]));
        peak = std::max(peak, g);
        dip = std::min(dip, g);
    }
    // The order decides: a low-pass whose resonance rises more than 12 dB above both ends is taken
    // for a band-pass here. Ends of 0 and -60 dB with a peak of 0 fail this test (0 > 12) and pass
    // the next (0 > -48).
    if (peak > std::max(low, high) + 12.0) return Kind::BandPass;
    if (low > high + 12.0) return Kind::LowPass;
    if (high > low + 12.0) return Kind::HighPass;
    if (dip < std::min(low, high) - 12.0) return Kind::Notch;
    return Kind::Unknown;
}

std::optional<double> cornerHz(const Response& r, Kind kind) {
    const double lowEnd = r.lowHz, highEnd = std::min(r.highHz, 0.49 * r.rate);
    std::vector<double> hz, db;
    for (size_t k = 0; k < r.bins.size(); ++k)
        if (r.binHz(k) >= lowEnd && r.binHz(k) <= highEnd) {
            hz.push_back(r.binHz(k));
            db.push_back(toDb(std::abs(r.bins[k])));
        }
    // The code below uses the first, second and last points without further checks.
    if (hz.size() < 3) return std::nullopt;
    // Where the curve crosses `level` between points i - 1 and i.
    const auto crossing = [&](size_t i, double level) {
        // A straight line in dB: with -2 dB at 1000 Hz and -4 dB at 1001 Hz, -3 dB is crossed at
        // 1000.5 Hz. Both callers stop at the first point below the level, so the two values
        // differ and the division holds.
        const double t = (level - db[i - 1]) / (db[i] - db[i - 1]);
        return hz[i - 1] + (hz[i] - hz[i - 1]) * t;
    };
    // The extremum at i, refined by a parabola through its neighbours.
    const auto vertex = [&](size_t i) {
        if (i == 0 || i + 1 == hz.size()) return hz[i];
        const double denominator = db[i - 1] - 2.0 * db[i] + db[i + 1];
        // In units of one bin, towards the higher neighbour of a peak: -1, 0 and -0.5 dB give 0.5
        // * -0.5 / -1.5, a shift of +0.17.
        const double shift = denominator != 0.0 ? 0.5 * (db[i - 1] - db[i + 1]) / denominator : 0.0;
        return hz[i] + shift * (hz[1] - hz[0]);
    };
    switch (kind) {
    case Kind::LowPass: {
        const double level = db.front() - 3.0;
        // Searched from the passband outwards, upwards here and downwards for the high-pass, so
        // the crossing nearest the passband is the one found.
        for (size_t i = 1; i < hz.size(); ++i)
            if (db[i] < level) return crossing(i, level);
        return std::nullopt;
    }
    case Kind::HighPass: {
        const double level = db.back() - 3.0;
        for (size_t i = hz.size() - 1; i > 0; --i)
            if (db[i - 1] < level) return crossing(i, level);
        return std::nullopt;
    }
    case Kind::BandPass:
    case Kind::Notch: {
        size_t best = 1;
        for (size_t i = 1; i < hz.size(); ++i)
            if (kind == Kind::BandPass ? db[i] > db[best] : db[i] < db[best]) best = i;
        // An extremum on the last point is none: the curve is still rising or falling where the
        // band ends.
        if (best + 1 == hz.size()) return std::nullopt;
        return vertex(best);
    }
    default: return std::nullopt;
    }
}

CutoffLaw measureCutoffLaw(const Subject& subject) {
    std::vector<double> grid;
    // 22 values from 0 to 1.05, each multiplied out rather than added up, so rounding does not
    // pile up.
    for (int i = 0; i <= 21; ++i) grid.push_back(0.05 * i);
    return measureCutoffLaw(subject, grid);
}

CutoffLaw measureCutoffLaw(const Subject& subject, const std::vector<double>& cutoffs) {
    CutoffLaw law;
    // The kind of a mode is read without resonance, mid-range.
    std::vector<std::string> plain{"Cutoff=0.5"};
    // Res is cleared only for this classification. The corners below are measured with the
    // resonance the subject asks for.
    if (hasInput(subject, "Res")) plain.push_back("Res=0");
    law.kind = classify(measureResponse(with(subject, plain), Method::Impulse, 0.1).front());
    // Both lists stay empty then; cutoffForHz looks at the kind before it reads them.
    if (law.kind == Kind::Unknown) return law;
    for (const double c : cutoffs) {
        law.cutoff.push_back(c);
        law.hz.push_back(measuredCorner(subject, law.kind, c));
    }
    return law;
}

double cutoffForHz(const Subject& subject, double hz, const CutoffLaw& law, double& measured) {
    const auto hertz = [](double v) {
        char text[32];
        if (v >= 1000.0)
            std::snprintf(text, sizeof text, "%.3g kHz", v / 1000.0);
        else
            std::snprintf(text, sizeof text, "%.3g Hz", v);
        return std::string(text);
    };
    if (law.kind == Kind::Unknown)
        throw Failure(EXIT_VALUE,
                      "a Cutoff in Hz needs a filter response with a corner, and this setting has "
                      "no low-pass, high-pass, band-pass or notch shape; give Cutoff as a number");
    double lowest = INFINITY, highest = 0.0;
    for (double f : law.hz)
        if (std::isfinite(f)) {
            lowest = std::min(lowest, f);
            highest = std::max(highest, f);
        }
    // The first stretch of the law that spans the target, read in octaves.
    const double target = std::log2(hz);
    std::optional<double> guess;
    double slope = 10.0;  // octaves per unit of Cutoff where the law does not say
    for (size_t i = 1; i < law.hz.size() && !guess; ++i) {
        const double a = std::log2(law.hz[i - 1]), b = std::log2(law.hz[i]);
        // Corners outside the band are NaN here, and a flat stretch would give a slope of 0 to
        // divide by.
        if (!std::isfinite(a) || !std::isfinite(b) || a == b) continue;
        // Not positive when the target lies between the two, whether the law rises or falls. With
        // 500 Hz at 0.50 and 1000 Hz at 0.55 the slope is 20 octaves per unit, and a target of 707
        // Hz gives a guess of about 0.525.
        if ((target - a) * (target - b) <= 0.0) {
            slope = (b - a) / (law.cutoff[i] - law.cutoff[i - 1]);
            guess = law.cutoff[i - 1] + (target - a) / slope;
        }
    }
    if (!guess)
        throw Failure(EXIT_VALUE, hertz(hz) + " is outside what this " + kindName(law.kind) +
                                      " reaches at " + hertz(subject.rate) + " (" + hertz(lowest) +
                                      " .. " + hertz(highest) +
                                      "); give a frequency in that range");
    // Two Newton steps on the measured corner, with the law's local slope.
    double best = *guess;
    measured = measuredCorner(subject, law.kind, best);
    // A step is kept only when it lands closer to the target in octaves, so `best` and `measured`
    // always belong to the same run.
    for (int step = 0; step < 2 && std::isfinite(measured); ++step) {
        const double next = best + (target - std::log2(measured)) / slope;
        const double corner = measuredCorner(subject, law.kind, next);
        if (!std::isfinite(corner) ||
            std::fabs(std::log2(corner) - target) >= std::fabs(std::log2(measured) - target))
            break;
        best = next;
        measured = corner;
    }
    return best;
}

std::vector<std::vector<double>> measureTransfer(const Subject& subject,
                                                 const std::vector<double>& levels, int64_t hold,
                                                 Run* runOut) {
    std::vector<float> signal;
    signal.reserve(levels.size() * static_cast<size_t>(hold));
    for (double v : levels)
        signal.insert(signal.end(), static_cast<size_t>(hold), static_cast<float>(v));
    Run run = runSubject(subject, signal);
    std::vector<std::vector<double>> curves;
    for (const auto& out : run.outputs) {
        curves.emplace_back();
        // One run covers all levels, so the module's state carries over from each to the next.
        // With a hold of 100 the values are read at samples 99, 199 and so on; `hold` must be at
        // least 1.
        for (size_t i = 0; i < levels.size(); ++i)
            curves.back().push_back(out[(i + 1) * static_cast<size_t>(hold) - 1]);
    }
    if (runOut != nullptr) *runOut = std::move(run);
    return curves;
}

Spectrum spectrumOf(const std::vector<float>& samples, double rate, size_t size) {
    std::vector<double> window(size);
    double sum = 0.0;
    for (size_t n = 0; n < size; ++n) {
        const double x =
            2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(size);
        window[n] =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        sum += window[n];
    }
    std::vector<double> power(size / 2 + 1, 0.0);
    size_t frames = 0;
    // The first pass runs even when the signal is shorter than a frame, with zeros for what is
    // missing. After that only whole frames count, and a remainder at the end is left out.
    for (size_t start = 0; frames == 0 || start + size <= samples.size(); start += size / 2) {
        std::vector<double> frame(size, 0.0);
        for (size_t n = 0; n < size && start + n < samples.size(); ++n)
            frame[n] = static_cast<double>(samples[start + n]) * window[n];
        const auto bins = realFft(std::move(frame));
        for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(bins[k]);
        ++frames;
    }
    Spectrum s;
    s.rate = rate;
    // A sine of amplitude 1 centred on a bin has magnitude sum / 2 there, so doubling and dividing
    // by the window's sum gives 1.
    for (size_t k = 0; k < power.size(); ++k) {
        s.hz.push_back(static_cast<double>(k) * rate / static_cast<double>(size));
        // A sine of amplitude 1 reads 0 dB at its peak.
        s.db.push_back(toDb(2.0 * std::sqrt(power[k] / static_cast<double>(frames)) / sum));
    }
    return s;
}

std::vector<Spectrum> measureSpectrum(const Subject& subject, double hz, double level, size_t size,
                                      Run* runOut) {
    const auto settle = static_cast<size_t>(0.1 * subject.rate);
    // Two and a half frames remain after settling, which makes four at half overlap: for size
    // 16384 they start at 0, 8192, 16384 and 24576.
    std::vector<float> sine(settle + size * 5 / 2);
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = static_cast<float>(
            level * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / subject.rate));
    Run run = runSubject(subject, sine);
    std::vector<Spectrum> spectra;
    for (const auto& out : run.outputs)
        spectra.push_back(
            spectrumOf(std::vector<float>(out.begin() + static_cast<long>(settle), out.end()),
                       subject.rate, size));
    if (runOut != nullptr) *runOut = std::move(run);
    return spectra;
}

AliasReport aliasReport(const Spectrum& s, double fundamental) {
    const double step = s.hz[1];
    const auto binOf = [step](double hz) { return static_cast<long>(std::lround(hz / step)); };
    const long guard = 6;  // the Blackman-Harris main lobe is 4 bins wide each side
    std::vector<bool> harmonic(s.db.size(), false);
    const auto mark = [&](long centre) {
        for (long k = centre - guard; k <= centre + guard; ++k)
            if (k >= 0 && k < static_cast<long>(harmonic.size()))
                harmonic[static_cast<size_t>(k)] = true;
    };
    mark(0);
    // The test on `fundamental` also ends the loop, which would never pass Nyquist with a step of
    // 0. With bins 10 Hz apart, a harmonic at 1000 Hz blocks out 940 .. 1060 Hz.
    for (double h = fundamental; h <= s.rate / 2 && fundamental > 0.0; h += fundamental)
        mark(binOf(h));
    AliasReport report;
    report.fundamentalDb = floorDb;
    // The tone may fall between two bins, so the strongest of the seven around it is taken.
    for (long k = binOf(fundamental) - 3; k <= binOf(fundamental) + 3; ++k)
        if (k >= 0 && k < static_cast<long>(s.db.size()))
            report.fundamentalDb = std::max(report.fundamentalDb, s.db[static_cast<size_t>(k)]);
    report.aliasDb = floorDb;
    // When no unmarked bin rises above the floor, aliasHz stays 0.
    for (size_t k = 0; k < s.db.size(); ++k)
        if (!harmonic[k] && s.db[k] > report.aliasDb) {
            report.aliasDb = s.db[k];
            report.aliasHz = s.hz[k];
        }
    return report;
}

}  // namespace zq::tool
