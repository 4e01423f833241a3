// zqhost plot: response, transfer and spectrum pictures measured from the
// real modules (measure.h), drawn by figure.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "audio_file.h"
#include "commands.h"
#include "failure.h"
#include "figure.h"
#include "measure.h"
#include "module_files.h"
#include "text.h"

namespace zq::tool {
namespace {

// The pattern must hold exactly one conversion for a double, as the compiler cannot check it here.
// Results longer than 63 characters are cut off by snprintf, not written past the buffer.
std::string format(const char* pattern, double v) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, v);
    return text;
}

// Four significant digits for legends and messages: 440 gives "440 Hz" and 1500 gives "1.5 kHz".
// The unit is chosen before rounding, so 999.96 is shown as "1000 Hz". Not meant for values that
// are parsed again.
std::string hertz(double hz) {
    return hz >= 1000.0 ? format("%.4g kHz", hz / 1000.0) : format("%.4g Hz", hz);
}

// Decides whether a value is a frequency to be resolved or a plain Cutoff number. Case and outer
// spaces do not matter, kHz matches through its last two letters, and a bare "Hz" without a number
// does not count.
bool endsWithHertz(const std::string& value) {
    const std::string t = trim(value);
    return t.size() > 2 && equalsIgnoringCase(t.substr(t.size() - 2), "hz");
}

// Without '=' the whole text is returned, because substr then runs to the end.
std::string pinOf(const std::string& setting) { return trim(setting.substr(0, setting.find('='))); }

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// One --vary: a pin and its values as text.
struct Variation {
    std::string pin;
    std::vector<std::string> values;
};

// "PIN=a,b,c" or "PIN=FROM..TO:N" (N values, evenly spaced; geometrically
// for frequencies in Hz).
Variation parseVary(const std::string& text) {
    // Splits at the first '='. Both sides must hold something, so "=0.5" and "Res=" are refused
    // here with an example of the right form.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw Failure(
            EXIT_USAGE,
            "--vary " + inQuotes(text) +
                " is not PIN=VALUES; e.g. --vary Res=0,0.5,1 or --vary Cutoff=0.1..0.9:5");
    Variation v{trim(text.substr(0, eq)), {}};
    const std::string values = text.substr(eq + 1);
    // Two dots anywhere in the values select the range form; otherwise commas separate the values.
    // "Res=0,0.5,1" gives three texts that are passed on as written, so names such as LP12 work
    // too, but a single value cannot contain a comma.
    const auto dots = values.find("..");
    if (dots == std::string::npos) {
        for (const auto& item : split(values, ',')) {
            if (trim(item).empty())
                throw Failure(EXIT_VALUE, "--vary " + inQuotes(text) + " has an empty value");
            v.values.push_back(trim(item));
        }
        return v;
    }
    // The colon is searched for from the dots onwards. For "0.1..0.9:5" this gives from "0.1", to
    // "0.9" and count "5"; without a colon the count is 5.
    const auto colon = values.find(':', dots);
    const std::string from = trim(values.substr(0, dots));
    const std::string to = trim(
        values.substr(dots + 2, colon == std::string::npos ? std::string::npos : colon - dots - 2));
    const std::string countText = colon == std::string::npos ? "5" : trim(values.substr(colon + 1));
    const auto count = parseNumber(countText);
    // The lower bound of 2 also protects the divisions by n - 1 further down. The comparison with
    // floor refuses fractions, and the limits keep the cast to int in range.
    if (!count || *count < 2 || *count > 50 || *count != std::floor(*count))
        throw Failure(EXIT_VALUE,
                      "--vary " + inQuotes(text) + ": the count " + inQuotes(countText) +
                          " is not a whole number from 2 to 50; e.g. " + v.pin + "=0.1..0.9:5");
    const int n = static_cast<int>(*count);
    // One bound written in Hz is enough to choose geometric spacing. Both must be above zero,
    // since the steps are powers of b / a: 100Hz..10kHz:3 has the ratio 100 and gives 100, 1000
    // and 10000 Hz.
    if (endsWithHertz(from) || endsWithHertz(to)) {
        const double a = parseHertz(from, "--vary " + v.pin), b = parseHertz(to, "--vary " + v.pin);
        if (a <= 0.0 || b <= 0.0)
            throw Failure(EXIT_VALUE,
                          "--vary " + inQuotes(text) + ": frequencies must be above 0 Hz");
        std::vector<double> spaced;
        for (int i = 0; i < n; ++i)
            spaced.push_back(a * std::pow(b / a, static_cast<double>(i) / (n - 1)));
        // The unit is put back on, so that resolveHertz later recognises these values as
        // frequencies and not as raw Cutoff numbers.
        for (const std::string& value : roundedTexts(spaced, 3)) v.values.push_back(value + "Hz");
        return v;
    }
    const auto a = parseNumber(from), b = parseNumber(to);
    if (!a || !b)
        throw Failure(EXIT_VALUE, "--vary " + inQuotes(text) + ": " + inQuotes(!a ? from : to) +
                                      " is not a number; write FROM..TO:N, e.g. " + v.pin +
                                      "=0.1..0.9:5");
    std::vector<double> spaced;
    // Both ends are included: 0.1..0.9:5 steps by 0.2 through 0.1, 0.3, 0.5, 0.7 and 0.9. A range
    // that runs downwards works the same way, with negative steps.
    for (int i = 0; i < n; ++i) spaced.push_back(*a + (*b - *a) * i / (n - 1));
    v.values = roundedTexts(spaced, 2);
    return v;
}

