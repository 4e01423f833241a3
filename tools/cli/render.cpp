#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio_file.h"
#include "commands.h"
#include "failure.h"
#include "module_files.h"
#include "rig.h"
#include "stop_signals.h"
#include "text.h"

namespace zq::tool {
namespace {

using Clock = std::chrono::steady_clock;

// A render may last at most this long: beyond it a length is a mistake (a
// unit left off, samples read as seconds), not a wish.
constexpr double MAX_RENDER_SECONDS = 24.0 * 3600.0;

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

// "3.2 h", "45 min", "12.5 s" or, for lengths no one means, "2.78e+65 h"
std::string lengthText(double seconds) {
    if (seconds >= 3600.0 * 1e6) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3g h", seconds / 3600.0);
        return text;
    }
    if (seconds >= 3600.0) return fixed(seconds / 3600.0, 1) + " h";
    if (seconds >= 60.0) return fixed(seconds / 60.0, 1) + " min";
    return fixed(seconds, 1) + " s";
}

// What a render will do, every setting checked before any file exists: the
// patch with its settings, how the rig runs it, and the length in frames.
struct Plan {
    PatchSpec patch;
    RigSettings rig;
    int64_t total = 0;  // duration + tail
};

Plan plan(const RenderOptions& o) {
    Plan plan;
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
    } else {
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

    // The input file and the sample rate.
    std::shared_ptr<const InputAudio> input;
    if (o.input)
        input = readInput(*o.input);
    else if (patch.input)
        input = readInput((patch.base / *patch.input).string());
    const double rate = o.rate ? *o.rate : patch.rate ? *patch.rate : input ? input->rate : 48000.0;
    if (!(rate >= 1.0 && rate <= 1e7 && rate == std::floor(rate)))
        throw Failure(EXIT_VALUE, "sample rate " + fixed(rate, 3) +
                                      " Hz is not a whole number of Hz "
                                      "between 1 and 10000000; e.g. -r 48000");
    if (input && input->rate != static_cast<int>(rate))
        throw Failure(EXIT_CHANNELS, input->path + " runs at " + std::to_string(input->rate) +
                                         " Hz but the render at " + fixed(rate, 0) +
                                         " Hz; resample the file or render at its rate (drop -r)");
    const int block = o.block ? *o.block : patch.block ? *patch.block : 1024;
    if (block < 1 || block > (1 << 20))
        throw Failure(EXIT_USAGE, "block size " + std::to_string(block) +
                                      " is outside 1 .. 1048576; e.g. -B 256");

    // The length.
    const std::optional<std::string> durationText = o.duration ? o.duration : patch.duration;
    const double durationSeconds = durationText ? parseSeconds(*durationText, rate, "duration")
                                   : input      ? static_cast<double>(input->frames) / rate
                                                : 1.0;
    const std::optional<std::string> tailText = o.tail ? o.tail : patch.tail;
    const double tailSeconds = tailText ? parseSeconds(*tailText, rate, "tail") : 0.0;
    if (durationSeconds + tailSeconds > MAX_RENDER_SECONDS)
        throw Failure(EXIT_USAGE, "a render of " + lengthText(durationSeconds + tailSeconds) +
                                      " is too long: the limit is 24 h; check the unit of -d and "
                                      "--tail (2 is seconds, 2smp samples), or render in parts");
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
    return plan;
}

// What the samples written held: their peak, how many clip, how many are
// not finite and where the first of those is.
struct Tally {
    double peak = 0.0;
    int64_t clipped = 0;
    int64_t notFinite = 0;
    int64_t firstNotFinite = 0;  // frame
    size_t firstNotFiniteChannel = 0;
};

// Runs the graph for plan.total frames into `out`, checking for a stop
// signal before every block; commits the file when all is written.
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
                if (o.bits != 32 && std::fabs(v) > 1.0f) ++t.clipped;
            }
        }
        out.write(interleaved.data(), n);
        done += n;
        progress.update(done);
    }
    StopSignals::check(o.output);
    out.commit();
    return t;
}

// The closing line on stderr, and the exit code: a file with samples that
// are not finite is kept, but fails the render.
int summary(const Plan& plan, const Rig& rig, const OutputFile& out, const Tally& t, double elapsed,
            const RenderOptions& o) {
    const double rate = plan.rig.rate;
    const auto& outputs = rig.outputs();
    if (!o.quiet) {
        const double seconds = static_cast<double>(plan.total) / rate;
        std::string line =
            "zqhost: wrote " + o.output + ": " + std::to_string(outputs.size()) + " ch, " +
            fixed(rate, 0) + " Hz, " + out.description() + ", " + std::to_string(plan.total) +
            " frames (" + fixed(seconds, 3) + " s) in " + fixed(elapsed, 2) + " s (" +
            (elapsed > 0.0 ? fixed(seconds / elapsed, 0) + "x" : std::string("fast")) +
            " real time), peak " + fixed(t.peak, 3) +
            (t.peak > 0.0 ? " (" + fixed(20.0 * std::log10(t.peak), 1) + " dBFS)" : "");
        if (t.clipped > 0) line += ", " + std::to_string(t.clipped) + " samples clipped";
        if (t.notFinite > 0) line += ", " + std::to_string(t.notFinite) + " samples not finite";
        std::fprintf(stderr, "%s\n", line.c_str());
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

}  // namespace

int runRender(const RenderOptions& o) {
    const Plan p = plan(o);
    Rig rig(p.patch, p.rig);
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
    const StopSignals stopSignals;
    OutputFile out(o.output, static_cast<int>(rig.outputs().size()), static_cast<int>(p.rig.rate),
                   o.bits);
    out.checkFreeSpace(p.total);
    Progress progress(!o.quiet && isatty(STDERR_FILENO) != 0, p.total, p.rig.rate);
    Tally tally;
    try {
        tally = loop(p, rig, out, progress, o);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    return summary(p, rig, out, tally, progress.elapsed(), o);
}

}  // namespace zq::tool
