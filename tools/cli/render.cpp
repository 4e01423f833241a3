#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "audio_file.h"
#include "catalog.h"
#include "commands.h"
#include "failure.h"
#include "files.h"
#include "measure.h"
#include "module_files.h"
#include "rig.h"
#include "signals.h"
#include "stop_signals.h"
#include "text.h"

namespace zq::tool {
namespace {

using Clock = std::chrono::steady_clock;

const char* stateName(int32_t state) {
    switch (state) {
    case STATE_CONSTANT: return "CONSTANT";
    case STATE_STEP: return "STEP";
    case STATE_STREAMING: return "STREAMING";
    default: return "?";
    }
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A peak as a reader takes it in: "0.731", or "3.39e+38" for the huge ones a
// module driven out of its range can give.
std::string peakText(double peak) {
    if (peak < 1000.0) return fixed(peak, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", peak);
    return text;
}

// "1", "0.5"
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// One whole line on `to`: the renders of a batch run at once, and their
// lines must not interleave.
void say(std::FILE* to, const std::string& line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    std::fputs((line + "\n").c_str(), to);
    std::fflush(to);
}

// The part one file plays in a batch: its input names its messages, and its
// closing line counts the files finished.
struct InBatch {
    std::string input;
    size_t files = 0;
    std::atomic<size_t>* finished = nullptr;
};

// "in/a.wav: " before a message of a batch's file, nothing for a render alone.
std::string about(const InBatch* batch) { return batch ? batch->input + ": " : std::string(); }

// The progress line: shown on a terminal once a render has taken a second,
// redrawn a few times a second.
class Progress {
public:
    Progress(bool enabled, int64_t total, double rate)
        : enabled_(enabled), total_(total), rate_(rate), start_(Clock::now()) {}

    void update(int64_t done) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double seconds = static_cast<double>(done) / rate_;
        std::fprintf(stderr, "\rzqhost: rendering %3d%%  %s s of %s s  %sx real time\033[K",
                     static_cast<int>(100 * done / total_), fixed(seconds, 1).c_str(),
                     fixed(static_cast<double>(total_) / rate_, 1).c_str(),
                     fixed(seconds / elapsed, 1).c_str());
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    bool enabled_;
    int64_t total_;
    double rate_;
    Clock::time_point start_;
    Clock::time_point last_{};
    bool shown_ = false;
};

int64_t framesOf(double seconds, double rate) { return std::llround(seconds * rate); }

// What a render will do, every setting checked before any file exists: the
// patch with its settings, how the rig runs it, and the length in frames.
struct Plan {
    PatchSpec patch;
    RigSettings rig;
    int64_t total = 0;                // duration + tail
    std::vector<std::string> notes;   // what was decided for the user, shown unless -q
    std::vector<PinSetting> written;  // a single module's settings as written, for a preset
};

// Whether some pin of the patch reads the input file (in:N).
bool readsInput(const PatchSpec& patch) {
    for (const ModuleSpec& m : patch.modules)
        for (const PinSetting& s : m.pins) {
            if (!looksLikeSignal(s.value)) continue;
            try {
                const std::string kind = splitSignal(s.value).kind;
                if (kind == "in" || kind == "input") return true;
            } catch (const Failure&) {
                // Reported with its place when the rig is built.
            }
        }
    return false;
}

bool endsWithHertz(const std::string& value) {
    const std::string v = trim(value);
    return v.size() > 2 && equalsIgnoringCase(std::string_view(v).substr(v.size() - 2), "Hz");
}

// Every "Cutoff=1kHz" becomes the Cutoff whose measured corner is 1 kHz with
// that module's other settings (its mode, resonance) at the render's rate,
// as plot finds it; the Cutoff used is told on stderr.
void resolveCutoffHertz(PatchSpec& patch, double rate, const std::filesystem::path& moduleDir,
                        bool quiet, const InBatch* batch) {
    const std::filesystem::path base = patch.base.empty() ? "." : patch.base;
    for (ModuleSpec& m : patch.modules) {
        for (PinSetting& s : m.pins) {
            const std::string pin = trim(s.pin);
            if (!(equalsIgnoringCase(pin, "Cutoff")) || !endsWithHertz(s.value)) continue;
            const double hz = parseHertz(trim(s.value), s.where);
            Subject subject;
            subject.module = findModule(m.module, base, moduleDir, patch.single).string();
            subject.rate = rate;
            subject.moduleDir = moduleDir;
            std::vector<std::string> context;
            for (const PinSetting& other : m.pins) {
                const std::string v = trim(other.value);
                const auto dot = v.find('.');
                const bool connection = !patch.single && dot != std::string::npos &&
                                        isModuleName(v.substr(0, dot)) &&
                                        v.find(':') == std::string::npos;
                if (&other == &s || equalsIgnoringCase(trim(other.pin), "Cutoff") || connection ||
                    looksLikeSignal(v))
                    continue;
                subject.settings.push_back(trim(other.pin) + "=" + v);
                context.push_back(trim(other.pin) + "=" + v);
            }
            const std::string with = context.empty() ? "" : " with " + [&] {
                std::string out;
                for (const auto& c : context) out += (out.empty() ? "" : ", ") + c;
                return out;
            }();
            double measured = 0.0, cutoff = 0.0;
            CutoffLaw law;
            try {
                law = measureCutoffLaw(subject);
                cutoff = cutoffForHz(subject, hz, law, measured);
            } catch (const Failure& f) {
                throw within(s.where + "=" + trim(s.value) + with, f);
            }
            char value[64], line[512];
            std::snprintf(value, sizeof value, "%.5f", cutoff);
            std::snprintf(line, sizeof line,
                          "zqhost: %s%s=%s%s: Cutoff %s, whose %s measures %.6g Hz (%+.3f %%)",
                          about(batch).c_str(), s.where.c_str(), trim(s.value).c_str(),
                          with.c_str(), value, cornerName(law.kind), measured,
                          100.0 * (measured / hz - 1.0));
            if (!quiet) say(stderr, line);
            s.value = value;
        }
    }
}

Plan plan(const RenderOptions& o, const InBatch* batch) {
    Plan plan;
    const std::optional<std::string> inputFile =
        o.inputs.empty() ? std::nullopt : std::optional(o.inputs.front());
    // What to run.
    std::vector<std::string> settings = o.items;
    PatchSpec& patch = plan.patch;
    if (o.module) {
        if (!settings.empty() && settings.front().find('=') == std::string::npos)
            throw Failure(
                EXIT_USAGE,
                inQuotes(settings.front()) +
                    " is not a PIN=VALUE setting; give either -m MODULE.sem or a patch file");
        patch = singleModule(*o.module);
        if (o.preset) patch.modules.front().pins = readPreset(*o.preset);
    } else {
        if (o.preset || o.savePreset)
            throw Failure(EXIT_USAGE, std::string(o.preset ? "--preset" : "--save-preset") +
                                          " holds one module's settings: use it with -m "
                                          "MODULE.sem (in a patch, set the module's \"pins\")");
        if (settings.empty())
            throw Failure(EXIT_USAGE, "nothing to render; give a patch file or -m MODULE.sem");
        if (settings.front().find('=') != std::string::npos)
            throw Failure(EXIT_USAGE, inQuotes(settings.front()) +
                                          " is a setting, but no module is given; add -m "
                                          "MODULE.sem or a patch file first");
        patch = readPatch(settings.front());
        settings.erase(settings.begin());
    }
    addSettings(patch, settings);
    if (patch.single) plan.written = patch.modules.front().pins;

    // The input file and the sample rate.
    std::shared_ptr<const InputAudio> input;
    if (inputFile)
        input = readInput(*inputFile);
    else if (patch.input)
        input = readInput((patch.base / *patch.input).string());
    const double rate = checkedRate(o.rate       ? *o.rate
                                    : patch.rate ? *patch.rate
                                    : input      ? input->rate
                                                 : 48000.0);
    if (input && input->rate != static_cast<int>(rate))
        throw Failure(EXIT_CHANNELS, input->path + " runs at " + std::to_string(input->rate) +
                                         " Hz but the render at " + fixed(rate, 0) +
                                         " Hz; resample the file or render at its rate (drop -r)");
    const int block = checkedBlock(o.block ? *o.block : patch.block ? *patch.block : 1024);

    // The length.
    // A file given with -i that the patch reads sets the length, as it does
    // for a single module: the patch's "duration" was written for its test
    // signals, not for the user's sound.
    const bool fileSetsLength = inputFile && !patch.single && readsInput(patch);
    const std::optional<std::string> durationText = o.duration       ? o.duration
                                                    : fileSetsLength ? std::nullopt
                                                                     : patch.duration;
    if (fileSetsLength && !o.duration && patch.duration)
        plan.notes.push_back("the length is " + *inputFile + "'s, not the patch's \"duration\" (" +
                             *patch.duration + " s); give -d to choose it");
    const double durationSeconds = durationText ? parseSeconds(*durationText, rate, "duration")
                                   : input      ? static_cast<double>(input->frames) / rate
                                                : 1.0;
    const std::optional<std::string> tailText = o.tail ? o.tail : patch.tail;
    const double tailSeconds = tailText ? parseSeconds(*tailText, rate, "tail") : 0.0;
    checkLength(durationSeconds + tailSeconds);
    const int64_t frames = durationText ? framesOf(durationSeconds, rate)
                           : input      ? input->frames
                                        : static_cast<int64_t>(rate);
    const int64_t tail = tailText ? framesOf(tailSeconds, rate) : 0;
    plan.total = frames + tail;
    if (plan.total < 1)
        throw Failure(EXIT_USAGE, "nothing to render: the duration is 0; e.g. -d 2");

    plan.rig.rate = rate;
    plan.rig.block = block;
    plan.rig.end = frames;
    plan.rig.input = input;
    plan.rig.moduleDir = moduleDirectory(o.moduleDir);
    plan.rig.flushDenormals = !o.exactSubnormals;
    plan.rig.lanes = !o.noLanes;
    {
        // Measuring runs FFTW's planner, which serves one thread at a time.
        static std::mutex measuring;
        const std::lock_guard<std::mutex> hold(measuring);
        resolveCutoffHertz(patch, rate, plan.rig.moduleDir, o.quiet || o.json, batch);
    }
    return plan;
}

// What the samples written held: their peak, how many clip, how many are
// not finite and where the first of those is.
struct Tally {
    double peak = 0.0;
    double sumSquares = 0.0;  // of the finite samples
    int64_t overFullScale = 0;
    int64_t clipped = 0;
    int64_t notFinite = 0;
    int64_t firstNotFinite = 0;  // frame
    size_t firstNotFiniteChannel = 0;
};

// Runs the graph for plan.total frames into `out`, checking for a stop
// signal before every block.
Tally loop(const Plan& plan, Rig& rig, OutputFile& out, Progress& progress,
           const RenderOptions& o) {
    host::Graph& graph = rig.graph();
    const auto& outputs = rig.outputs();
    const int block = plan.rig.block;
    std::vector<float> interleaved(static_cast<size_t>(block) * outputs.size());
    Tally t;
    for (int64_t done = 0; done < plan.total;) {
        StopSignals::check(o.output);
        const auto n = static_cast<int32_t>(std::min<int64_t>(block, plan.total - done));
        graph.run(n);
        for (size_t c = 0; c < outputs.size(); ++c) {
            const float* samples = graph.output(outputs[c].node, outputs[c].pin);
            for (int32_t k = 0; k < n; ++k) {
                const float v = samples[k];
                interleaved[static_cast<size_t>(k) * outputs.size() + c] = v;
                if (!std::isfinite(v)) {
                    if (t.notFinite == 0 || done + k < t.firstNotFinite) {
                        t.firstNotFinite = done + k;
                        t.firstNotFiniteChannel = c;
                    }
                    ++t.notFinite;
                    continue;
                }
                t.peak = std::max(t.peak, static_cast<double>(std::fabs(v)));
                t.sumSquares += static_cast<double>(v) * static_cast<double>(v);
                if (std::fabs(v) > 1.0f) {
                    ++t.overFullScale;
                    if (out.clips()) ++t.clipped;
                }
            }
        }
        out.write(interleaved.data(), n);
        done += n;
        progress.update(done);
    }
    StopSignals::check(o.output);
    return t;
}

// The peak of a short render of `patch` (at most a second).
double peakOf(const PatchSpec& patch, const RigSettings& settings, int64_t frames) {
    Rig rig(patch, settings);
    host::Graph& graph = rig.graph();
    double peak = 0.0;
    for (int64_t done = 0; done < frames;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(settings.block, frames - done));
        graph.run(n);
        for (const OutputPin& p : rig.outputs()) {
            const float* samples = graph.output(p.node, p.pin);
            for (int32_t k = 0; k < n; ++k)
                peak = std::max(peak, static_cast<double>(std::fabs(samples[k])));
        }
        done += n;
    }
    return peak;
}

// Why a render came out silent: the catalog's controls of the written
// modules that sit at 0 and without which the output is not silent. Each is
// tried by rendering the start again with the others at 1.
std::string silenceWarning(const Plan& plan, Rig& rig) {
    struct Candidate {
        std::string module;  // in the patch
        std::string label;   // "Level" or "pan.Level"
        int32_t pin;
        double on;  // a value that is not 0, inside the pin's range
    };
    std::vector<Candidate> candidates;
    std::vector<host::Graph::NodeId> seen;
    for (const OutputPin& out : rig.outputs()) {
        if (std::find(seen.begin(), seen.end(), out.node) != seen.end()) continue;
        seen.push_back(out.node);
        const catalog::PluginMeta* meta = rig.catalogEntry(out.node);
        if (meta == nullptr) continue;
        const std::string name = rig.graph().name(out.node);
        const auto& pins = rig.graph().instance(out.node).pins();
        const auto spec = std::find_if(plan.patch.modules.begin(), plan.patch.modules.end(),
                                       [&](const ModuleSpec& m) { return m.name == name; });
        // The instances for further input channels share the first's settings.
        if (spec == plan.patch.modules.end()) continue;
        for (const catalog::PortMeta& port : meta->ports) {
            if (port.role != catalog::Role::Control) continue;
            // Its value: the last setting of the pin, else its default; a
            // signal or a connection is never a candidate.
            double value = pins[static_cast<size_t>(port.pin)].defaultValue();
            bool constant = true;
            for (const PinSetting& s : spec->pins) {
                int32_t pin = -1;
                try {
                    pin = resolvePin(pins, meta, s.pin, name, true);
                } catch (const Failure&) {
                    continue;
                }
                if (pin != port.pin) continue;
                const std::string v = trim(s.value);
                constant = isLevel(v);
                value = constant ? parseLevel(v, s.pin) : 0.0;
            }
            if (constant && value == 0.0)
                candidates.push_back({name, plan.patch.single ? port.name : name + "." + port.name,
                                      port.pin,
                                      std::clamp(1.0, double{port.minimum}, double{port.maximum})});
        }
    }
    const std::string silent = "the output is silent (peak 0)";
    if (candidates.empty()) return silent;
    const int64_t frames = std::min<int64_t>(plan.total, static_cast<int64_t>(plan.rig.rate));
    const auto withOthersOn = [&](size_t except) {
        PatchSpec patch = plan.patch;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i == except) continue;
            for (ModuleSpec& m : patch.modules)
                if (m.name == candidates[i].module)
                    m.pins.push_back({"#" + std::to_string(candidates[i].pin),
                                      fixed(candidates[i].on, 6), candidates[i].label});
        }
        return peakOf(patch, plan.rig, frames);
    };
    if (withOthersOn(candidates.size()) == 0.0) return silent;
    std::vector<std::string> needed;
    std::string fix;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (withOthersOn(i) == 0.0) {
            needed.push_back(candidates[i].label);
            const std::string setting = candidates[i].label + "=" + number(candidates[i].on);
            fix += (fix.empty() ? "" : " ") +
                   (setting.find(' ') == std::string::npos ? setting : "'" + setting + "'");
        }
    if (needed.empty()) return silent;
    return silent + ": " + inQuotesList(needed) + (needed.size() == 1 ? " is" : " are") +
           " 0; set " + (needed.size() == 1 ? "it" : "them") + ", e.g. " + fix;
}

// The summary object of --json.
nlohmann::json jsonSummary(const Plan& plan, const Rig& rig, const OutputFile& out, const Tally& t,
                           const std::vector<std::string>& warnings, const RenderOptions& o) {
    const auto samples =
        static_cast<double>(plan.total) * static_cast<double>(rig.outputs().size());
    const int64_t finite = static_cast<int64_t>(samples) - t.notFinite;
    nlohmann::json file = {
        {"path", o.output},      {"format", out.description()}, {"channels", rig.outputs().size()},
        {"rate", plan.rig.rate}, {"frames", plan.total},
    };
    nlohmann::json inputs = nlohmann::json::array();
    if (plan.rig.input) inputs.push_back(plan.rig.input->path);
    return {
        {"files", nlohmann::json::array({file})},
        {"inputs", inputs},
        {"frames", plan.total},
        {"seconds", static_cast<double>(plan.total) / plan.rig.rate},
        {"peak", t.peak},
        {"peakDbfs", t.peak > 0.0 ? nlohmann::json(20.0 * std::log10(t.peak)) : nlohmann::json()},
        {"rms", finite > 0 ? std::sqrt(t.sumSquares / static_cast<double>(finite)) : 0.0},
        {"clipped", t.clipped},
        {"notFinite", t.notFinite},
        {"warnings", warnings},
    };
}

// The closing line on stderr, and the exit code: a file with samples that
// are not finite is kept, but fails the render.
int summary(const Plan& plan, const Rig& rig, const OutputFile& out, const Tally& t, double elapsed,
            const RenderOptions& o, const InBatch* batch) {
    const double rate = plan.rig.rate;
    const auto& outputs = rig.outputs();
    // In a batch the count of files finished is its progress.
    const std::string count =
        batch ? "[" + std::to_string(++*batch->finished) + "/" + std::to_string(batch->files) + "] "
              : std::string();
    if (!o.quiet && !o.json) {
        const double seconds = static_cast<double>(plan.total) / rate;
        std::string line =
            "zqhost: " + count + "wrote " +
            (o.output == "-" ? std::string("standard output") : o.output) + ": " +
            std::to_string(outputs.size()) + " ch, " + fixed(rate, 0) + " Hz, " +
            out.description() + ", " + std::to_string(plan.total) + " frames (" +
            fixed(seconds, 3) + " s) in " + fixed(elapsed, 2) + " s (" +
            (elapsed > 0.0 ? fixed(seconds / elapsed, 0) + "x" : std::string("fast")) +
            " real time), peak " + peakText(t.peak) +
            (t.peak > 0.0 ? " (" + fixed(20.0 * std::log10(t.peak), 1) + " dBFS)" : "");
        if (t.clipped > 0) line += ", " + std::to_string(t.clipped) + " samples clipped";
        if (t.notFinite > 0) line += ", " + std::to_string(t.notFinite) + " samples not finite";
        say(stderr, line);
    }
    if (t.notFinite > 0)
        throw Failure(EXIT_NOT_FINITE,
                      o.output + " is complete and kept, but " + std::to_string(t.notFinite) +
                          " of its samples are not finite (NaN or infinity), the first at frame " +
                          std::to_string(t.firstNotFinite) + " (" +
                          fixed(static_cast<double>(t.firstNotFinite) / rate, 3) +
                          " s) of channel " + std::to_string(t.firstNotFiniteChannel + 1) + " (" +
                          outputs[t.firstNotFiniteChannel].label +
                          "); a module was driven beyond its range: lower the levels or "
                          "settings that feed it");
    return EXIT_OK;
}

// The single module's settings as a preset: every pin set (by --preset, then
// on the command line, where the last setting of a pin wins) under the pin's
// own name, in pin order, each value as written.
void savePreset(const std::string& path, const Plan& plan, Rig& rig) {
    // A single module is the rig's first instance.
    const host::Graph::NodeId node = 0;
    const auto& pins = rig.graph().instance(node).pins();
    std::map<int32_t, std::string> values;
    for (const PinSetting& s : plan.written)
        values[resolvePin(pins, rig.catalogEntry(node), s.pin, rig.graph().name(node), true)] =
            trim(s.value);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [pin, value] : values) {
        const std::string& name = pins[static_cast<size_t>(pin)].name;
        const auto sharing = std::count_if(pins.begin(), pins.end(), [&](const host::PinInfo& p) {
            return p.isInput() && p.name == name;
        });
        named.emplace_back(sharing > 1 ? name + "#" + std::to_string(pin) : name, value);
    }
    writeFileAtomically(path, presetText(named));
}