// A curve's settings: the fixed ones, then one value of each variation.
struct Member {
    std::vector<std::string> settings;  // as given, Cutoff possibly in Hz
    std::vector<std::string> varied;    // the varied settings, for the legend
};

// Builds every combination of the varied values. It starts with one member holding just the fixed
// settings, and each variation replaces the list by one copy per value. Three values of Res and
// two of Mode give six members, with the variation given last changing fastest. Without --vary the
// single starting member remains, so callers still get one run.
std::vector<Member> members(const std::vector<std::string>& fixed,
                            const std::vector<Variation>& vary) {
    std::vector<Member> out{{fixed, {}}};
    for (const Variation& v : vary) {
        std::vector<Member> next;
        for (const Member& m : out)
            for (const std::string& value : v.values) {
                Member n = m;
                n.settings.push_back(v.pin + "=" + value);
                n.varied.push_back(v.pin + "=" + value);
                next.push_back(std::move(n));
            }
        out = std::move(next);
    }
    return out;
}

// Settings without any of pin `pin`.
std::vector<std::string> without(const std::vector<std::string>& settings, const std::string& pin) {
    // Compares pin names without regard to case but does not know other spellings of a pin, such
    // as its number. The order of the remaining settings is kept, which matters because they are
    // joined into cache keys.
    std::vector<std::string> out;
    for (const auto& s : settings)
        if (!equalsIgnoringCase(pinOf(s), pin)) out.push_back(s);
    return out;
}

// --ylim LOW..HIGH, when given.
std::optional<std::pair<double, double>> parseYlim(const std::optional<std::string>& given) {
    // An absent option leaves the choice of the range to each figure. When given, both ends must
    // be finite and in rising order; the comparison is negated so that a NaN is refused as well.
    if (!given) return std::nullopt;
    const std::string& text = *given;
    const auto dots = text.find("..");
    const auto a = parseNumber(trim(text.substr(0, dots)));
    const auto b =
        dots == std::string::npos ? std::nullopt : parseNumber(trim(text.substr(dots + 2)));
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || !(*a < *b))
        throw Failure(EXIT_VALUE, "--ylim " + inQuotes(text) +
                                      " is not LOW..HIGH with LOW below HIGH; "
                                      "e.g. --ylim -60..20");
    return std::pair{*a, *b};
}

