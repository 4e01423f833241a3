// zq.lv2 checked with Debian's own LV2 tools, which nobody on this project
// wrote: sord_validate against the system's LV2 specifications, lv2ls,
// lv2info, and lv2apply / lv2file renders compared bit for bit with zqhost
// render of the same settings.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "metadata.h"

namespace {

namespace fs = std::filesystem;
using zq::lv2::PluginMeta;
using zq::lv2::Role;
using zq::lv2::Variant;

// What a finished shell command left behind. A command that could not be started keeps all the
// defaults, so it shows as code -1 with no output.
struct Outcome {
    // Stays -1 unless the process exits by itself. Real exit statuses run from 0 to 255, so -1 can
    // never pass for success.
    int code = -1;
    bool signalled = false;
    std::string output;  // stdout and stderr
};

// Blocks until the command has closed its output and ended. The text goes through the shell, which
// is why callers can put variable assignments in front of it and must quote special characters.
Outcome run(const std::string& command) {
    Outcome o;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return o;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) o.output.append(chunk, n);
    // Comes after reading to end of file: a child with much to say would otherwise find its pipe
    // closed while still writing.
    const int status = pclose(pipe);
    o.signalled = WIFSIGNALED(status);
    // The exit status means something only after a normal exit, so death by a signal is reported
    // as -1 and told apart by the flag above.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// A command of the LV2 tools, finding the built bundle.
std::string lv2(const std::string& tool) {
    // The assignments stand before the tool's name, so they hold for that one command. LV2_PATH
    // takes the directory that contains bundles, not a bundle itself.
    return std::string(ZQ_LV2_TOOL_ENV) + " LV2_PATH=" + ZQ_LV2_DIR + " " + tool;
}

// A file that cannot be opened gives 0 channels and no samples. Two such results compare equal, so
// a caller has to check for emptiness as well.
struct Audio {
    int channels = 0, rate = 0;
    std::vector<float> samples;  // interleaved
};

Audio readAudio(const fs::path& file) {
    // libsndfile wants the format field zeroed before it opens a file for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    Audio a;
    if (f == nullptr) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    // A frame holds one sample per channel: 14400 stereo frames need 28800 floats. The read below
    // counts in frames, so a buffer of only that many floats would overflow.
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// A float WAV of `channels` test signals: a saw at 110 Hz and a sine at
// 220 Hz, both starting away from 0, at 48 kHz.
void writeInput(const fs::path& file, int channels) {
    // 14400 frames at 48 kHz last 0.3 s, which is 33 periods of the saw and 66 of the sine.
    constexpr int rate = 48000, frames = 14400;
    std::vector<float> samples;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(n) / rate;
            // At n = 0 fmod gives 0.3, so the saw starts at 2 * 0.3 - 1 = -0.4 and is stored as
            // -0.24 after the factor 0.6.
            const double saw = 2.0 * std::fmod(t * 110.0 + 0.3, 1.0) - 1.0;
            // The inner loop runs over channels, which yields the interleaved order the writer
            // expects. The two channels carry different signals, so a render that swaps them
            // cannot match.
            samples.push_back(static_cast<float>(
                c == 0 ? 0.6 * saw : 0.5 * std::sin(2 * M_PI * 220.0 * t + 1.0)));
        }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
}

// Throws on an unknown slug, so a misspelt one in a render case fails the test instead of picking
// another module.
const PluginMeta& moduleMeta(const std::string& slug) {
    for (const PluginMeta& m : zq::lv2::plugins())
        if (slug == m.slug) return m;
    throw std::invalid_argument("no module " + slug);
}

// Adds each comparison as 0 or 1. Outputs have a role of their own and are not counted.
int inputChannels(const PluginMeta& m) {
    int n = 0;
    for (const auto& p : m.ports) n += p.role == Role::Audio;
    return n;
}

// All tests of the suite share one directory with the two input files, written once before the
// first test. The render helper reuses its two output names there for each case, so cases must run
// one after another.
class Lv2Tools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("zq-lv2-tools-" + std::to_string(getpid()));
        fs::create_directories(dir);
        writeInput(dir / "in1.wav", 1);
        writeInput(dir / "in2.wav", 2);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    static fs::path dir;
};
fs::path Lv2Tools::dir;

