// zqhost run as a program: rendered files checked sample by sample, and each
// class of failure with its exit code, its message and no file left behind.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog.h"
#include "mixer_blend.h"
#include "stop_signal.h"
#include "zqhost_dir.h"

namespace {

namespace fs = std::filesystem;
using zq::test::mixed;

using zq::test::Outcome;
using zq::test::slurp;

struct Audio {
    int channels = 0, rate = 0, format = 0;
    std::vector<float> samples;  // interleaved
};

Audio readAudio(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file;
    Audio a;
    if (f == nullptr) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

void writeAudio(const fs::path& file, int channels, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, samples.data(),
                    static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

// A float WAV written byte by byte, so its header may say what a library
// would refuse to write: `rate` as given, `frames` one-channel samples of 0.1.
void writeRawWav(const fs::path& file, uint32_t rate, uint32_t frames) {
    std::ofstream out(file, std::ios::binary);
    const auto word = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const uint32_t data = frames * 4;
    out << "RIFF";
    word(36 + data, 4);
    out << "WAVEfmt ";
    word(16, 4);
    word(3, 2);  // IEEE float
    word(1, 2);  // one channel
    word(rate, 4);
    word(rate * 4, 4);
    word(4, 2);
    word(32, 2);
    out << "data";
    word(data, 4);
    const float sample = 0.1f;
    uint32_t bits = 0;
    std::memcpy(&bits, &sample, 4);
    for (uint32_t n = 0; n < frames; ++n) word(bits, 4);
}

// A FLAC of 100 one-channel frames whose header claims 2^36 - 1 frames: the
// 36-bit total in STREAMINFO (bits 4 .. 39 from byte 21) set to all ones.
void writeClaimingFlac(const fs::path& file) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 48000;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const std::vector<float> samples(100, 0.25f);
    sf_writef_float(f, samples.data(), 100);
    sf_close(f);
    std::string bytes = slurp(file);
    ASSERT_EQ(bytes.rfind("fLaC", 0), 0u);
    bytes[21] = static_cast<char>(bytes[21] | 0x0f);
    for (size_t i = 22; i < 26; ++i) bytes[i] = static_cast<char>(0xff);
    std::ofstream(file, std::ios::binary) << bytes;
}

class Zqhost : public zq::test::ZqhostDirTest {
protected:
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
};

TEST_F(Zqhost, RendersTheMixerWithPinsSetByName) {
    // A 375 Hz square at 48 kHz: 64 samples at +0.5, 64 at -0.5. "Mul to in"
    // steps 2, -1, 0.5 every 100 samples; Mix 0.25 (2.5 V).
    const Outcome r =
        run("render -m zq-zuvi.sem In=square:375,amp=0.5 Mix=2.5V "
            "'Mul to in=steps:2/-1/0.5,every=100smp' -d 1000smp -B 96 -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("wrote out.wav"), std::string::npos) << r.err;
    const Audio a = readAudio(dir / "out.wav");
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(a.samples.size(), 1000u);
    const float steps[] = {2.0f, -1.0f, 0.5f};
    for (size_t n = 0; n < 1000; ++n) {
        const float x = (n % 128) < 64 ? 0.5f : -0.5f;
        ASSERT_EQ(a.samples[n], mixed(x, 0.25f, steps[(n / 100) % 3])) << "sample " << n;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.wav"});
}

TEST_F(Zqhost, FeedsInputFileChannelsAndWritesIntegerFormatsClipped) {
    std::vector<float> stereo;
    for (int n = 0; n < 500; ++n) {
        stereo.push_back(static_cast<float>(n) / 250.0f - 1.0f);  // left: -1 .. 1
        stereo.push_back(n % 2 == 0 ? 0.25f : -0.25f);            // right
    }
    writeAudio(dir / "in.wav", 2, 44100, stereo);

    // Rate and length come from the file. "Mul to in" = 3 x, Mix 0.5: out = 3 x.
    Outcome r = run("render -m zq-zuvi In=in:1 Mix=0.5 'Mul to in=3' -i in.wav -b 16 -o left.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
    Audio a = readAudio(dir / "left.wav");
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(a.samples.size(), 500u);
    for (size_t n = 0; n < 500; ++n) {
        const float want = std::clamp(mixed(stereo[2 * n], 0.5f, 3.0f), -1.0f, 1.0f);
        ASSERT_NEAR(a.samples[n], want, 1.0 / 32768) << "sample " << n;  // never wrapped
    }

    r = run("render -m zq-zuvi In=in:2 -i in.wav -b 24 -o right.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    a = readAudio(dir / "right.wav");
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    for (size_t n = 0; n < 500; ++n) ASSERT_EQ(a.samples[n], stereo[2 * n + 1]) << "sample " << n;
}

TEST_F(Zqhost, PatchChainsTwoMixersAndTheTailSilencesTestAudio) {
    write("chain.json", R"(
        // comments are allowed
        {
          "rate": 8000,
          "modules": [
            {"name": "second", "module": "zq-zuvi.sem",
             "pins": {"In": "first.Out", "Mix": 0.5, "Mul to in": -2}},
            {"name": "first", "module": "zq-zuvi",
             "pins": {"In": {"signal": "saw", "freq": 1000, "amp": 0.5},  /* 8 samples a cycle */
                      "Mix": -0.5}}
          ],
          "output": ["first.Out", "second.Out"]
        })");
    const Outcome r = run("render chain.json -d 400smp --tail 100smp -B 64 -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const Audio a = readAudio(dir / "out.wav");
    ASSERT_EQ(a.channels, 2);
    EXPECT_EQ(a.rate, 8000);
    ASSERT_EQ(a.samples.size(), 1000u);
    for (size_t n = 0; n < 500; ++n) {
        // The saw rises from -amp in eighths of a cycle: (2 (n mod 8)/8 - 1) amp.
        const float saw = n < 400 ? (static_cast<float>(n % 8) / 4.0f - 1.0f) * 0.5f : 0.0f;
        ASSERT_EQ(a.samples[2 * n], saw) << "first, sample " << n;
        ASSERT_EQ(a.samples[2 * n + 1], mixed(saw, 0.5f, -2.0f)) << "second, sample " << n;
    }
}

TEST_F(Zqhost, BlockSizeDoesNotChangeTheFile) {
    // Everything holds between 50 ms and the steps of Mix, so the mixer
    // sleeps there, after a block's worth of samples: the held output must
    // be what it would have computed.
    const std::string patch =
        "render -m zq-zuvi 'In=env:0:0/20ms:0.8/50ms:0.3' "
        "Mix=steps:-0.5/0.5/0.1,every=40ms 'Mul to in=env:0:1/30ms:-1' -d 0.15 ";
    ASSERT_EQ(run(patch + "-B 1024 -o a.wav").code, 0);
    ASSERT_EQ(run(patch + "-B 1 -o b.wav").code, 0);
    ASSERT_EQ(run(patch + "-B 100 -o c.wav").code, 0);
    const auto reference = readAudio(dir / "a.wav").samples;
    ASSERT_EQ(reference.size(), 7200u);
    EXPECT_EQ(readAudio(dir / "b.wav").samples, reference);
    EXPECT_EQ(readAudio(dir / "c.wav").samples, reference);
}

// A float file must not carry the time it was written (as a PEAK chunk
// would), so a render can be compared with an earlier one byte for byte.
TEST_F(Zqhost, TheSameRenderGivesTheSameFileLater) {
    const std::string render = "render -m zq-zuvi In=sine:220 -d 0.05 -q ";
    ASSERT_EQ(run(render + "-o a.wav").code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(run(render + "-o b.wav").code, 0);
    EXPECT_EQ(slurp(dir / "a.wav"), slurp(dir / "b.wav"));
}

TEST_F(Zqhost, InfoDescribesTheModule) {
    Outcome r = run("info zq-zuvi.sem");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ZQ ZuvI"), std::string::npos);
    EXPECT_NE(r.out.find("Mul to in"), std::string::npos);

    r = run("info zq-zuvi.sem --json");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["name"], "ZQ ZuvI");
    ASSERT_EQ(j["pins"].size(), 5u);
    EXPECT_EQ(j["pins"][1]["name"], "Mix");
    EXPECT_EQ(j["pins"][1]["default"], "-5");
    EXPECT_EQ(j["pins"][1]["defaultValue"], -0.5);
    EXPECT_EQ(j["pins"][3]["direction"], "out");
    EXPECT_EQ(j["pins"][4]["choices"][1]["name"], "on");
    EXPECT_EQ(j["pins"][4]["choices"][1]["value"], 1);
}

// Every pin of every module is explained in one line, in the table and in
// JSON, with the catalog's text; the pins whose defaults silence a module
// say so (a render at the defaults of the distortion or the panner is
// silent).
TEST_F(Zqhost, InfoExplainsEveryPinInOneLine) {
    struct Said {
        const char* module;
        const char* pin;
        const char* words;
    };
    const Said said[] = {
        {"zq-rivu4", "Level", "0 (default) is silent"},
        {"zq-rivu4", "Gain", "0 (default) is silent"},
        {"zq-rivu4", "Limiter", "no effect"},
        {"zq-rivid", "Level", "0 (default) is silent"},
        {"zq-rivid", "Mul L", "silent until"},
        {"zq-rivid", "Mul R", "silent until"},
        {"zq-ring", "On A", "off silences"},
        {"zq-zuvi", "On", "does not mute"},
        {"zq-lpf-over", "Res", "self-oscillate"},
    };
    for (const auto& plugin : zq::catalog::plugins()) {
        SCOPED_TRACE(plugin.slug);
        const Outcome text = run(std::string("info ") + plugin.slug);
        ASSERT_EQ(text.code, 0) << text.err;
        const Outcome json = run(std::string("info --json ") + plugin.slug);
        ASSERT_EQ(json.code, 0) << json.err;
        const auto pins = nlohmann::json::parse(json.out)["pins"];
        ASSERT_EQ(pins.size(), plugin.ports.size());
        for (const auto& port : plugin.ports) {
            const std::string about = port.about;
            EXPECT_FALSE(about.empty()) << port.name;
            EXPECT_EQ(about.find('\n'), std::string::npos) << port.name;
            EXPECT_EQ(pins[static_cast<size_t>(port.pin)]["about"], about) << port.name;
            // "  <index>  <name>  <about>", the columns padded with spaces.
            const std::regex row(
                "\n +" + std::to_string(port.pin) + " +" + port.name + " +" +
                std::regex_replace(about, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n");
            EXPECT_TRUE(std::regex_search(text.out.substr(text.out.find("What each pin")), row))
                << port.name << "\n"
                << text.out;
        }
        for (const Said& s : said) {
            if (plugin.slug != std::string(s.module)) continue;
            bool found = false;
            for (const auto& pin : pins)
                if (pin["name"] == s.pin) {
                    found = true;
                    EXPECT_NE(pin["about"].get<std::string>().find(s.words), std::string::npos)
                        << s.pin << ": " << pin["about"];
                }
            EXPECT_TRUE(found) << s.pin;
        }
    }
}

// Modules run with flush-to-zero and denormals-are-zero unless asked for
// exact subnormals. The mixer passes "In" through (Mix 0.5, Mul to in 1:
// out = x + (x - x) * 1), so a subnormal input comes out as itself exactly,
// or as 0 when subnormals count as 0.
TEST_F(Zqhost, SubnormalsAreFlushedUnlessExactOnesAreAsked) {
    const float tiny = 1e-39f;
    ASSERT_TRUE(std::fpclassify(tiny) == FP_SUBNORMAL);
    const struct {
        const char* option;
        float expected;
    } cases[] = {{"", 0.0f}, {"--exact-subnormals", tiny}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const Outcome r =
            run(std::string("render -m zq-zuvi In=1e-39 Mix=0.5 'Mul to in=1' -d 8smp -q ") +
                c.option + " -o out.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const Audio a = readAudio(dir / "out.wav");
        ASSERT_EQ(a.samples.size(), 8u);
        for (const float v : a.samples) EXPECT_EQ(v, c.expected);
    }
}

// Each bad input: one line on stderr with what is wrong, its exit code, and
// no file left in the directory.
struct Bad {
    const char* name;
    const char* args;
    int code;
    std::vector<const char*> says;
};

void PrintTo(const Bad& bad, std::ostream* os) { *os << bad.args; }

class Failures : public Zqhost, public ::testing::WithParamInterface<Bad> {
protected:
    void SetUp() override {
        Zqhost::SetUp();
        std::vector<float> stereo(200, 0.1f);
        writeAudio(dir / "stereo.wav", 2, 44100, stereo);
        writeAudio(dir / "mono.wav", 1, 44100, std::vector<float>(100, 0.1f));
        fs::create_directory(dir / "outdir");
        write("list.json", "[0.5]");
        write("array.json", R"({"Mix": [0.5]})");
        write("typo.json", R"({"Mixx": 0.5})");
        write("comma.json", "{\"Mix\": 0.5,}");
        write("notaudio.wav", "this is text\n");
        write("notamodule.sem", "this is text\n");
        write("broken.json", "{\n  \"modules\": [\n    {\"module\": \"zq-zuvi\",}\n  ]\n}\n");
        write("keys.json", R"({"modules": [{"module": "zq-zuvi"}], "duraton": 2})");
        write("cycle.json", R"({"modules": [
            {"name": "a", "module": "zq-zuvi", "pins": {"In": "b.Out"}},
            {"name": "b", "module": "zq-zuvi", "pins": {"In": "a.Out"}}]})");
        write("wire.json", R"({"modules": [
            {"name": "a", "module": "zq-zuvi", "pins": {"In": "sine:100"}},
            {"name": "b", "module": "zq-zuvi", "pins": {"In": "c.Out"}}]})");
        write("missing.json", R"({"modules": [{"module": "zq-nothing.sem"}]})");
        write("twice.json", R"({"modules": [{"module": "zq-zuvi"}, {"module": "zq-zuvi"}]})");
        write("longjson.json", R"({"duration": 1e309, "modules": [{"module": "zq-zuvi"}]})");
        write("pinjson.json", R"({"modules": [{"module": "zq-zuvi", "pins": {"Mix": -1e309}}]})");
        write("pinfloat.json", R"({"modules": [{"module": "zq-zuvi", "pins": {"Mix": 1e39}}]})");
        write("wide.json", R"({"modules": [{"name": "m", "module": "zq-zuvi"}],
            "output": ["m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out"]})");
        writeRawWav(dir / "fastrate.wav", 1000000000, 100);
        writeRawWav(dir / "headeronly.wav", 44100, 0);
        writeClaimingFlac(dir / "claims.flac");
    }
};

TEST_P(Failures, ExplainOnOneLineAndLeaveNothing) {
    const Bad& bad = GetParam();
    const auto before = files();
    const std::string args = bad.args;
    const Outcome r = run(args.find(" -o") == std::string::npos ? args + " -o out.wav" : args);
    EXPECT_EQ(r.code, bad.code) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("zqhost: error: ", 0), 0u) << r.err;
    for (const char* part : bad.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(files(), before);
}

const Bad failures[] = {
    {"OutputMissing", "render -m zq-zuvi -o", 2, {"--output"}},
    {"UnknownOption", "render -m zq-zuvi --frobnicate", 2, {"frobnicate"}},
    {"SettingWithoutModule", "render Mix=0.5", 2, {"Mix=0.5", "-m"}},
    {"BitsNotOffered", "render -m zq-zuvi -b 12", 2, {"bits"}},
    {"InputMissing", "render -m zq-zuvi -i nowhere.wav", 3, {"nowhere.wav", "does not exist"}},
    {"InputNotAudio", "render -m zq-zuvi -i notaudio.wav", 3, {"notaudio.wav", "cannot be read"}},
    {"PatchMissing", "render nowhere.json", 3, {"nowhere.json", "does not exist"}},
    // A module of one "In" runs once per channel; the panner takes two.
    {"ChannelsDoNotFitThePins",
     "render -m zq-rivid -i mono.wav",
     4,
     {"1 channel(s)", "\"In L\", \"In R\"", "In L=in:1"}},
    {"ChannelBeyondTheFile",
     "render -m zq-zuvi In=in:3 -i stereo.wav",
     4,
     {"in:3", "in:1 .. in:2"}},
    {"RateDiffersFromTheFile",
     "render -m zq-zuvi In=in:1 -i stereo.wav -r 48000",
     4,
     {"44100", "48000"}},
    {"UnknownPin",
     "render -m zq-zuvi Mixx=0.5",
     5,
     {"\"Mixx\"", "did you mean \"Mix\"?", "\"Mul to in\""}},
    {"UnknownChoice",
     "render -m zq-zuvi On=onn",
     5,
     {"\"onn\"", "did you mean \"on\"?", "off (0), on (1)"}},
    {"ChoiceNumberNotListed", "render -m zq-zuvi On=7", 5, {"no choice 7"}},
    {"SettingAnOutput", "render -m zq-zuvi Out=1", 5, {"\"Out\"", "output"}},
    {"PinNumberOutOfRange", "render -m zq-zuvi '#9=1'", 5, {"#9", "#0 .. #4"}},
    {"NumberDoesNotParse", "render -m zq-zuvi Mix=0.5x", 6, {"Mix", "\"0.5x\"", "not a number"}},
    {"SignalDoesNotParse", "render -m zq-zuvi In=sine:fast", 6, {"sine freq", "\"fast\""}},
    {"UnknownSignal", "render -m zq-zuvi In=sin:440", 6, {"\"sin\"", "did you mean \"sine\"?"}},
    {"UnknownSignalParameter", "render -m zq-zuvi In=sine:440,frq=2", 6, {"\"frq\"", "\"freq\""}},
    {"DurationDoesNotParse", "render -m zq-zuvi -d 2x", 6, {"duration", "\"2x\""}},
    {"RateDoesNotParse", "render -m zq-zuvi -r fast", 6, {"rate"}},
    {"ModuleMissing", "render -m zq-nothing.sem", 7, {"zq-nothing.sem", "not found", "load stage"}},
    {"ModuleNotALibrary", "render -m ./notamodule.sem", 7, {"notamodule.sem", "load stage"}},
    {"ModuleWithoutEntryPoints",
     "render -m " ZQ_FIXTURE_DIR "/no_exports.sem",
     7,
     {"symbol stage"}},
    {"ModuleWithBadRecord", "render -m " ZQ_FIXTURE_DIR "/bad_magic.sem", 7, {"record stage"}},
    {"PatchModuleMissing", "render missing.json", 7, {"zq-nothing.sem", "load stage"}},
    {"PatchNotJson", "render broken.json", 8, {"broken.json", "line 3"}},
    {"PatchUnknownKey", "render keys.json", 8, {"\"duraton\"", "did you mean \"duration\"?"}},
    {"PatchCycle", "render cycle.json", 8, {"cycle", "a -> b -> a"}},
    {"PatchUnknownModule", "render wire.json", 8, {"\"c\"", "modules: \"a\", \"b\""}},
    {"PatchNameTaken", "render twice.json", 8, {"\"zq-zuvi\"", "taken"}},
    {"OutputDirectoryMissing",
     "render -m zq-zuvi -o nowhere/out.wav",
     9,
     {"nowhere", "does not exist"}},
    // Values beyond the float range would become infinities: refused like "inf".
    {"LevelBeyondFloat", "render -m zq-zuvi Mix=1e39", 6, {"Mix", "\"1e39\"", "float"}},
    {"InfiniteLevel", "render -m zq-zuvi Mix=inf", 6, {"Mix", "\"inf\""}},
    {"NegativeLevelBeyondFloat", "render -m zq-zuvi 'Mul to in=-4e38'", 6, {"\"-4e38\"", "float"}},
    {"VoltsBeyondFloat", "render -m zq-zuvi Mix=4e39V", 6, {"\"4e39V\"", "float"}},
    {"SignalLevelBeyondFloat", "render -m zq-zuvi In=sine:440,amp=1e39", 6, {"amp", "float"}},
    {"PatchPinBeyondFloat", "render pinfloat.json", 6, {"Mix", "float"}},
    // JSON numbers beyond double range are no numbers a patch can hold.
    {"PatchNumberBeyondDouble", "render longjson.json", 8, {"longjson.json", "1e309"}},
    {"PatchPinBeyondDouble", "render pinjson.json", 8, {"pinjson.json", "1e309"}},
    {"RenderTooLong", "render -m zq-zuvi -d 99999999999smp", 2, {"578.7 h", "24 h"}},
    {"TailMakesItTooLong", "render -m zq-zuvi -d 86000 --tail 1000", 2, {"24.2 h", "24 h"}},
    // 24 hours at 10 MHz, 8 channels of 32-bit float: 27.6 TB, more than a
    // test machine has free.
    {"OutputBeyondFreeSpace", "render wide.json -r 10000000 -d 86400", 9, {"27.6 TB", "free"}},
    {"InputRateNoAudioHas",
     "render -m zq-zuvi -i fastrate.wav",
     4,
     {"fastrate.wav", "1000000000 Hz"}},
    // The command line is right and the file readable, but it holds nothing
    // to render from: an input problem.
    {"InputHeaderOnly", "render -m zq-zuvi -i headeronly.wav", 3, {"headeronly.wav", "no samples"}},
    // A header that claims far more frames than the file holds: read as far
    // as the samples go, and refused as damaged (not memory for the claim).
    {"InputClaimsMoreThanItHolds",
     "render -m zq-zuvi -i claims.flac",
     3,
     {"claims.flac", "damaged", "read 100 of 68719476735 frames"}},
    // Presets: the file, the key and the fix; a setting that fails leaves no
    // preset either.
    {"PresetMissing", "render -m zq-zuvi --preset nowhere.json", 3, {"nowhere.json", "exist"}},
    {"PresetNotJson", "render -m zq-zuvi --preset comma.json", 8, {"comma.json", "column 13"}},
    {"PresetNotAnObject",
     "render -m zq-zuvi --preset list.json",
     8,
     {"list.json", "a preset is a JSON object", "e.g. {\"Cutoff\": 0.4"}},
    {"PresetIsAPatch",
     "render -m zq-zuvi --preset keys.json",
     8,
     {"keys.json", "\"modules\" belongs to a patch"}},
    {"PresetValueNotAValue",
     "render -m zq-zuvi --preset array.json",
     8,
     {"array.json: Mix", "[0.5]", "write e.g. 0.5"}},
    {"PresetPinUnknown",
     "render -m zq-zuvi --preset typo.json",
     5,
     {"typo.json: Mixx", "did you mean \"Mix\"?"}},
    {"PresetWithAPatch", "render cycle.json --preset typo.json", 2, {"--preset", "-m"}},
    {"SavedPresetOnlyOfGoodSettings",
     "render -m zq-zuvi Mixx=1 --save-preset saved.json",
     5,
     {"\"Mixx\""}},
    {"SavedPresetIntoAMissingDirectory",
     "render -m zq-zuvi Mix=1 --save-preset nowhere/saved.json",
     9,
     {"nowhere", "does not exist"}},
    // Batches: everything about the command is checked before any file.
    {"BatchIntoAFile",
     "render -m zq-zuvi -i stereo.wav -i mono.wav -o out.wav",
     2,
     {"\"out.wav\" names a file", "2 inputs", "-o out/"}},
    {"BatchIntoAMissingDirectory",
     "render -m zq-zuvi -i stereo.wav mono.wav -o nowhere/",
     9,
     {"\"nowhere/\" does not exist", "mkdir"}},
    {"BatchInputsOfOneName",
     "render -m zq-zuvi -i stereo.wav ./outdir/../stereo.wav -o outdir",
     2,
     {"would both be written to \"outdir/stereo.wav\""}},
    {"BatchOverwritingItsInput",
     "render -m zq-zuvi -i stereo.wav -o .",
     2,
     {"would overwrite the input \"stereo.wav\""}},
    {"BatchFromStandardInput", "render -m zq-zuvi -i mono.wav -i - -o outdir/", 2, {"-i -"}},
    {"BatchOfNoJobs", "render -m zq-zuvi -i mono.wav stereo.wav -o outdir/ -j 0", 2, {"-j 0"}},
    {"BatchSavingAPreset",
     "render -m zq-zuvi -i mono.wav stereo.wav -o outdir/ --save-preset saved.json",
     2,
     {"--save-preset"}},
    {"FormatOutsideABatch", "render -m zq-zuvi --format flac", 2, {"--format", "-o out.flac"}},
};

INSTANTIATE_TEST_SUITE_P(Zqhost, Failures, ::testing::ValuesIn(failures),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples that are not finite make the render fail with code 10, but the
// file is complete and kept; the message counts them and names the first.
// "Mul to in" 10 on 3e38 overflows; Mix -0.5 then weighs inf by 0: NaN.
TEST_F(Zqhost, NonFiniteOutputIsReportedAndTheFileKept) {
    const Outcome r = run(
        "render -m zq-zuvi In=steps:0.5/3e38,every=50smp 'Mul to in=10' -d 200smp -q -o out.wav");
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_EQ(r.err.rfind("zqhost: error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    for (const char* part : {"out.wav is complete and kept", "100 of its samples", "frame 50 ",
                             "channel 1 (zq-zuvi.Out)"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    const Audio a = readAudio(dir / "out.wav");
    ASSERT_EQ(a.samples.size(), 200u);
    for (size_t n = 0; n < 200; ++n)
        EXPECT_EQ(std::isfinite(a.samples[n]), (n / 50) % 2 == 0) << "sample " << n;
    EXPECT_EQ(files(), std::vector<std::string>{"out.wav"});
}

// A render stopped by a signal removes its temporary file and exits with
// 128 + the signal's number. The render (one-sample blocks for ten minutes
// of audio) is long enough to be caught while it runs.
TEST_F(Zqhost, StopSignalsRemoveTheTemporaryFile) {
    const zq::test::StopRun run{{ZQHOST, "render", "-m", "zq-zuvi", "In=sine:440", "-d", "600",
                                 "-B", "1", "-q", "-o", "out.wav"},
                                dir,
                                ".out.wav.",
                                std::chrono::milliseconds(50),
                                ""};
    for (const zq::test::StopSignal& c : zq::test::STOP_SIGNALS) {
        SCOPED_TRACE(c.says);
        int code = -1;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(zq::test::stopBySignal(run, c.signal, code, err));
        EXPECT_EQ(code, c.code);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
}

TEST_F(Zqhost, TwoPinsOfOneNameAreReachedByNumber) {
    if (!fs::exists(ZQ_MODULE_DIR "/zq-ring.sem"))
        GTEST_SKIP() << "the ring modulator is not built";
    Outcome r = run("render -m zq-ring In=sine:100 -o out.wav");
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("In#0 or In#1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    r = run("render -m zq-ring In#0=sine:100 'In#1=sine:150' -d 0.05 -o out.wav");
    EXPECT_EQ(r.code, 0) << r.err;
}

// Every example patch renders (briefly) once the modules it names are built.
TEST_F(Zqhost, EveryExampleRenders) {
    for (const auto& e : fs::directory_iterator(ZQ_EXAMPLES_DIR)) {
        if (e.path().extension() != ".json") continue;
        SCOPED_TRACE(e.path().filename().string());
        const Outcome r =
            run("render '" + e.path().string() + "' -d 0.1 --tail 0.02 -q -o out.wav");
        if (r.code == 7 && r.err.find("not found") != std::string::npos) continue;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_GT(readAudio(dir / "out.wav").samples.size(), 0u);
    }
}

// What a render that succeeds (or fails only under --strict) says beside its
// file: one table per item, each case a command, its exit code, fragments
// its stderr must hold and fragments it must not.
struct Said {
    const char* name;
    const char* args;
    int code;
    std::vector<const char*> says;
    std::vector<const char*> saysNot = {};
};

void PrintTo(const Said& said, std::ostream* os) { *os << said.args; }

class Says : public Zqhost, public ::testing::WithParamInterface<Said> {
protected:
    void SetUp() override {
        Zqhost::SetUp();
        std::vector<float> six(6 * 4800, 0.1f);
        writeAudio(dir / "six.wav", 6, 48000, six);
        std::vector<float> mono(24000, 0.25f);
        writeAudio(dir / "half.wav", 1, 48000, mono);
        write("wide.json", R"({"modules": [{"name": "m", "module": "zq-zuvi"}],
            "output": ["m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out", "m.Out"]})");
    }
    void check(const Said& said);
};

void Says::check(const Said& said) {
    const std::string args = said.args;
    for (const char* module : {"zq-rivu4", "zq-rivid", "zq-lpf-over", "zq-ring"})
        if (args.find(module) != std::string::npos &&
            !fs::exists(fs::path(ZQ_MODULE_DIR) / (std::string(module) + ".sem")))
            GTEST_SKIP() << module << " is not built";
    const Outcome r = run(args.find(" -o") == std::string::npos ? args + " -o out.wav" : args);
    EXPECT_EQ(r.code, said.code) << r.err;
    for (const char* part : said.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    for (const char* part : said.saysNot) EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
    // Every warning is one line of its own.
    for (size_t at = r.err.find("zqhost: warning: "); at != std::string::npos;
         at = r.err.find("zqhost: warning: ", at + 1))
        EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
}

TEST_P(Says, WhatItShould) { check(GetParam()); }

// Item: surprises are warned of; the exit code changes only with --strict,
// which leaves no file.
const Said warnings[] = {
    {"SilentDistortionNamesLevelAndGain",
     "render -m zq-rivu4 In=sine:220 Shape=Tanh -d 0.1",
     0,
     {"zqhost: warning: the output is silent (peak 0)", "\"Level\"", "\"Gain\""},
     {"\"Distortion\"", "\"Soft\""}},
    {"SilentPannerNamesItsMulPins",
     "render -m zq-rivid 'In L=sine:220' Level=1 -d 0.1",
     0,
     {"zqhost: warning: the output is silent (peak 0)", "\"Mul L\""}},
    {"SilentInputHasNoPinToBlame",
     "render -m zq-zuvi In=0 Mix=0.5 'Mul to in=1' -d 0.1",
     0,
     {"zqhost: warning: the output is silent (peak 0)\n"}},
    {"StrictFailsOnSilence",
     "render -m zq-rivu4 In=sine:220 Shape=Tanh -d 0.1 --strict",
     11,
     {"zqhost: error: --strict: the output is silent", "no file written"}},
    {"PeakAboveFullScale",
     "render -m zq-zuvi In=sine:220,amp=2 Mix=0.5 'Mul to in=1' -d 0.1",
     0,
     {"zqhost: warning: the peak, 2.000 (+6.0 dBFS), is above full scale"}},
    {"RingAtItsDefaultsAboveFullScale",
     "render -m zq-ring In#0=sine:220 In#1=sine:150 -d 0.1",
     0,
     {"is above full scale"}},
    {"CutoffInVoltsWithoutTheirV",
     "render -m zq-lpf-over In=saw:110 Cutoff=5 -d 0.1",
     0,
     {"zqhost: warning: Cutoff=5 is far outside the useful range of \"Cutoff\", 0 .. 1.1",
      "for 5 V write Cutoff=5V"}},
    {"NegativeCutoff",
     "render -m zq-lpf-over In=saw:110 Cutoff=-3 -d 0.1",
     0,
     {"zqhost: warning: Cutoff=-3 is far outside"}},
    {"CutoffMeantAsHertz",
     "render -m zq-lpf-over In=saw:110 Cutoff=1000 -d 0.1",
     0,
     {"far outside", "write Cutoff=1000Hz"}},
    {"InRangeValuesAreQuiet",
     "render -m zq-lpf-over In=saw:110 Cutoff=5V Res=1.2 -d 0.1",
     0,
     {"zqhost: wrote"},
     {"warning"}},
    {"TestSignalAboveNyquist",
     "render -m zq-zuvi In=sine:100000 Mix=0.5 'Mul to in=1' -d 0.1",
     0,
     {"zqhost: warning: In=sine:100000 is at or above 24000 Hz, the Nyquist frequency",
      "folded back to 4000 Hz"}},
    {"InputFileNoPatchPinReads",
     "render " ZQ_EXAMPLES_DIR "/full-chain.json -i six.wav -d 0.1",
     0,
     {"zqhost: warning: six.wav is never read", "lpf.In=in:1"}},
    {"StrictFailsOnAnUnreadInput",
     "render " ZQ_EXAMPLES_DIR "/full-chain.json -i six.wav -d 0.1 --strict",
     11,
     {"--strict: six.wav is never read"}},
    {"QuietSilencesWarnings", "render -m zq-rivu4 In=sine:220 -d 0.1 -q", 0, {}, {"warning"}},
};
INSTANTIATE_TEST_SUITE_P(Warnings, Says, ::testing::ValuesIn(warnings),
                         [](const auto& info) { return std::string(info.param.name); });

// Item: files, patches and pins as a user writes them.
const Said filesAndPins[] = {
    {"FlacTakesIntegersWithANote",
     "render -m zq-zuvi In=sine:220 -d 0.1 -o a.flac",
     0,
     {"zqhost: note: FLAC holds no float samples: writing 24-bit integers", "24-bit FLAC"}},
    {"FlacFollowsTheInputsWidth",
     "render -m zq-zuvi -i half16.wav -o a.flac",
     0,
     {"16-bit integers", "16-bit FLAC"}},
    {"NoExtensionFollowsTheInput", "render -m zq-zuvi -i half.flac -o plain", 0, {"FLAC"}},
    {"LV2SymbolsArePinNames",
     "render -m zq-rivu4 In=sine:220 boost_in=1 boost_out=1 level=1 gain=1 -d 0.1",
     0,
     {"zqhost: wrote"},
     {"silent"}},
    {"SymbolsNameOutputsInPatches", "render sym.json -d 0.1", 0, {"zqhost: wrote"}},
    {"VirtualDirectoryIsNotAMissingOne",
     "render -m zq-zuvi -d 0.1 -o /proc/a.wav",
     9,
     {"\"/proc\" takes no new files"},
     {"does not exist"}},
    {"HugePeakIsReadable",
     "render -m zq-zuvi In=3e38 Mix=0.5 'Mul to in=1' -d 200smp",
     0,
     {"peak 3e+38 (769.5 dBFS)"},
     {"0000000000"}},
    // 24 hours of 8 channels at FLAC's highest rate: 1.4 TB as 24-bit samples.
    {"FlacIsCheckedForFreeSpace",
     "render wide.json -r 655350 -d 86400 -o out.flac",
     9,
     {"1.4 TB", "free"}},
};

class FilesAndPins : public Says {
protected:
    void SetUp() override {
        Says::SetUp();
        std::vector<float> mono(24000, 0.25f);
        for (const auto& [name, format] :
             {std::pair{"half16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
              std::pair{"half.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
            SF_INFO info{};
            info.channels = 1;
            info.samplerate = 48000;
            info.format = format;
            SNDFILE* f = sf_open((dir / name).c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr);
            sf_writef_float(f, mono.data(), 24000);
            sf_close(f);
        }
        write("sym.json", R"({"modules": [{"name": "m", "module": "zq-zuvi",
            "pins": {"in": "sine:220", "mix": 0.5}}], "output": ["m.out"]})");
    }
};
TEST_P(FilesAndPins, WhatItShould) { check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Files, FilesAndPins, ::testing::ValuesIn(filesAndPins),
                         [](const auto& info) { return std::string(info.param.name); });

// A patch fed a file with -i that one of its pins reads runs for the file's
// length (and the patch's tail), not the patch's "duration".
TEST_F(Zqhost, AFileFedToAPatchSetsItsLength) {
    if (!fs::exists(ZQ_MODULE_DIR "/zq-ring.sem")) GTEST_SKIP() << "the chain is not built";
    writeAudio(dir / "half.wav", 1, 48000, std::vector<float>(24000, 0.25f));
    Outcome r = run("render " ZQ_EXAMPLES_DIR "/full-chain.json -i half.wav lpf.In=in:1 -o a.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the length is half.wav's"), std::string::npos) << r.err;
    EXPECT_EQ(readAudio(dir / "a.wav").samples.size(), 2u * (24000 + 24000));  // + 0.5 s tail
    r = run("render " ZQ_EXAMPLES_DIR "/full-chain.json -i half.wav lpf.In=in:1 -d 0.25 -o b.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readAudio(dir / "b.wav").samples.size(), 2u * (12000 + 24000));
}

// Every name of a pin reaches the same pin, by the rule zqhost, patches and
// the Python package share: the name in any case, the catalog's symbol, the
// name with '_' for each space. Each form gives the same file bit for bit,
// and a different one from leaving the pin alone.
TEST_F(Zqhost, EveryNameOfAPinGivesTheSameRender) {
    const struct {
        const char* module;
        const char* common;
        std::vector<const char*> forms;
    } cases[] = {
        {"zq-rivu4",
         "In=sine:220 Level=1 Gain=1",
         {"'Boost in=0.5'", "boost_in=0.5", "BOOST_IN=0.5", "'boost in=0.5'"}},
        // "mul" is the symbol; "mul_to_in" the name spelled for a program.
        {"zq-zuvi",
         "In=sine:220 Mix=0.5",
         {"'Mul to in=0.3'", "mul=0.3", "mul_to_in=0.3", "MUL=0.3"}},
        // The second of two pins named "In".
        {"zq-ring", "In#0=sine:220", {"In#1=sine:150", "in_b=sine:150", "'#1=sine:150'"}},
        {"zq-rivid", "'In L=sine:220' Level=1 Mul_R=1", {"'Mul L=0.5'", "mul_l=0.5", "Mul_L=0.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        if (!fs::exists(fs::path(ZQ_MODULE_DIR) / (std::string(c.module) + ".sem")))
            GTEST_SKIP() << c.module << " is not built";
        const std::string render =
            std::string("render -m ") + c.module + " " + c.common + " -d 0.05 -q ";
        const Outcome unset = run(render + "-o unset.wav");
        ASSERT_EQ(unset.code, 0) << unset.err;
        std::string first;
        for (const char* form : c.forms) {
            const Outcome r = run(render + form + " -o form.wav");
            ASSERT_EQ(r.code, 0) << form << ": " << r.err;
            const std::string file = slurp(dir / "form.wav");
            if (first.empty()) first = file;
            EXPECT_EQ(file, first) << form;
            EXPECT_NE(file, slurp(dir / "unset.wav")) << form;
        }
    }
    // No symbol is another pin's name spelled with '_': the rule would reach
    // the wrong pin.
    for (const auto& plugin : zq::catalog::plugins())
        for (const auto& named : plugin.ports)
            for (const auto& other : plugin.ports) {
                std::string spelled = named.name;
                std::replace(spelled.begin(), spelled.end(), ' ', '_');
                std::transform(spelled.begin(), spelled.end(), spelled.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                if (named.pin != other.pin) {
                    EXPECT_NE(spelled, other.symbol) << plugin.slug << ": " << named.name;
                }
            }
}

// A module of one "In" given a file of several channels runs once per
// channel: each channel of the file written is, bit for bit, a render of
// that channel alone (In=in:N). Two "In" pins take two channels in one
// instance as before.
TEST_F(Zqhost, EachChannelThroughAMonoModuleIsARenderOfItAlone) {
    std::vector<float> three;
    for (int n = 0; n < 2000; ++n)
        for (int c = 0; c < 3; ++c)
            three.push_back(std::sin(0.01f * static_cast<float>(n * (c + 1))) * 0.5f);
    writeAudio(dir / "three.wav", 3, 48000, three);
    writeAudio(dir / "two.wav", 2, 48000, std::vector<float>(three.begin(), three.begin() + 4000));
    // Nine channels: the filter's lanes take a full group of 8 (or two of 4)
    // and one channel alone. Channel 4 holds values near the float maximum
    // for a while, which its filter must survive without touching the others.
    std::vector<float> nine;
    for (int n = 0; n < 2000; ++n)
        for (int c = 0; c < 9; ++c)
            nine.push_back(c == 3 && n >= 500 && n < 520
                               ? 3e38f
                               : std::sin(0.003f * static_cast<float>(n * (c + 2))) * 0.7f);
    writeAudio(dir / "nine.wav", 9, 48000, nine);
    const struct {
        const char* module;
        const char* settings;
        const char* file;
        int channels;  // of the file written
    } cases[] = {
        {"zq-lpf-over", "Mode=LP12 Cutoff=0.4 Res=0.7", "three.wav", 3},
        {"zq-lpf-over", "Mode=Hq 'Cutoff=sweep:0.2,0.9,0.03' -B 100", "two.wav", 2},
        {"zq-lpf-over", "Mode=HP 'Cutoff=sweep:0.1,0.8,0.02' -B 100", "nine.wav", 9},
        {"zq-lpf-over", "Mode=LP18 Cutoff=0.5 'Res=ramp:0,1,0.03'", "nine.wav", 9},
        {"zq-lpf-over", "Mode=LP6 Cutoff=0.3 Res=0.4 -B 77", "nine.wav", 9},
        {"zq-rivu4", "Shape=Tanh over=x4 Level=1 Gain=1", "three.wav", 3},
        {"zq-rivu4", "Shape=-Exp over=x2 Level=1 Gain=1 'Distortion=sweep:0.1,1,0.02' -B 100",
         "nine.wav", 9},
        {"zq-rivu4", "Shape=Sine Level=0.8 Gain=1 -B 77", "nine.wav", 9},
        {"zq-zuvi", "Mix=0.25 mul=0.5", "two.wav", 2},
        {"zq-ring", "EQ=0.7", "two.wav", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.settings + " " + c.file);
        if (!fs::exists(fs::path(ZQ_MODULE_DIR) / (std::string(c.module) + ".sem")))
            GTEST_SKIP() << c.module << " is not built";
        const std::string render = std::string("render -m ") + c.module + " " + c.settings +
                                   " -i " + c.file + " --tail 0.01 ";
        const Outcome r = run(render + "-o all.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const Audio all = readAudio(dir / "all.wav");
        ASSERT_EQ(all.channels, c.channels);
        // The copies as instances of the .sem, one after another: the same file.
        const Outcome separate = run(render + "--no-lanes -q -o separate.wav");
        ASSERT_EQ(separate.code, 0) << separate.err;
        EXPECT_EQ(slurp(dir / "separate.wav"), slurp(dir / "all.wav"));
        if (c.channels == 1) {
            EXPECT_EQ(r.err.find("one instance per channel"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(r.err.find("zqhost: note: " + std::string(c.file) + " has " +
                             std::to_string(c.channels) + " channels and "),
                  std::string::npos)
            << r.err;
        for (int ch = 0; ch < c.channels; ++ch) {
            const Outcome alone =
                run(render + "In=in:" + std::to_string(ch + 1) + " -q -o one.wav");
            ASSERT_EQ(alone.code, 0) << alone.err;
            const Audio one = readAudio(dir / "one.wav");
            ASSERT_EQ(one.samples.size() * static_cast<size_t>(c.channels), all.samples.size());
            bool same = true, sound = false;
            for (size_t n = 0; n < one.samples.size(); ++n) {
                const float got =
                    all.samples[n * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)];
                same = same && std::memcmp(&got, &one.samples[n], sizeof got) == 0;
                sound = sound || one.samples[n] != 0.0f;
            }
            EXPECT_TRUE(same) << "channel " << ch + 1;
            EXPECT_TRUE(sound) << "a silent channel proves nothing";
        }
    }
}

// A preset holds the settings given, under each pin's own name in pin
// order, as the patch reader takes a module's "pins"; reading it renders
// what the settings render, and the command line wins over it.
TEST_F(Zqhost, PresetsKeepTheSettingsAndTheCommandLineWins) {
    const std::string module = "render -m zq-lpf-over ";
    // Res twice: the later one counts. No -o: the preset only.
    Outcome r = run(module +
                    "Mode=LP12 cutoff=0.3 Res=0.5 res=0.6 svf_poles=0.5 In=saw:110 "
                    "--save-preset p.json");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(dir / "p.json"), R"({
  "In": "saw:110",
  "Cutoff": 0.3,
  "Res": 0.6,
  "Mode": "LP12",
  "SVF Poles": 0.5
}
)");
    EXPECT_EQ(files(), std::vector<std::string>{"p.json"});
    write("patch.json",
          R"({"modules": [{"module": "zq-lpf-over", "pins": )" + slurp(dir / "p.json") + "}]}");

    const struct {
        const char* name;
        std::string withPreset, without;
    } cases[] = {
        {"the preset alone", module + "--preset p.json",
         module + "In=saw:110 Mode=LP12 Cutoff=0.3 Res=0.6 'SVF Poles=0.5'"},
        {"a setting over the preset", module + "--preset p.json Res=0.9 mode=Hq",
         module + "In=saw:110 Mode=Hq Cutoff=0.3 Res=0.9 'SVF Poles=0.5'"},
        {"the preset as a patch's pins", "render patch.json",
         module + "In=saw:110 Mode=LP12 Cutoff=0.3 Res=0.6 'SVF Poles=0.5'"},
        {"a preset saved while rendering", module + "--preset p.json Res=0.2 --save-preset q.json",
         module + "--preset q.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = run(c.withPreset + " -d 0.05 -q -o a.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        r = run(c.without + " -d 0.05 -q -o b.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(dir / "a.wav"), slurp(dir / "b.wav"));
    }
    // The two "In" pins of the ring are kept apart by number.
    if (fs::exists(ZQ_MODULE_DIR "/zq-ring.sem")) {
        r = run("render -m zq-ring in_b=sine:150 Level=0.5 --save-preset ring.json");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(slurp(dir / "ring.json")),
                  nlohmann::json::parse(R"({"In#1": "sine:150", "Level": 0.5})"));
    }
    EXPECT_EQ(run(module + "Res=0.5").code, 2) << "neither -o nor --save-preset";
}

// A batch renders each input on its own: each file written is, byte for
// byte, the file a render of that input alone writes, however many run at
// once, whether the inputs come one -i each or from a shell glob.
class Batch : public Zqhost {
protected:
    void SetUp() override {
        Zqhost::SetUp();
        std::vector<float> a, b;
        for (int n = 0; n < 6000; ++n) a.push_back(0.4f * std::sin(0.02f * static_cast<float>(n)));
        for (int n = 0; n < 9000; ++n) b.push_back(static_cast<float>(n % 50) / 50.0f - 0.5f);
        writeAudio(dir / "a.wav", 1, 48000, a);
        writeAudio(dir / "b.wav", 2, 48000, b);  // two channels: one instance each
        writeAudio(dir / "c.wav", 1, 44100, std::vector<float>(b.begin(), b.begin() + 3000));
        write("notaudio.wav", "this is text\n");
        fs::create_directory(dir / "ref");
        fs::create_directory(dir / "out");
    }

    // The file a render of `input` alone writes, named `name` in ref/.
    std::string alone(const std::string& input, const std::string& name) {
        const Outcome r = run(settings + "-i " + input + " -o ref/" + name);
        EXPECT_EQ(r.code, 0) << r.err;
        return slurp(dir / "ref" / name);
    }

    const std::string settings = "render -m zq-lpf-over Mode=LP12 Cutoff=0.4 Res=0.6 -q ";
};

TEST_F(Batch, EachFileIsARenderOfItsInputAlone) {
    const struct {
        const char* name;
        std::string args;
        std::vector<std::pair<const char*, const char*>> written;  // input, file in out/
    } cases[] = {
        {"one at a time",
         "-i a.wav -i b.wav -i c.wav -j 1",
         {{"a.wav", "a.wav"}, {"b.wav", "b.wav"}, {"c.wav", "c.wav"}}},
        {"all at once",
         "-i a.wav -i b.wav -i c.wav -j 3",
         {{"a.wav", "a.wav"}, {"b.wav", "b.wav"}, {"c.wav", "c.wav"}}},
        {"a shell glob, settings after it",
         "-i *.wav Res=0.6 -j 2",
         {{"a.wav", "a.wav"}, {"b.wav", "b.wav"}, {"c.wav", "c.wav"}}},
        {"one file into a directory", "-i b.wav", {{"b.wav", "b.wav"}}},
        {"another format",
         "-i a.wav c.wav --format flac",
         {{"a.wav", "a.flac"}, {"c.wav", "c.flac"}}},
    };
    fs::remove(dir / "notaudio.wav");  // the glob takes only audio here
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const Outcome r = shell("'" ZQHOST "' " + settings + c.args + " -o out/");
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> names;
        for (const auto& [input, name] : c.written) {
            EXPECT_EQ(slurp(dir / "out" / name), alone(input, name)) << name;
            names.push_back(name);
        }
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names) << "nothing else, no temporary file";
    }
}

// One input failing is named, the others are written all the same, and the
// exit code is that of the first input to fail in command-line order.
TEST_F(Batch, AFailingFileIsNamedAndTheOthersAreWritten) {
    const struct {
        const char* name;
        std::string args;
        int code;
        std::vector<const char*> says;
        std::vector<const char*> written;
    } cases[] = {
        {"a file that is no audio",
         "-i a.wav notaudio.wav b.wav -j 2",
         3,
         {"zqhost: error: notaudio.wav: input file \"notaudio.wav\" cannot be read",
          "zqhost: 2 of 3 files written; failed: notaudio.wav\n"},
         {"a.wav", "b.wav"}},
        {"the first failure's code: a rate",
         "-i c.wav a.wav notaudio.wav -r 44100 -j 1",
         4,
         {"zqhost: error: a.wav: a.wav runs at 48000 Hz", "failed: a.wav, notaudio.wav"},
         {"c.wav"}},
        {"the first failure's code: no audio",
         "-i notaudio.wav c.wav a.wav -r 44100 -j 3",
         3,
         {"failed: notaudio.wav, a.wav"},
         {"c.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const Outcome r = run(settings.substr(0, settings.size() - 3) + c.args + " -o out/");
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const char* part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, std::vector<std::string>(c.written.begin(), c.written.end()));
        for (const char* name : c.written)
            EXPECT_EQ(slurp(dir / "out" / name),
                      alone(name, name));  // the rate of c.wav is its own
    }
}

// A stop signal ends a batch: the files running stop and leave nothing, no
// more start, and the exit code is the signal's.
TEST_F(Batch, StopSignalsEndItAndLeaveNothing) {
    fs::create_directory(dir / "in");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) fs::copy(dir / "a.wav", dir / "in" / name);
    for (const char* name : {"a.wav", "b.wav", "c.wav", "notaudio.wav"}) fs::remove(dir / name);
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "ref");
    const zq::test::StopRun run{{ZQHOST, "render", "-m", "zq-zuvi", "-i", "in/a.wav", "in/b.wav",
                                 "in/c.wav", "-j", "2", "-d", "600", "-B", "1", "-o", "."},
                                dir,
                                ".a.wav.",
                                std::chrono::milliseconds(50),
                                ""};
    for (const zq::test::StopSignal& c : zq::test::STOP_SIGNALS) {
        SCOPED_TRACE(c.says);
        int code = -1;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(zq::test::stopBySignal(run, c.signal, code, err));
        EXPECT_EQ(code, c.code);
        EXPECT_NE(err.find("zqhost: error: in/a.wav: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("0 of 3 files written"), std::string::npos) << err;
        EXPECT_NE(err.find("; stopped before "), std::string::npos) << err;
        EXPECT_EQ(files(), std::vector<std::string>{"in"});
    }
}

// --json in a batch: one object per line as each file finishes, each
// naming its input; a failed file's carries its error and exit code.
TEST_F(Batch, JsonGivesOneLinePerFile) {
    const Outcome r = run(settings + "-i a.wav notaudio.wav b.wav -j 2 --json -o out/");
    EXPECT_EQ(r.code, 3);
    std::map<std::string, nlohmann::json> byInput;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        byInput[j["inputs"][0].get<std::string>()] = j;
    }
    ASSERT_EQ(byInput.size(), 3u) << r.out;
    EXPECT_EQ(byInput["notaudio.wav"]["exitCode"], 3);
    EXPECT_NE(byInput["notaudio.wav"]["error"].get<std::string>().find("cannot be read"),
              std::string::npos);
    for (const char* name : {"a.wav", "b.wav"}) {
        const auto& j = byInput[name];
        EXPECT_EQ(j["files"][0]["path"], "out/" + std::string(name));
        const Audio written = readAudio(dir / "out" / name);
        double peak = 0.0;
        for (const float v : written.samples)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
        EXPECT_EQ(j["peak"].get<double>(), peak) << name;
        EXPECT_EQ(j["files"][0]["channels"], written.channels) << name;
    }
}

// Item: Cutoff in Hz, and levels in dB.
const Said units[] = {
    {"CutoffInHertz",
     "render -m zq-lpf-over In=saw:110 Mode=LP12 Cutoff=1kHz -d 0.1",
     0,
     {"zqhost: Cutoff=1kHz with Mode=LP12: Cutoff 0.7", "-3 dB point measures 1", "zqhost: wrote"}},
    {"CutoffOutOfReach",
     "render -m zq-lpf-over In=saw:110 Mode=LP12 Cutoff=90kHz -d 0.1",
     6,
     {"zqhost: error: Cutoff=90kHz with Mode=LP12"}},
    {"LevelInDecibels",
     "render -m zq-zuvi In=sine:220,amp=-6dB Mix=0.5 'Mul to in=1' -d 0.1",
     0,
     {"peak 0.501"}},
    {"DecibelsThatDoNotParse", "render -m zq-zuvi Mix=-6dBs", 6, {"\"-6dBs\""}},
};
INSTANTIATE_TEST_SUITE_P(Units, Says, ::testing::ValuesIn(units),
                         [](const auto& info) { return std::string(info.param.name); });

// Item: what users of other audio tools reach for.
const Said conveniences[] = {
    {"JsonAndStdoutBothWantStdout", "render -m zq-zuvi --json -o -", 2, {"standard output"}},
};
INSTANTIATE_TEST_SUITE_P(Conveniences, Says, ::testing::ValuesIn(conveniences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Zqhost, VersionIsPrinted) {
    const Outcome r = run("--version");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("zqhost ", 0), 0u) << r.out;
}

// A WAV piped in and out gives the same samples as files do.
TEST_F(Zqhost, StandardInputAndOutputCarryWav) {
    std::vector<float> mono;
    for (int n = 0; n < 3000; ++n) mono.push_back(std::sin(static_cast<float>(n) * 0.01f));
    writeAudio(dir / "in.wav", 1, 44100, mono);
    const std::string render = "render -m zq-zuvi Mix=0.25 'Mul to in=0.5' -q ";
    ASSERT_EQ(run(render + "-i in.wav -o files.wav").code, 0);
    Outcome r = shell("cat in.wav | '" ZQHOST "' " + render + "-i - -o - | cat > piped.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(dir / "piped.wav"), slurp(dir / "files.wav"));
    // Integer samples go out once complete.
    ASSERT_EQ(run(render + "-i in.wav -b 16 -o files16.wav").code, 0);
    r = shell("'" ZQHOST "' " + render + "-i in.wav -b 16 -o - | cat > piped16.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readAudio(dir / "piped16.wav").samples, readAudio(dir / "files16.wav").samples);
    EXPECT_EQ(files(), (std::vector<std::string>{"files.wav", "files16.wav", "in.wav", "piped.wav",
                                                 "piped16.wav"}));
}

// --json: one object on stdout, its figures those of the file.
TEST_F(Zqhost, JsonSummarisesTheRender) {
    const Outcome r =
        run("render -m zq-zuvi In=sine:220,amp=2 Mix=0.5 'Mul to in=1' -d 4800smp --json -o a.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["frames"], 4800);
    EXPECT_EQ(j["files"][0]["path"], "a.wav");
    EXPECT_EQ(j["notFinite"], 0);
    const Audio a = readAudio(dir / "a.wav");
    double peak = 0.0, sum = 0.0;
    for (const float v : a.samples) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        sum += static_cast<double>(v) * v;
    }
    EXPECT_EQ(j["peak"].get<double>(), peak);
    EXPECT_NEAR(j["rms"].get<double>(), std::sqrt(sum / 4800.0), 1e-12);
    ASSERT_EQ(j["warnings"].size(), 1u);
    EXPECT_NE(j["warnings"][0].get<std::string>().find("above full scale"), std::string::npos);
}

}  // namespace