// Turns the options into a Figure. response, transfer and spectrum share one pattern: expand the
// settings with members(), resolve a Cutoff in Hz, measure on a copy of base_, and add one curve
// per output. Laws, filter kinds and the loaded module are cached in the object, so many curves of
// one module do not repeat the slow measurements. Call setVary before asking for a figure.
class Plotter {
public:
    // --ylim is parsed here, so that a mistake in it is reported before the first measurement.
    // base_ receives all that stays the same between curves; its settings are left empty and are
    // filled in on copies.
    Plotter(const PlotOptions& o) : o_(o), ylim_(parseYlim(o.ylim)) {
        base_.module = o.module.value_or("");
        base_.into = o.into.value_or("");
        base_.outputs = o.outputs;
        base_.rate = o.rate;
        base_.moduleDir = moduleDirectory(o.moduleDir);
    }

    // Turns a Cutoff given in Hz into the Cutoff that measures so, and
    // tells how close it came. Returns the settings to run.
    std::vector<std::string> resolveHertz(const Member& m, std::string& legendNote) {
        std::vector<std::string> settings = m.settings;
        // Changes the copied settings in place. Settings that are not a Cutoff, and a Cutoff given
        // as a plain number, pass through untouched.
        for (auto& s : settings) {
            if (!equalsIgnoringCase(pinOf(s), "Cutoff") ||
                !endsWithHertz(s.substr(s.find('=') + 1)))
                continue;
            const std::string value = trim(s.substr(s.find('=') + 1));
            const double hz = parseHertz(value, "Cutoff");
            Subject subject = base_;
            // The corner depends on the other settings (mode, resonance), so these go into the
            // measurement, while Cutoff itself is taken out because it is the unknown being looked
            // for.
            subject.settings = without(settings, "Cutoff");
            const std::string context = without(settings, "Cutoff").empty()
                                            ? std::string()
                                            : " with " + join(without(settings, "Cutoff"), ", ");
            double measured = 0.0, cutoff = 0.0;
            try {
                cutoff = cutoffForHz(subject, hz, lawFor(subject), measured);
            } catch (const Failure& f) {
                // The failure is passed on with the requested Cutoff and its companions added,
                // since with --vary the user could not otherwise tell which curve it came from.
                throw within("Cutoff=" + value + context, f);
            }
            // From here on the setting is a plain number with five decimals, ready for the run.
            // The member keeps the text in Hz in its varied list, so the legend can show both the
            // request and, through the note, the Cutoff used.
            s = "Cutoff=" + format("%.5f", cutoff);
            // The remaining error in percent: a corner measured at 1001 Hz for a requested 1000 Hz
            // gives +0.1.
            const double error = 100.0 * (measured / hz - 1.0);
            legendNote = "Cutoff " + format("%.4f", cutoff);
            if (!o_.quiet)
                std::fprintf(
                    stderr,
                    "zqhost: Cutoff=%s%s: Cutoff %.5f, whose %s measures %.6g Hz (%+.3f %%)\n",
                    value.c_str(), context.c_str(), cutoff, cornerName(lawFor(subject).kind),
                    measured, error);
        }
        return settings;
    }

    // Measures the law once per set of settings and reuses it. The settings alone suffice as the
    // key because module, rate and pins are the same for the whole Plotter. The returned reference
    // stays valid while further laws are added, as a std::map does not move its elements.
    const CutoffLaw& lawFor(const Subject& subject) {
        const std::string key = join(subject.settings, "\n");
        auto it = laws_.find(key);
        if (it == laws_.end()) it = laws_.emplace(key, measureCutoffLaw(subject)).first;
        return it->second;
    }

    // The kind of filter a setting makes (without resonance, at Cutoff 0.5).
    Kind kindOf(const std::vector<std::string>& settings) {
        Subject subject = base_;
        subject.settings = without(without(settings, "Cutoff"), "Res");
        // The key is taken before the test values for Cutoff and Res are appended, so curves that
        // differ only in those two pins share one measurement.
        const std::string key = join(subject.settings, "\n");
        auto it = kinds_.find(key);
        if (it != kinds_.end()) return it->second;
        subject.settings.push_back("Cutoff=0.5");
        if (hasRes()) subject.settings.push_back("Res=0");
        // Classifies by the first output alone; response() then uses this kind for the module's
        // other outputs too.
        const Kind kind = classify(measureResponse(subject, Method::Impulse, 0.1).front());
        return kinds_.emplace(key, kind).first->second;
    }