// One render setting: the LV2 port symbol and the value text, given alike to
// both programs (zqhost addresses the pin by its number: "#1=0.6").
using Settings = std::vector<std::pair<std::string, std::string>>;

// Turns symbols into pin numbers: a port on pin 4 with value 0.6 adds '#4=0.6' after a space. The
// single quotes matter, since the shell would take a word that starts with # as the start of a
// comment.
std::string zqhostSettings(const PluginMeta& m, const Settings& settings) {
    std::string out;
    for (const auto& [symbol, value] : settings)
        for (const auto& p : m.ports)
            if (symbol == p.symbol) out += " '#" + std::to_string(p.pin) + "=" + value + "'";
    return out;
}

// Renders `settings` through zqhost and through `tool` and compares every
// sample's bits.
// `block` is the block size the LV2 host announces as its maximum (zqhost -B).
void expectSameAsZqhost(const fs::path& dir, const std::string& slug, const Settings& settings,
                        const std::string& tool, const std::string& label,
                        const std::string& block = "1024") {
    const PluginMeta& m = moduleMeta(slug);
    const fs::path input = dir / (inputChannels(m) == 2 ? "in2.wav" : "in1.wav");
    const fs::path reference = dir / "reference.wav", rendered = dir / "rendered.wav";
    // Old results go first. A program that exits with 0 but writes nothing would otherwise be
    // judged by the previous case's file.
    fs::remove(reference);
    fs::remove(rendered);

    const Outcome zq = run(std::string(ZQHOST) + " render -q -m " + ZQ_LV2_BUNDLE + "/" + m.file +
                           " -i " + input.string() + " -B " + block + zqhostSettings(m, settings) +
                           " -o " + reference.string());
    // A failed ASSERT leaves this helper only, so the loops that call it go on to their next case.
    ASSERT_EQ(zq.code, 0) << zq.output;

    std::string command;
    const std::string uri = zq::lv2::pluginUri(m, Variant::Control);
    // The two tools spell a setting differently: lv2apply takes symbol and value as separate
    // words, lv2file joins them with a colon.
    if (tool == "lv2apply") {
        command = "lv2apply -i " + input.string() + " -o " + rendered.string();
        for (const auto& [symbol, value] : settings) command += " -c " + symbol + " " + value;
    } else {
        // The tool string may bring options of its own, such as a block size, so it is placed
        // whole before the files.
        command = tool + " -i " + input.string() + " -o " + rendered.string();
        for (const auto& [symbol, value] : settings) command += " -p " + symbol + ":" + value;
    }
    const Outcome lv = run(lv2(command + " " + uri));
    ASSERT_EQ(lv.code, 0) << lv.output;

    const Audio want = readAudio(reference), got = readAudio(rendered);
    ASSERT_EQ(got.channels, want.channels) << label;
    // Equal sizes are established before the loop indexes both vectors with one counter.
    ASSERT_EQ(got.samples.size(), want.samples.size()) << label;
    // Without this, two unreadable files would pass as identical.
    ASSERT_FALSE(want.samples.empty());
    bool silent = true;
    for (size_t i = 0; i < want.samples.size(); ++i) {
        silent = silent && want.samples[i] == 0.0f;
        // Compares bits because == would accept -0.0 for 0.0 and reject a NaN that both renders
        // share. The message splits the interleaved index: with 2 channels, index 5 is sample 2,
        // channel 1.
        ASSERT_EQ(std::bit_cast<uint32_t>(got.samples[i]), std::bit_cast<uint32_t>(want.samples[i]))
            << label << ": first difference at sample " << i / static_cast<size_t>(want.channels)
            << " channel " << i % static_cast<size_t>(want.channels) << ": " << got.samples[i]
            << " against zqhost's " << want.samples[i];
    }
    // The label decides here: a case may render pure zeros only if its label contains "silent".
    // "mixer off" does not, so that case has to give sound.
    if (label.find("silent") == std::string::npos) {
        EXPECT_FALSE(silent) << label << ": a silent render proves little";
    }
}