// One render: alone, or one file of a batch (`batch`), which holds the stop
// signals for all of its files and reports their failures.
int renderFile(const RenderOptions& o, const InBatch* batch) {
    if (o.output.empty() && !o.savePreset)
        throw Failure(EXIT_USAGE,
                      "no output; give -o FILE (or only --save-preset FILE to save "
                      "the settings without rendering)");
    const Plan p = plan(o, batch);
    Rig rig(p.patch, p.rig);
    // The settings are all checked: the preset holds only settings that work.
    if (o.savePreset) {
        savePreset(*o.savePreset, p, rig);
        if (o.output.empty()) {
            if (!o.quiet && !o.json)
                say(stderr, "zqhost: wrote the preset " + *o.savePreset + " (" +
                                std::to_string(p.written.size()) +
                                " settings); no render without -o");
            return EXIT_OK;
        }
    }
    host::Graph& graph = rig.graph();
    if (o.trace)
        graph.setTrace([&graph](const host::StateChange& c) {
            std::fprintf(stderr, "zqhost: %10lld  %s.%s %s %s\n", static_cast<long long>(c.clock),
                         graph.name(c.node).c_str(),
                         graph.instance(c.node).pins()[static_cast<size_t>(c.pin)].name.c_str(),
                         c.announced ? "announces" : "<-", stateName(c.state));
        });

    // Everything is checked; only now does an output file come to be, with
    // the stop signals caught first so that it never outlives the program.
    std::optional<StopSignals> stopSignals;
    if (!batch) stopSignals.emplace();
    OutputFile out(o.output, static_cast<int>(rig.outputs().size()), static_cast<int>(p.rig.rate),
                   o.bits, p.rig.input ? p.rig.input->format : 0, p.total);
    out.checkFreeSpace(p.total);
    std::vector<std::string> notes = p.notes;
    notes.insert(notes.end(), rig.notes().begin(), rig.notes().end());
    if (!out.note().empty()) notes.push_back(out.note());
    if (!o.quiet && !o.json)
        for (const std::string& n : notes) say(stderr, "zqhost: note: " + about(batch) + n);
    Progress progress(!batch && !o.quiet && !o.json && isatty(STDERR_FILENO) != 0, p.total,
                      p.rig.rate);
    Tally tally;
    try {
        tally = loop(p, rig, out, progress, o);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();

    std::vector<std::string> warnings = rig.warnings();
    if (tally.notFinite == 0 && tally.peak == 0.0) warnings.push_back(silenceWarning(p, rig));
    if (tally.peak > 1.0 && tally.notFinite == 0)
        warnings.push_back(
            "the peak, " + peakText(tally.peak) + " (+" + fixed(20.0 * std::log10(tally.peak), 1) +
            " dBFS), is above full scale: " + std::to_string(tally.overFullScale) +
            " samples beyond 1.0 clip in a player or an integer file; lower the level that "
            "feeds the output");
    if (!o.quiet && !o.json)
        for (const std::string& w : warnings) say(stderr, "zqhost: warning: " + about(batch) + w);
    if (o.strict && !warnings.empty() && tally.notFinite == 0)
        throw Failure(
            EXIT_WARNING,
            "--strict: " + warnings.front() +
                (warnings.size() > 1 ? " (and " + std::to_string(warnings.size() - 1) + " more)"
                                     : std::string()) +
                "; no file written");
    out.commit();
    if (o.json) {
        const auto json = jsonSummary(p, rig, out, tally, warnings, o);
        say(stdout, batch ? json.dump() : json.dump(2));
    }
    return summary(p, rig, out, tally, progress.elapsed(), o, batch);
}

// Whether the command renders a batch: several inputs, or one into a
// directory.
bool isBatch(const RenderOptions& o) {
    std::error_code ec;
    return o.inputs.size() > 1 ||
           (!o.inputs.empty() && !o.output.empty() &&
            (o.output.back() == '/' || std::filesystem::is_directory(o.output, ec)));
}

// Where each input of a batch goes: the output directory, the input's file
// name, with --format's extension if given. Throws Failure(EXIT_USAGE) for
// two inputs of one name and for an input that would be overwritten.
std::vector<std::string> batchTargets(const RenderOptions& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(o.output, ec)) {
        // "x.wav" is meant as a file; "out" or "out/" as a directory not made yet.
        if (fs::exists(o.output, ec) || fs::path(o.output).has_extension())
            throw Failure(EXIT_USAGE, "-o " + inQuotes(o.output) + " names a file, but " +
                                          std::to_string(o.inputs.size()) +
                                          " inputs need a directory for their outputs; e.g. "
                                          "-o out/");
        throw Failure(EXIT_OUTPUT, "output directory " + inQuotes(o.output) +
                                       " does not exist; create it first (mkdir -p " + o.output +
                                       ")");
    }
    std::vector<std::string> targets;
    for (const std::string& input : o.inputs) {
        if (input == "-")
            throw Failure(EXIT_USAGE,
                          "-i - (standard input) cannot be one of a batch's inputs; "
                          "render it alone");
        fs::path name = fs::path(input).filename();
        if (o.format) name.replace_extension("." + *o.format);
        const std::string target = (fs::path(o.output) / name).string();
        for (size_t i = 0; i < targets.size(); ++i)
            if (targets[i] == target)
                throw Failure(EXIT_USAGE, inQuotes(o.inputs[i]) + " and " + inQuotes(input) +
                                              " would both be written to " + inQuotes(target) +
                                              "; render them in separate batches");
        if (fs::weakly_canonical(target, ec) == fs::weakly_canonical(input, ec))
            throw Failure(EXIT_USAGE, "-o " + inQuotes(o.output) + " would overwrite the input " +
                                          inQuotes(input) + "; write into another directory");
        targets.push_back(target);
    }
    return targets;
}