    // Looks at input pins by name, ignoring case. The module is loaded on the first question and
    // kept in library_ for later ones.
    bool pinExists(const std::string& name) {
        if (!library_) library_ = loadModule(findModule(base_.module, ".", base_.moduleDir, true));
        for (const auto& p : library_->pins())
            if (p.isInput() && equalsIgnoringCase(p.name, name)) return true;
        return false;
    }
    bool hasRes() { return pinExists("Res"); }

    std::string title(const std::string& moduleName, const std::string& what) const {
        // An empty --title counts as none here and gives the generated title, which lists the
        // fixed settings; the varied ones appear in the legend instead.
        std::string t = o_.title.value_or("");
        if (!t.empty()) return t;
        t = moduleName + ": " + what;
        if (!o_.settings.empty()) t += " (" + join(o_.settings, ", ") + ")";
        return t;
    }

    static std::string curveName(const Member& m, const std::string& note,
                                 const std::string& output, size_t outputs) {
        // The output's name is added when there are several outputs to tell apart, or when nothing
        // is varied and the name would otherwise be empty. With two outputs and Res varied, a
        // curve is called "Res=0.5 Out L", followed by any note in brackets.
        std::string name = join(m.varied, ", ");
        if (outputs > 1 || m.varied.empty()) name += (name.empty() ? "" : " ") + output;
        if (!note.empty()) name += " (" + note + ")";
        return name;
    }