TEST_F(Lv2Tools, SordValidateFindsNoErrorAgainstTheSystemSpecifications) {
    std::string files;
    for (const auto& e : fs::recursive_directory_iterator("/usr/lib/lv2"))
        if (e.path().extension() == ".ttl") files += " " + e.path().string();
    // Tested before the bundle's own files are added, as those would make the list non-empty even
    // with no specification found.
    ASSERT_FALSE(files.empty()) << "no LV2 specifications in /usr/lib/lv2 (install lv2-dev)";
    for (const auto& e : fs::directory_iterator(ZQ_LV2_BUNDLE))
        if (e.path().extension() == ".ttl") files += " " + e.path().string();
    const Outcome o = run("sord_validate" + files);
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_NE(o.output.find("Found 0 errors"), std::string::npos) << o.output;
}

// Each port of both plug-ins carries the catalog's line on what the pin does
// as its rdfs:comment, right after its name.
TEST_F(Lv2Tools, EveryPortSaysWhatItDoes) {
    for (const PluginMeta& m : zq::lv2::plugins()) {
        // A file that cannot be read leaves the text empty, and the counts below then fail at 0.
        std::ifstream in(fs::path(ZQ_LV2_BUNDLE) / (std::string(m.slug) + ".ttl"));
        const std::string ttl((std::istreambuf_iterator<char>(in)), {});
        for (const auto& port : m.ports) {
            // Matched as plain text, including the line breaks and the eight spaces of
            // indentation, so a change in how the Turtle is laid out has to be made here too.
            const std::string expected = std::string("lv2:symbol \"") + port.symbol +
                                         "\" ;\n        lv2:name \"" + port.name +
                                         "\" ;\n        rdfs:comment \"" + port.about + "\"";
            size_t count = 0;
            for (size_t at = ttl.find(expected); at != std::string::npos;
                 at = ttl.find(expected, at + 1))
                ++count;
            // Two hits, one for the Control variant and one for the Cv variant, which are
            // described in the same file.
            EXPECT_EQ(count, 2u) << m.slug << " " << port.symbol << ": " << port.about;
        }
    }
}

TEST_F(Lv2Tools, Lv2lsListsTenPlugins) {
    const Outcome o = run(lv2("lv2ls"));
    ASSERT_EQ(o.code, 0) << o.output;
    std::set<std::string> listed, expected;
    size_t at = 0;
    // Cuts the output at each newline; text after the last newline is not taken. As stderr is
    // mixed in, a warning line would count as a listed plug-in and break the comparison.
    for (size_t end; (end = o.output.find('\n', at)) != std::string::npos; at = end + 1)
        listed.insert(o.output.substr(at, end - at));
    for (const PluginMeta& m : zq::lv2::plugins())
        for (Variant v : {Variant::Control, Variant::Cv}) expected.insert(zq::lv2::pluginUri(m, v));
    EXPECT_EQ(listed, expected) << o.output;
    // Five modules in two variants each. The fixed number catches a module that vanishes from the
    // catalog and the bundle alike, which the comparison of sets would not.
    EXPECT_EQ(listed.size(), 10u);
}

