// zqhost: loads ZQ modules (.sem files) and renders audio through them from
// the command line. Data goes to stdout or the output file; messages,
// progress and the closing summary go to stderr.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "signals.h"

namespace {

using namespace zq::tool;

// Filled during static initialisation, before main runs, so the three places that append it (the
// program's own footer, renderFooter and plotFooter) share one text and the exit codes are
// described in a single place.
const std::string exitCodes = exitCodesHelp();

// Builds the long help shown under `zqhost render --help`. It joins two raw literals around
// signalHelp(), so the list of signals comes from its one source, and ends with the shared exit
// codes. Whoever changes how a setting, a default or a warning behaves has to change this text by
// hand, as nothing ties the two together.
std::string renderFooter() {
    // Line breaks and indentation in the raw literals reach the terminal as typed. The part after
    // signalHelp() starts straight with "  Test audio", without a line break of its own, so
    // signalHelp() has to end its last line itself. The numbers follow from 10 V being 1.0: 5V is
    // 0.5, and -6dB is 10^(-6/20) = 0.501.
    return std::string(R"(Settings (after -m MODULE.sem, or MODULE.PIN=VALUE after a patch file):
  PIN=NUMBER       a sample value on an audio pin: 1.0 is full scale (10 V)
  PIN=5V           volts, as the modules' defaults are written: 10 V = 1.0
  PIN=-6dB         decibels re full scale: -6dB = 0.501, 0dB = 1.0
  Cutoff=1kHz      the Cutoff whose measured corner is 1 kHz with the module's
                   other settings (as zqhost plot); the Cutoff used is printed
  PIN=CHOICE       a list pin's choice by name or number: Mode=LP12, Mode=13
  PIN=SIGNAL       a signal, KIND:VALUE,...,NAME=VALUE (below)
  PIN#N=...        the pin numbered N by zqhost info (two pins may share a name)
  A pin is named (here, in patches and in Python alike) by its name in any
  case ('Boost in'), its number (In#1, #1), its LV2 port symbol (boost_in,
  in_b, mul) or its name with _ for each space (mul_to_in).
  In a patch, a value "module.Pin" connects that output to the pin.
  Unset inputs keep their defaults. With -i and no in:N, the file's channels
  feed the module's "In" pins in order; a module with a single "In" runs once
  per channel (dual mono, with a note), each instance with the same settings,
  each channel as a render of that channel alone.

Batch: several -i (-i a.wav -i b.wav, or -i *.wav), or -o a directory. Each
  input is rendered on its own into DIRECTORY/<its file name> (--format flac
  for another format), -j N at a time (default: the number of cores), each
  file bit for bit what rendering it alone gives. A file that fails is named
  on stderr and the others go on; the exit code is that of the first failed
  input. A line per finished file ([3/10] wrote ...) shows the progress;
  --json prints one summary object per line as each file finishes ("inputs"
  names it; a failed one has "error" and "exitCode").

Presets (with -m): --save-preset p.json writes the settings given (by name,
  as written) as the "pins" object a patch module takes, e.g.
  {"Mode": "LP12", "Cutoff": 0.4}, once they are checked; without -o that is
  all, with -o the render follows. --preset p.json reads such a file first,
  and settings on the command line win over it.

Signals (levels take sample values or volts, times s/ms/smp, frequencies Hz):
)") + signalHelp() +
           R"(  Test audio (sine .. noise, in) streams and falls silent after -d, so --tail
  lets filters ring out; controls (ramp .. env) step where they change.

Patch files are JSON (comments allowed); a value may also be a signal object:
  {"duration": 4, "tail": 0.5,
   "modules": [
     {"name": "lpf", "module": "zq-lpf-over.sem",
      "pins": {"In": "saw:110", "Mode": "LP12", "Cutoff": "ramp:0.2,0.8,4"}},
     {"name": "pan", "module": "zq-rivid.sem",
      "pins": {"In L": "lpf.Out", "Mul L": 1, "Level": 1,
               "Pan": {"signal": "lfo", "rate": 0.5, "amp": 0.5, "offset": 0.5}}}],
   "output": ["pan.PAN OutL", "pan.PAN OutR"]}
  Other keys: "rate", "block", "input" (from the patch's directory). Modules
  are evaluated in signal order whatever their order in the file; without
  "output" the last module's outputs are written.

Warnings (stderr, one line each; --strict makes them fail with code 11): a
silent output (naming the pins at 0 that keep it silent), a peak above full
scale, a control far outside its useful range (Cutoff=5 is 50 V: write 5V), a
test signal at or above the Nyquist frequency, an input file no pin reads.

Defaults: rate of the input file, else 48000 Hz; length of the input file
(also over a patch's "duration" when -i feeds the patch), else 1 s; block
1024; 32-bit float output, or where the format holds no float (FLAC) the
input's integer width, else 24 bits (with a note). Module files are looked up in
--modules, else $ZQ_MODULE_DIR, else ../modules beside zqhost.

)" + exitCodes;
}

// Same construction as renderFooter, without a signal list. It refers to render's help for the
// settings instead of repeating them, so the rules for writing PIN=VALUE stay in one footer.
std::string plotFooter() {
    return std::string(R"(What is measured (the real module, run through the host library):
  response  an impulse of --level (or, with --sweep, an exponential sine
            sweep at --level) into the driven pin; the gain in dB over a log
            frequency axis. A module with a Cutoff pin shows each curve's
            measured -3 dB point (low-/high-pass), peak (band-pass) or dip.
            A curve whose run has not died away by its end (a filter that
            self-oscillates) is named so in the legend, with a warning.
  transfer  levels FROM..TO held one after another on the driven pin; the
            output at the end of each hold: the static curve (DC for filters).
  spectrum  a sine of --freq at --level into the driven pin, or an audio
            file (-i); the spectrum in dB re a full-scale sine, and the
            strongest alias (a component off the sine's harmonics) in dB
            below the fundamental.
Cutoff in Hz: Cutoff=1kHz (also in --vary) is turned into the Cutoff whose
  measured corner is 1 kHz for that mode, resonance and sample rate, found
  from the measured Cutoff law and refined by measuring; the Cutoff used and
  the remaining error are printed.
Settings are those of render (zqhost render --help); the driven pin's own
  setting is replaced by the test signal.

)") + exitCodes;
}

// `render -i *.wav` as the shell hands it over: each word after an input file
// up to the next option, setting (PIN=VALUE) or patch (.json) is one more
// -i, so that a glob gives a batch and settings may still follow -i FILE.
std::vector<std::string> inputsSpelledOut(int argc, char** argv) {
    // Works on a copy of the words, because argv has no room for the extra "-i" entries. For
    // example, `render -i a.wav b.wav Mix=0.5` becomes `render -i a.wav -i b.wav Mix=0.5`.
    std::vector<std::string> args(argv, argv + argc);
    // Words before "render" are left as they are, and a command line without that word comes back
    // unchanged, so -i of `plot spectrum` still takes a single file.
    const auto render = std::find(args.begin(), args.end(), "render");
    if (render == args.end()) return args;
    for (auto at = render; at != args.end(); ++at) {
        // Matches the option written as a word of its own; forms such as --input=a.wav pass
        // through untouched. An -i that is the last word is also left alone, so that the parser
        // reports the missing value.
        if ((*at != "-i" && *at != "--input") || std::next(at) == args.end()) continue;
        // The word directly after -i is accepted without the tests below. That is what lets `-i -`
        // mean stdin and lets an explicitly given name contain '=' or end in .json.
        at = std::next(at);  // the file of this -i
        while (std::next(at) != args.end()) {
            const std::string& word = *std::next(at);
            // A further word counts as an input file if it is not empty, does not begin with '-',
            // holds no '=' and does not end in .json. In `-i a.wav patch.json` the patch therefore
            // stays a positional item. A file name with '=' in it needs its own -i.
            const bool file = !word.empty() && word.front() != '-' &&
                              word.find('=') == std::string::npos &&
                              !(word.size() > 5 && word.compare(word.size() - 5, 5, ".json") == 0);
            if (!file) break;
            // The insertion may move the whole vector, which invalidates `at`, `render` and the
            // reference `word`. The position is therefore taken afresh from insert's result: that
            // is the new "-i", and one further on is the file just handled, from which the loop
            // looks at the next word.
            at = std::next(args.insert(std::next(at), "-i"));
        }
    }
    return args;
}

// Returns the code it was given so that main can report and leave in one statement, `return
// fail(...)`. Everything main itself reports as an error goes through here and has the same
// "zqhost: error:" prefix on stderr.
int fail(const std::string& message, int code) {
    std::fprintf(stderr, "zqhost: error: %s\n", message.c_str());
    return code;
}

}  // namespace

// Runs in three stages: declare the options, each bound by reference to a field of an options
// struct; parse the adjusted command line; hand the struct of the chosen command to its run
// function. The structs and moduleDir must outlive app.parse, since the parser writes straight
// into them. Exit codes come from the run function, from a Failure, or from the catch blocks.
int main(int argc, char** argv) {
    CLI::App app{"zqhost: loads ZQ modules (.sem) and renders audio through them", "zqhost"};
    // Exactly one command is required. The dispatch at the end of main relies on this: once info,
    // plot and validate are ruled out, the command must be render.
    app.require_subcommand(1);
    app.footer(exitCodes);
    // The strings are joined by the preprocessor's literal concatenation, so ZQ_VERSION has to be
    // defined as a quoted string, not as a bare number.
    app.set_version_flag("--version", "zqhost " ZQ_VERSION "\n");
    // Stays empty when --modules is not given, which keeps "not given" apart from an empty
    // directory name. It belongs to the program and not to one command, so it is copied into the
    // four option structs after parsing.
    std::optional<std::string> moduleDir;
    app.add_option("--modules", moduleDir,
                   "directory of .sem modules (default: $ZQ_MODULE_DIR, "
                   "else ../modules beside zqhost)");

    InfoOptions info;
    auto* infoCommand = app.add_subcommand("info", "describe a module and its pins");
    // Lets a program-wide option follow the command's name, as in `zqhost info x.sem --modules
    // DIR`. Without it --modules would be accepted only before the command. The other three
    // commands do the same.
    infoCommand->fallthrough();
    infoCommand
        ->add_option("module", info.module,
                     "MODULE.sem (a path, or a name in the module directory)")
        ->required();
    infoCommand->add_flag("--json", info.json, "print JSON for scripts");
    infoCommand->add_flag(
        "--all-modes", info.allModes,
        "with a Cutoff pin: the measured Cutoff in Hz of every mode, not just the default");

    RenderOptions render;
    auto* renderCommand =
        app.add_subcommand("render",
                           "render audio through one module (-m) or a patch file\n"
                           "  zqhost render -m zq-zuvi.sem In=sine:220 Mix=0.5 -d 2 -o out.wav\n"
                           "  zqhost render examples/mixer-tremolo.json -o out.wav");
    renderCommand->fallthrough();
    renderCommand->footer(renderFooter());
    // Patch file and settings share one positional list and are not told apart here. For that
    // reason neither a patch nor -m is marked as required: the parser cannot know which of the two
    // forms is meant.
    renderCommand->add_option("items", render.items, "[PATCH.json] [PIN=VALUE ...]");
    renderCommand->add_option("-m,--module", render.module, "render one module");
    renderCommand->add_option(
        "-o,--output", render.output,
        "output audio file (.wav, .flac, .aiff, ...; without an extension, the\n"
        "input's format); - for a WAV on stdout; a directory (out/) for a batch");
    // An option bound to a vector would by default swallow the words that follow, settings
    // included. With extra arguments off, each -i takes one file, and inputsSpelledOut supplies
    // the repeated -i that a glob needs. The two belong together: dropping either breaks `-i
    // *.wav` or `-i a.wav Mix=0.5`.
    renderCommand
        ->add_option("-i,--input", render.inputs,
                     "input audio file (its channels are in:1, in:2, ...); - for stdin.\n"
                     "Several (-i a.wav -i b.wav, or -i *.wav) make a batch")
        ->allow_extra_args(false);
    renderCommand->add_option("-j,--jobs", render.jobs,
                              "batch: files rendered at once (default: the number of cores)");
    renderCommand->add_option("--format", render.format,
                              "batch: write every file with this extension (wav, flac, aiff,\n"
                              "...) instead of its input's");
    renderCommand->add_option("--preset", render.preset,
                              "-m: read the module's settings from this JSON file first;\n"
                              "settings on the command line win");
    renderCommand->add_option("--save-preset", render.savePreset,
                              "-m: write the module's settings to this JSON file once they\n"
                              "are checked; without -o nothing is rendered");
    renderCommand->add_option("-r,--rate", render.rate, "sample rate in Hz");
    renderCommand->add_option("-B,--block", render.block, "block size in samples");
    renderCommand->add_option("-d,--duration", render.duration, "length: 2, 2s, 500ms or 96000smp");
    renderCommand->add_option("--tail", render.tail, "extra time after -d with test audio silent");
    // The check runs while parsing, so -b 20 is refused as a usage error before any module or
    // audio file is opened.
    renderCommand
        ->add_option("-b,--bits", render.bits,
                     "32 (float, the default where the format holds it), 24 or 16 (clipped)")
        ->check(CLI::IsMember({16, 24, 32}));
    renderCommand->add_flag("-q,--quiet", render.quiet,
                            "no progress line, no notes, no warnings, no summary");
    renderCommand->add_flag("--strict", render.strict,
                            "a warning fails the render (exit code 11, no file written)");
    renderCommand->add_flag("--json", render.json,
                            "print a summary object on stdout for scripts: files, frames, peak,\n"
                            "RMS, non-finite count, warnings (no messages on stderr but errors)");
    renderCommand->add_flag("--trace", render.trace, "print every stream-state change on stderr");
    renderCommand->add_flag(
        "--exact-subnormals", render.exactSubnormals,
        "compute subnormal numbers exactly instead of flushing them to zero\n"
        "(as audio hosts do); the same file in nearly every case, but decaying\n"
        "filters can run many times slower");
    renderCommand->add_flag("--no-lanes", render.noLanes,
                            "run the copies of a module that a multichannel input runs through\n"
                            "(one per channel) as instances of its .sem file, one after another;\n"
                            "by default our own modules run them side by side in SIMD lanes, with\n"
                            "the same samples");

    PlotOptions plot;
    auto* plotCommand = app.add_subcommand(
        "plot",
        "measure a module and draw it (PNG, SVG) or write the data (CSV)\n"
        "  zqhost plot response -m zq-lpf-over Mode=LP12 --vary Res=0,0.5,1 -o lp12.png\n"
        "  zqhost plot transfer -m zq-rivu4 Shape=Tanh Level=1 Gain=1 --vary Distortion=0.25,0.5,1 "
        "-o tanh.svg\n"
        "  zqhost plot spectrum -m zq-rivu4 Shape=Tanh Level=1 Gain=1 --freq 5kHz --vary "
        "over=off,x4 -o alias.png");
    plotCommand->fallthrough();
    plotCommand->footer(plotFooter());
    // Declared before "settings", so the first bare word is the kind and the later ones are
    // settings. The check matters to runPlot, which compares with "response" and "transfer" and
    // treats whatever is left as "spectrum".
    plotCommand->add_option("kind", plot.kind, "response, transfer or spectrum")
        ->required()
        ->check(CLI::IsMember({"response", "transfer", "spectrum"}));
    plotCommand->add_option("settings", plot.settings,
                            "PIN=VALUE ... (as for render; Cutoff also in Hz)");
    // Not marked as required, because `plot spectrum -i FILE` works without a module; runPlot
    // makes the check once it knows the kind and the input.
    plotCommand->add_option("-m,--module", plot.module, "the module to measure");
    plotCommand->add_option("-o,--output", plot.output, "output file: .png, .svg or .csv")
        ->required();
    plotCommand->add_option("--vary", plot.vary,
                            "one curve per value: PIN=a,b,c or PIN=FROM..TO:N, N values\n"
                            "rounded to the digits that tell them apart (repeatable)");
    plotCommand->add_option("--in", plot.into,
                            "the pin the test signal drives (default: the first audio input)");
    plotCommand->add_option("--out", plot.outputs,
                            "a pin to read (repeatable; default: the first audio output)");
    plotCommand->add_option("-r,--rate", plot.rate, "sample rate in Hz (default 48000)");
    plotCommand->add_option("--level", plot.level,
                            "test level: impulse 0.1, sweep 0.5, sine 0.5 by default");
    plotCommand->add_flag("--sweep", plot.sweep,
                          "response: an exponential sweep at --level, for nonlinear modes");
    plotCommand->add_flag("--phase", plot.phase,
                          "response: add the phase (right axis), dashed in its gain's colour");
    plotCommand->add_option("--range", plot.range, "transfer: levels FROM..TO (default -1..1)");
    plotCommand->add_option("--points", plot.points, "transfer: number of levels (default 201)");
    plotCommand->add_option("--hold", plot.hold,
                            "transfer: time each level is held (default 20ms)");
    plotCommand->add_option("--freq", plot.freq, "spectrum: the sine's frequency (default 1kHz)");
    plotCommand->add_option("-i,--input", plot.input,
                            "spectrum: of this audio file instead of a module");
    plotCommand->add_option("--fft", plot.fft, "spectrum: FFT size (default 16384)");
    plotCommand->add_option("--ylim", plot.ylim,
                            "the y-axis range LOW..HIGH (default for a response: 90 dB,\n"
                            "more where a curve's passband needs it)");
    plotCommand->add_option("--title", plot.title, "the picture's title");
    plotCommand->add_option("--size", plot.size, "picture size in pixels (default 900x540)");
    plotCommand->add_flag("-q,--quiet", plot.quiet, "no messages but errors");

    ValidateOptions validate;
    auto* validateCommand = app.add_subcommand(
        "validate",
        "check modules against a hostile host: one line per check, then a summary\n"
        "  zqhost validate zq-zuvi.sem\n"
        "  zqhost validate build/release/modules/*.sem --level strict");
    validateCommand->fallthrough();
    validateCommand->footer(R"(Each check runs in a child process with a timeout; a crash or hang is
reported with the signal, the step and the seed, and the run goes on.
The checks fork and interpose the C library: validate runs on Linux only.
Replay a failure with its seed: --seed N --only CHECK.
Exit codes: 0 every check that ran passed, 20 a check failed; the others as
for every command (zqhost --help).)");
    // Not marked as required, so that `zqhost validate --list` parses without naming a module.
    validateCommand->add_option("modules", validate.modules, "MODULE.sem ...");
    validateCommand->add_flag("--json", validate.json, "print JSON for tools");
    validateCommand->add_option("--level", validate.level,
                                "quick (default) or strict (adds long and timing checks)");
    // One value per option (repeat it, or separate names by commas), so the
    // module files that follow are not taken for check names.
    validateCommand
        ->add_option("--only", validate.only, "run only these checks (names, comma-separated)")
        ->allow_extra_args(false)
        ->delimiter(',');
    // Follows the same one-value rule as --only: `--skip a,b x.sem` gives two check names and
    // leaves x.sem as a module.
    validateCommand->add_option("--skip", validate.skip, "skip these checks")
        ->allow_extra_args(false)
        ->delimiter(',');
    validateCommand->add_option("--seed", validate.seed,
                                "seed of the random parts (default: a fresh one)");
    validateCommand->add_option("--timeout", validate.timeout,
                                "seconds per check (default 60, strict 300)");
    validateCommand->add_flag("--exact-subnormals", validate.exactSubnormals,
                              "call modules without flush-to-zero / denormals-are-zero");
    validateCommand->add_flag("--list", validate.list, "list the checks and exit");

    // `words` holds pointers into the strings of `args`, so `args` has to stay alive and unchanged
    // until parsing is over. Adding or removing an element after the pointers are taken could
    // leave them dangling.
    std::vector<std::string> args = inputsSpelledOut(argc, argv);
    std::vector<char*> words;
    for (std::string& a : args) words.push_back(a.data());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests arrive as exceptions although they are no errors. app.exit
        // prints the text and returns 0. These handlers must stand before the one for ParseError,
        // which is their base class and would turn --help into a failure.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ConversionError& e) {
        // A value of the wrong type, such as `-r abc`, gets EXIT_VALUE. ConversionError also
        // derives from ParseError, so this handler has to come before the general one.
        return fail(std::string(e.what()) + "; see zqhost --help", EXIT_VALUE);
    } catch (const CLI::ParseError& e) {
        // Takes what is left of the parser's complaints: unknown options, a missing command or
        // required option, and values refused by a check.
        return fail(std::string(e.what()) + "; see zqhost --help", EXIT_USAGE);
    }

    // The copies have to wait until here, because moduleDir is filled by app.parse. The structs of
    // commands that were not chosen get it too, which costs nothing.
    info.moduleDir = moduleDir;
    render.moduleDir = moduleDir;
    plot.moduleDir = moduleDir;
    validate.moduleDir = moduleDir;
    try {
        // parsed() is true for the command named on the command line. The value a run function
        // returns becomes the exit code of the process.
        if (infoCommand->parsed()) return runInfo(info);
        if (plotCommand->parsed()) return runPlot(plot);
        if (validateCommand->parsed()) return runValidate(validate);
        return runRender(render);
    } catch (const Failure& f) {
        // A Failure is an expected error whose message is written for the user, and it brings its
        // own exit code.
        return fail(f.what(), f.code());
    } catch (const std::exception& e) {
        // Other standard exceptions are marked as an internal fault and get a code of their own,
        // so that scripts can tell them from a mistake in the input.
        return fail(std::string("internal fault: ") + e.what(), EXIT_INTERNAL);
    }
}