    Figure response() {
        Figure f;
        f.xName = "frequency_hz";
        f.xLabel = "Frequency (Hz)";
        f.yLabel = "Gain (dB)";
        f.y2Label = "Phase (degrees; dashed, in its gain's colour)";
        f.logX = f.hertzX = true;
        f.y2Range = {-180.0, 180.0};
        const Method method = o_.sweep ? Method::Sweep : Method::Impulse;
        // A given --level wins. Otherwise the sweep uses 0.5 and the impulse 0.1.
        const double level = o_.level ? parseLevel(*o_.level, "--level") : o_.sweep ? 0.5 : 0.1;
        std::string moduleName;
        std::vector<Curve> phases;
        // Corner frequencies make sense for filters, and the presence of a Cutoff input is what
        // marks a module as one here.
        const bool filter = pinExists("Cutoff");
        for (const Member& m : members(o_.settings, vary_)) {
            std::string note;
            Subject subject = base_;
            subject.settings = resolveHertz(m, note);
            Run run;
            const auto responses = measureResponse(subject, method, level, &run);
            moduleName = run.moduleName;
            const Response& first = responses.front();
            // The frequency axis is laid down once, from the first response, and all later curves
            // are read at the same points, since a Figure has one x list. The 400 points are
            // spaced by a constant ratio: from 10 Hz to 24 kHz each is about 2 % above the last.
            if (f.x.empty()) {
                const double low = std::max(10.0, first.lowHz),
                             high = std::min(first.highHz, first.rate / 2);
                const int points = 400;
                for (int i = 0; i < points; ++i)
                    f.x.push_back(low *
                                  std::pow(high / low, static_cast<double>(i) / (points - 1)));
                f.xRange = {low, high};
            }
            for (size_t k = 0; k < responses.size(); ++k) {
                const Response& r = responses[k];
                // A run that has not died away by its end is no response:
                // its gain and corner would be figures of the oscillation.
                const double decay = decayDb(run.outputs[k]);
                const bool oscillates = decay >= selfOscillationDb;
                std::string curveNote = note;
                std::string corner;
                if (filter) {
                    const Kind kind = kindOf(subject.settings);
                    // cornerHz may find nothing, for example when no such point lies in the
                    // measured range; the curve is then drawn without a corner in its name.
                    if (const auto hz = cornerHz(r, kind))
                        corner = std::string(cornerName(kind)) + " " + hertz(*hz);
                }
                // For a run that keeps sounding, the legend says so in place of the corner. The
                // corner text itself is kept, because the warning below mentions it.
                const std::string figure = oscillates ? "self-oscillates" : corner;
                if (!figure.empty()) curveNote += (curveNote.empty() ? "" : ", ") + figure;
                Curve gain{
                    curveName(m, curveNote, run.outputNames[k], responses.size()), {}, false};
                // Dashed in its gain's colour, so the key need not list it.
                Curve phase{
                    "phase " + gain.name, {}, true, static_cast<int>(f.curves.size()), false};
                for (double hz : f.x) {
                    gain.y.push_back(r.gainDb(hz));
                    // std::arg gives radians from -pi to pi, which become -180 to 180 degrees and
                    // so match y2Range.
                    phase.y.push_back(std::arg(r.at(hz)) * 180.0 / std::numbers::pi);
                }
                phase.y = phaseBreaks(std::move(phase.y));
                if (isSilent(run.outputs[k])) warnSilent(gain.name);
                if (oscillates && !o_.quiet)
                    std::fprintf(stderr,
                                 "zqhost: warning: %s self-oscillates (its output has not died "
                                 "away by the end of the run, %.1f dB below its loudest): its "
                                 "curve is no response%s%s\n",
                                 curveName(m, note, run.outputNames[k], responses.size()).c_str(),
                                 -decay, corner.empty() ? "" : " and its ",
                                 corner.empty() ? "" : (corner + " means nothing").c_str());
                // Each phase curve was given f.curves.size() as the index of its colour, which is
                // the place its gain takes with this push. The phases wait in their own list:
                // adding them here would shift the gains that follow and break those indices.
                f.curves.push_back(std::move(gain));
                phases.push_back(std::move(phase));
            }
        }
        std::vector<std::vector<double>> gains;
        // The range is worked out from the gains before the phases are appended; degrees mixed in
        // with decibels would spoil it.
        for (const Curve& c : f.curves) gains.push_back(c.y);
        f.yRange = ylim_.value_or(gainRange(gains));
        if (o_.phase) f.curves.insert(f.curves.end(), phases.begin(), phases.end());
        f.title = title(moduleName, std::string("frequency response") +
                                        (o_.sweep ? ", sweep at " : ", impulse of ") +
                                        format("%.3g", level));
        return f;
    }

    Figure transfer() {
        Figure f;
        const auto [from, to] = range(o_.range.value_or("-1..1"));
        const int points = o_.points;
        const double holdSeconds = parseSeconds(o_.hold.value_or("20ms"), o_.rate, "--hold");
        // The hold is rounded to whole samples and is at least one, so that a very short time
        // still yields a value to read. 20 ms at 48000 Hz is 960 samples.
        const auto hold = std::max<int64_t>(1, std::llround(holdSeconds * o_.rate));
        // The levels run from FROM to TO in the order given, both included: -1..1 with 201 points
        // steps by 0.01. The division relies on runPlot having refused fewer than two points.
        for (int i = 0; i < points; ++i) f.x.push_back(from + (to - from) * i / (points - 1));
        std::string moduleName;
        for (const Member& m : members(o_.settings, vary_)) {
            std::string note;
            Subject subject = base_;
            subject.settings = resolveHertz(m, note);
            Run run;
            const auto curves = measureTransfer(subject, f.x, hold, &run);
            moduleName = run.moduleName;
            for (size_t k = 0; k < curves.size(); ++k) {
                Curve c{curveName(m, note, run.outputNames[k], curves.size()), curves[k], false};
                if (isSilent(run.outputs[k])) warnSilent(c.name);
                f.curves.push_back(std::move(c));
            }
        }
        const std::string driven = drivenName();
        f.xName = driven;
        f.xLabel = driven + " (1.0 = full scale, 10 V)";
        f.yLabel = "Out (1.0 = full scale)";
        // A downward range such as 1..-1 keeps its order in f.x, and so in the test signal, while
        // the axis is still drawn from low to high.
        f.xRange = {std::min(from, to), std::max(from, to)};
        f.yRange = ylim_;
        f.title = title(moduleName, "static curve, " + driven + " held " +
                                        format("%.3g", holdSeconds * 1000.0) + " ms per point");
        return f;
    }