// Every port with its symbol, name and type, and every choice of every list
// pin by name, as the module itself describes them.
TEST_F(Lv2Tools, Lv2infoShowsEveryPortAndEveryChoice) {
    for (const PluginMeta& m : zq::lv2::plugins()) {
        const auto library = zq::host::Library::load(fs::path(ZQ_LV2_BUNDLE) / m.file);
        for (Variant v : {Variant::Control, Variant::Cv}) {
            const Outcome o = run(lv2("lv2info " + zq::lv2::pluginUri(m, v)));
            ASSERT_EQ(o.code, 0) << o.output;
            for (const auto& pin : library->pins()) {
                // Indexes the catalog's ports by pin number, so their order there must follow the
                // module's pins.
                const auto& port = m.ports[static_cast<size_t>(pin.index)];
                // The colon keeps port 1 from matching port 10.
                const size_t at = o.output.find("\tPort " + std::to_string(pin.index) + ":");
                ASSERT_NE(at, std::string::npos) << m.slug << " port " << pin.index;
                // The text from this port's heading to the next one. For the last port find
                // returns npos, and substr cuts the huge length down to the end of the output.
                const std::string block =
                    o.output.substr(at, o.output.find("\tPort ", at + 1) - at);
                // The closing newline makes this an exact match; without it "mul" would also be
                // found in "mul_l".
                EXPECT_NE(block.find("Symbol:      " + std::string(port.symbol) + "\n"),
                          std::string::npos)
                    << block;
                EXPECT_NE(block.find("Name:        " + pin.name + "\n"), std::string::npos)
                    << block;
                // Only Control pins change with the variant, becoming CV ports in Cv. Lists are
                // control ports in both, and audio inputs and outputs are audio ports.
                const char* type = port.role == Role::Control && v == Variant::Cv ? "#CVPort"
                                   : port.role == Role::Control || port.role == Role::List
                                       ? "#ControlPort"
                                       : "#AudioPort";
                EXPECT_NE(block.find(type), std::string::npos) << block;
                for (const auto& choice : pin.choices)
                    EXPECT_NE(
                        block.find(std::to_string(choice.value) + " = \"" + choice.name + "\""),
                        std::string::npos)
                        << m.slug << " " << pin.name << " choice " << choice.name;
                if (pin.isList()) {
                    EXPECT_NE(block.find("#enumeration"), std::string::npos) << block;
                }
            }
        }
    }
}