// Renders each input into the output directory, `-j` at a time, each file
// exactly as a render of it alone. A file that fails is reported with its
// name and the others go on; the exit code is that of the first failed
// input in command-line order (a stop signal's before any).
int runBatch(const RenderOptions& o) {
    if (o.output == "-")
        throw Failure(EXIT_USAGE,
                      "-o - writes one file; a batch writes into a directory, "
                      "e.g. -o out/");
    if (o.output.empty())
        throw Failure(EXIT_USAGE, std::to_string(o.inputs.size()) +
                                      " inputs make a batch: give -o DIRECTORY for its files, "
                                      "e.g. -o out/");
    if (o.savePreset)
        throw Failure(EXIT_USAGE,
                      "--save-preset saves the settings of one render: give it "
                      "with one input, or without -i and -o");
    const std::vector<std::string> targets = batchTargets(o);
    const size_t files = targets.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int jobs = o.jobs ? *o.jobs : static_cast<int>(cores);
    if (jobs < 1)
        throw Failure(EXIT_USAGE, "-j " + std::to_string(jobs) +
                                      ": give the number of files to render at "
                                      "once, 1 or more (default: the cores, " +
                                      std::to_string(cores) + ")");
    const size_t threads = std::min(files, static_cast<size_t>(jobs));
    if (!o.quiet && !o.json)
        say(stderr, "zqhost: rendering " + std::to_string(files) +
                        (files == 1 ? " file" : " files") + " into " + o.output + ", " +
                        std::to_string(threads) + " at a time");

    const StopSignals stopSignals;
    // A file never started (after a stop signal) keeps the signal's code.
    std::vector<int> codes(files, EXIT_SIGNAL);
    std::vector<char> started(files, 0);
    std::atomic<size_t> next{0}, finished{0};
    const auto work = [&] {
        for (size_t i = next++; i < files && !StopSignals::requested(); i = next++) {
            started[i] = 1;
            RenderOptions one = o;
            one.inputs = {o.inputs[i]};
            one.output = targets[i];
            const InBatch batch{o.inputs[i], files, &finished};
            try {
                codes[i] = renderFile(one, &batch);
                continue;
            } catch (const Failure& f) {
                codes[i] = f.code();
                say(stderr, "zqhost: error: " + o.inputs[i] + ": " + f.what());
                // A file with samples that are not finite is written and
                // summarised already.
                if (o.json && f.code() != EXIT_NOT_FINITE)
                    say(stdout, nlohmann::json{{"inputs", nlohmann::json::array({o.inputs[i]})},
                                               {"files", nlohmann::json::array()},
                                               {"error", f.what()},
                                               {"exitCode", f.code()}}
                                    .dump());
            } catch (const std::exception& e) {
                codes[i] = EXIT_INTERNAL;
                say(stderr, "zqhost: error: " + o.inputs[i] + ": internal fault: " + e.what());
            }
            if (codes[i] != EXIT_NOT_FINITE) ++finished;
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();

    std::string failed;
    int code = EXIT_OK;
    size_t written = 0, unstarted = 0;
    for (size_t i = 0; i < files; ++i) {
        if (!started[i]) {
            ++unstarted;
            codes[i] = EXIT_SIGNAL + stop_detail::stopSignal;
        } else if (codes[i] == EXIT_OK || codes[i] == EXIT_NOT_FINITE) {
            ++written;
        }
        if (codes[i] == EXIT_OK) continue;
        if (started[i]) failed += (failed.empty() ? "" : ", ") + o.inputs[i];
        if (code == EXIT_OK || (codes[i] >= EXIT_SIGNAL && code < EXIT_SIGNAL)) code = codes[i];
    }
    if (!o.quiet && !o.json && code != EXIT_OK)
        say(stderr,
            "zqhost: " + std::to_string(written) + " of " + std::to_string(files) +
                " files written" + (failed.empty() ? "" : "; failed: " + failed) +
                (unstarted > 0 ? "; stopped before " + std::to_string(unstarted) + " more" : ""));
    return code;
}

}  // namespace

int runRender(const RenderOptions& o) {
    if (o.json && o.output == "-")
        throw Failure(EXIT_USAGE,
                      "--json and -o - both want standard output; write the audio to a file");
    if (isBatch(o)) return runBatch(o);
    if (o.format)
        throw Failure(EXIT_USAGE,
                      "--format sets the format of a batch's files; for one file, "
                      "give the extension in -o (e.g. -o out.flac)");
    return renderFile(o, nullptr);
}

}  // namespace zq::tool