    Figure spectrum() {
        Figure f;
        f.xName = "frequency_hz";
        f.xLabel = "Frequency (Hz)";
        f.yLabel = "Level (dB re full-scale sine)";
        f.hertzX = true;
        const auto size = static_cast<size_t>(o_.fft);
        std::vector<std::pair<std::string, Spectrum>> spectra;
        std::optional<double> fundamental;
        // Parsed for both sources. With a file, --freq names the component to treat as the
        // fundamental; with a module, it is the frequency of the test sine.
        if (o_.freq) fundamental = parseHertz(*o_.freq, "--freq");
        std::string what;
        if (o_.input) {
            const auto audio = readInput(*o_.input);
            for (int c = 0; c < audio->channels; ++c) {
                // The file's samples are interleaved, so channel c of frame n lies at n * channels
                // + c: in a stereo file, frame 3 of the second channel is sample 7. Each channel
                // becomes a spectrum of its own.
                std::vector<float> channel(static_cast<size_t>(audio->frames));
                for (int64_t n = 0; n < audio->frames; ++n)
                    channel[static_cast<size_t>(n)] =
                        audio->samples[static_cast<size_t>(n * audio->channels + c)];
                spectra.emplace_back(audio->channels > 1 ? "channel " + std::to_string(c + 1) : "",
                                     spectrumOf(channel, audio->rate, size));
            }
            what = "spectrum of " + *o_.input;
        } else {
            const double hz = fundamental.value_or(1000.0);
            fundamental = hz;
            const double level = o_.level ? parseLevel(*o_.level, "--level") : 0.5;
            // The sine must lie strictly between 0 and half the sample rate. The condition is
            // written as a negation so that a NaN fails it too.
            if (!(hz > 0.0 && hz < o_.rate / 2))
                throw Failure(EXIT_VALUE, "--freq " + hertz(hz) +
                                              " is not between 0 and Nyquist (" +
                                              hertz(o_.rate / 2) + "); e.g. --freq 1kHz");
            for (const Member& m : members(o_.settings, vary_)) {
                std::string note;
                Subject subject = base_;
                subject.settings = resolveHertz(m, note);
                Run run;
                auto measured = measureSpectrum(subject, hz, level, size, &run);
                what = run.moduleName;
                for (size_t k = 0; k < run.outputs.size(); ++k) {
                    // Passing 2 as the number of outputs makes curveName include the output's
                    // name, so the note says which output is silent even when the module has a
                    // single one.
                    if (isSilent(run.outputs[k]))
                        warnSilent(curveName(m, note, run.outputNames[k], 2));
                    spectra.emplace_back(curveName(m, note, run.outputNames[k], run.outputs.size()),
                                         std::move(measured[k]));
                }
            }
            what += ": spectrum of a " + hertz(hz) + " sine at " + format("%.3g", level);
        }
        std::vector<double> levels;
        for (auto& [name, s] : spectra) {
            // All spectra come from the same FFT size and the same rate, so the first one's
            // frequencies serve as the axis for all of them.
            if (f.x.empty()) f.x = s.hz;
            // For a file without --freq the strongest bin stands in for the fundamental, found for
            // each channel separately. The search starts at bin 1, so that a DC offset is not
            // mistaken for it.
            const double hz = fundamental.value_or(s.hz[static_cast<size_t>(
                std::max_element(s.db.begin() + 1, s.db.end()) - s.db.begin())]);
            const AliasReport a = aliasReport(s, hz);
            // Without a fundamental (a ring modulator's product) there is
            // nothing for aliases to be measured against.
            const bool fundamentalLeads = a.fundamentalDb > a.aliasDb;
            // With a fundamental at -6 dB and an alias at -86 dB the report reads 80.0 dB below.
            // If the alias is the stronger of the two, its level is given on its own, as a
            // distance below the fundamental would be negative.
            const std::string report =
                fundamentalLeads
                    ? "strongest alias " + format("%.1f", a.fundamentalDb - a.aliasDb) +
                          " dB below the fundamental, at " + hertz(a.aliasHz)
                    : "strongest component off its harmonics " + format("%.1f", a.aliasDb) +
                          " dB at " + hertz(a.aliasHz);
            if (!o_.quiet)
                std::fprintf(stderr, "zqhost: %s%s%s: fundamental %s at %.1f dB; %s\n",
                             what.c_str(), name.empty() ? "" : ", ", name.c_str(),
                             hertz(hz).c_str(), a.fundamentalDb, report.c_str());
            levels.insert(levels.end(), s.db.begin(), s.db.end());
            f.curves.push_back({name.empty() ? "spectrum" : name, s.db, false});
            if (fundamentalLeads)
                f.curves.back().name +=
                    " (alias " + format("%.1f", a.fundamentalDb - a.aliasDb) + " dB below)";
        }
        f.xRange = {0.0, o_.rate / 2};
        // A file brings its own sample rate, which need not be that of --rate, so the axis ends at
        // half the file's rate.
        if (o_.input && !spectra.empty()) f.xRange = {0.0, spectra.front().second.rate / 2};
        // Down to a little below the noise floor (the median bin).
        std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2),
                         levels.end());
        // nth_element has put the median at this place without sorting the rest. `levels` is a
        // separate copy of the bins, so reordering it does not disturb the curves.
        const double median = levels[levels.size() / 2];
        // The lower end is 10 dB below the median, rounded down to a multiple of 20 and held at
        // -200 or above. A median of -143 dB gives -153 and so -160; the top is fixed at 10 dB.
        f.yRange = ylim_.value_or(
            std::pair{std::max(-200.0, std::floor((median - 10.0) / 20.0) * 20.0), 10.0});
        f.title = o_.title.value_or(
            what + (o_.settings.empty() ? "" : " (" + join(o_.settings, ", ") + ")"));
        return f;
    }

    // Names the driven pin for the labels: --in as the user wrote it, else the module's first
    // audio input, else "In".
    std::string drivenName() {
        if (o_.into) return *o_.into;
        if (!library_) library_ = loadModule(findModule(base_.module, ".", base_.moduleDir, true));
        for (const auto& p : library_->pins())
            if (p.isInput() && p.isAudio()) return p.name;
        return "In";
    }

    std::pair<double, double> range(const std::string& text) const {
        const auto dots = text.find("..");
        const auto a = parseNumber(trim(text.substr(0, dots)));
        const auto b =
            dots == std::string::npos ? std::nullopt : parseNumber(trim(text.substr(dots + 2)));
        // Unlike --ylim, the first number may be the larger one. Equal numbers are refused, as
        // they would put all points at one level and leave the axis without width.
        if (!a || !b || *a == *b)
            throw Failure(EXIT_VALUE, "--range " + inQuotes(text) +
                                          " is not FROM..TO with two different numbers; "
                                          "e.g. --range -2..2");
        return {*a, *b};
    }

    static bool isSilent(const std::vector<float>& samples) {
        // Tests for exact zeros, so the faintest noise counts as sound. A run without samples
        // counts as silent.
        return std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; });
    }
    void warnSilent(const std::string& name) const {
        if (!o_.quiet)
            std::fprintf(stderr,
                         "zqhost: note: %s%sis silent; check the module's level and gain pins "
                         "(zqhost info)\n",
                         name.c_str(), name.empty() ? "" : " ");
    }

    void setVary(std::vector<Variation> vary) { vary_ = std::move(vary); }