TEST_F(Lv2Tools, AMissingModuleGivesAClearMessageAndNoCrash) {
    // The copy keeps the bundle's name because the last check looks for it in the message, and its
    // parent directory serves as LV2_PATH.
    const fs::path copy = dir / "lv2" / "zq.lv2";
    fs::create_directories(copy.parent_path());
    fs::copy(ZQ_LV2_BUNDLE, copy,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Only the module goes; the data files that describe the plug-in stay in the copy.
    fs::remove(copy / "zq-zuvi.sem");
    const Outcome o =
        run(std::string(ZQ_LV2_TOOL_ENV) + " LV2_PATH=" + copy.parent_path().string() +
            " lv2apply -i " + (dir / "in1.wav").string() + " -o " + (dir / "never.wav").string() +
            " " + zq::lv2::pluginUri(moduleMeta("zq-zuvi"), Variant::Control));
    // Checked apart from the exit code, since a crash gives -1 and would satisfy the "not 0"
    // below.
    EXPECT_FALSE(o.signalled) << o.output;
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.output.find("zq-zuvi.sem"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("zq.lv2"), std::string::npos) << o.output;
}

// The label is more than a name: "silent" in it permits a render of zeros, and the lv2file test
// picks filter modes by its text.
struct RenderCase {
    std::string slug;
    Settings settings;
    std::string label;
};

std::vector<RenderCase> renderCases() {
    std::vector<RenderCase> cases;
    // The modes are read from the module itself, so a mode added there is rendered without a
    // change here.
    const auto filter = zq::host::Library::load(fs::path(ZQ_LV2_BUNDLE) / "zq-lpf-over.sem");
    for (const auto& choice : filter->pins()[4].choices)
        cases.push_back({"zq-lpf-over",
                         {{"mode", std::to_string(choice.value)},
                          {"cutoff", "0.6"},
                          {"res", "0.3"},
                          {"svf_poles", "0.4"}},
                         "filter mode " + choice.name});
    // With no settings given, each program applies its own defaults, so this also compares those.
    cases.push_back({"zq-lpf-over", {}, "filter at its defaults"});
    // 4 shapes by 3 settings of "over" make 12 cases. Level is set to 1 because its default of 0
    // would silence them.
    for (int shape = 0; shape < 4; ++shape)
        for (int over = 0; over < 3; ++over)
            cases.push_back(
                {"zq-rivu4",
                 {{"shape", std::to_string(shape)},
                  {"over", std::to_string(over)},
                  {"distortion", "0.8"},
                  {"level", "1"},
                  {"gain", "0.9"},
                  {"soft", "0.3"},
                  {"boost_in", "0.5"}},
                 "distortion shape " + std::to_string(shape) + " over " + std::to_string(over)});
    cases.push_back({"zq-rivu4", {}, "distortion at its defaults (silent: Level 0)"});
    cases.push_back({"zq-ring", {}, "ring at its defaults"});
    cases.push_back({"zq-ring", {{"level", "0.4"}, {"eq", "0.2"}}, "ring with level and tone"});
    cases.push_back({"zq-ring", {{"on_b", "0"}}, "ring switched off (silent)"});
    cases.push_back({"zq-rivid",
                     {{"level", "0.8"}, {"pan", "0.3"}, {"mul_l", "1"}, {"mul_r", "0.5"}},
                     "panner mono"});
    cases.push_back(
        {"zq-rivid",
         {{"level", "0.8"}, {"pan", "0.7"}, {"mul_l", "0.9"}, {"mul_r", "1"}, {"stereo", "1"}},
         "panner stereo"});
    cases.push_back({"zq-rivid", {}, "panner at its defaults (silent: Level 0)"});
    cases.push_back({"zq-zuvi", {}, "mixer at its defaults"});
    cases.push_back({"zq-zuvi", {{"mix", "0.25"}, {"mul", "-0.7"}}, "mixer blend"});
    cases.push_back({"zq-zuvi", {{"on", "0"}}, "mixer off"});
    return cases;
}

TEST_F(Lv2Tools, Lv2applyRendersBitIdenticalToZqhost) {
    for (const RenderCase& c : renderCases()) {
        // Adds the label to failures whose own message lacks it, such as a tool's non-zero exit.
        SCOPED_TRACE(c.label);
        expectSameAsZqhost(dir, c.slug, c.settings, "lv2apply", c.label);
    }
}

// lv2file runs in blocks of its own size and announces that size as the
// maximum block, which becomes the module's block (zqhost -B). It clips its
// output unless told not to.
TEST_F(Lv2Tools, Lv2fileWithOtherBlockSizesRendersBitIdenticalToZqhost) {
    // The input's 14400 frames make 56 blocks of 256 with 64 frames left over, exactly 144 blocks
    // of 100, or 3 blocks of 4096 with 2112 left over.
    for (const char* block : {"256", "100", "4096"})
        for (const RenderCase& c : renderCases()) {
            // Of the filter modes, only those with LP12 or Vcs3 in their names run again at each
            // size. Other cases, including the filter at its defaults, are all kept.
            if (c.label.find("filter mode") != std::string::npos &&
                c.label.find("LP12") == std::string::npos &&
                c.label.find("Vcs3") == std::string::npos)
                continue;
            SCOPED_TRACE(c.label + " in blocks of " + block);
            // The block size goes in twice, in lv2file's options and as zqhost's -B; the two must
            // agree for the renders to be comparable.
            expectSameAsZqhost(dir, c.slug, c.settings,
                               std::string("lv2file --ignore-clipping -b ") + block, c.label,
                               block);
        }
}

TEST_F(Lv2Tools, Lv2benchRunsEveryPlugin) {
    for (const PluginMeta& m : zq::lv2::plugins())
        for (Variant v : {Variant::Control, Variant::Cv}) {
            const Outcome o = run(lv2("lv2bench -b 256 -n 48000 " + zq::lv2::pluginUri(m, v)));
            EXPECT_EQ(o.code, 0) << o.output;
            // The URI must appear in the output too, so an exit with 0 that reports nothing on
            // this plug-in does not pass.
            EXPECT_NE(o.output.find(zq::lv2::pluginUri(m, v)), std::string::npos) << o.output;
        }
}

}  // namespace