private:
    // A reference, not a copy: the options must outlive the Plotter, as they do in runPlot.
    const PlotOptions& o_;
    std::optional<std::pair<double, double>> ylim_;
    Subject base_;
    std::vector<Variation> vary_;
    // Empty until pinExists or drivenName first needs the list of pins.
    std::shared_ptr<host::Library> library_;
    // Keyed by the settings without Cutoff, joined by line breaks; kinds_ leaves out Res as well.
    // The same settings in another order make a new key, which costs a repeated measurement but
    // changes no result.
    std::map<std::string, CutoffLaw> laws_;
    std::map<std::string, Kind> kinds_;
};

std::pair<int, int> parseSize(const std::string& text) {
    const auto x = text.find('x');
    // Without an 'x' the height stays empty and the text is refused. The tests for missing numbers
    // come first in the condition, so the values are not read unless both are there.
    const auto w = parseNumber(text.substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : parseNumber(text.substr(x + 1));
    if (!w || !h || *w < 200 || *h < 150 || *w > 8000 || *h > 8000 || *w != std::floor(*w) ||
        *h != std::floor(*h))
        throw Failure(
            EXIT_VALUE,
            "--size " + inQuotes(text) +
                " is not WIDTHxHEIGHT in pixels (200x150 .. 8000x8000); e.g. --size 900x540");
    return {static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace

// Checks the arguments before it builds the Plotter, so that a typing mistake is reported at once
// and not after a long measurement. Errors leave as Failure and are turned into a message and an
// exit code in main.
int runPlot(const PlotOptions& o) {
    checkFigurePath(o.output);
    const auto size = parseSize(o.size);
    // -i matters for a spectrum alone. Given with response or transfer it does not replace the
    // module, which is still demanded below.
    const bool fromFile = o.kind == "spectrum" && o.input;
    if (!fromFile && !o.module)
        throw Failure(EXIT_USAGE, std::string("nothing to measure; give -m MODULE.sem") +
                                      (o.kind == "spectrum" ? " or -i FILE" : ""));
    if (fromFile && (o.module || !o.vary.empty()))
        throw Failure(EXIT_USAGE, "plot spectrum -i FILE shows the file; drop -m and --vary");
    for (const auto& s : o.settings)
        if (s.find('=') == std::string::npos || s.front() == '=')
            throw Failure(EXIT_USAGE,
                          inQuotes(s) + " is not a setting; write PIN=VALUE, e.g. Mode=LP12");
    if (!(o.rate >= 1000.0 && o.rate <= 1e6 && o.rate == std::floor(o.rate)))
        throw Failure(
            EXIT_VALUE,
            "sample rate " + format("%.3f", o.rate) +
                " Hz is not a whole number of Hz between 1000 and 1000000; e.g. -r 48000");
    if (o.points < 2 || o.points > 100000)
        throw Failure(EXIT_VALUE,
                      "--points " + std::to_string(o.points) + " is outside 2 .. 100000");
    // A power of two has a single bit set, so ANDing it with the number below gives 0: 4096 & 4095
    // is 0, while 3000 & 2999 is 2992. The lower limit is tested first and rules out zero and
    // negative sizes.
    if (o.fft < 256 || o.fft > (1 << 22) || (o.fft & (o.fft - 1)) != 0)
        throw Failure(EXIT_VALUE, "--fft " + std::to_string(o.fft) +
                                      " is not a power of two from 256 to 4194304");
    std::vector<Variation> vary;
    for (const auto& v : o.vary) vary.push_back(parseVary(v));

    Plotter plotter(o);
    plotter.setVary(std::move(vary));
    // The last branch needs no test, because the parser has already limited the kind to the three
    // names.
    const Figure figure = o.kind == "response"   ? plotter.response()
                          : o.kind == "transfer" ? plotter.transfer()
                                                 : plotter.spectrum();
    // The file is written after all curves have been measured, so a measurement that fails does
    // not reach this call.
    writeFigure(figure, o.output, size);
    if (!o.quiet)
        std::fprintf(stderr, "zqhost: wrote %s: %s, %zu curve%s\n", o.output.c_str(),
                     figure.title.c_str(), figure.curves.size(),
                     figure.curves.size() == 1 ? "" : "s");
    return EXIT_OK;
}

}  // namespace zq::tool
