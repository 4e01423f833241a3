// zqhost plot run as a program. The data (CSV) is checked against what the
// filter tables, the shaping and the pan law say, with estimators written
// here independently of zqhost's own; pictures only for being complete and
// reproducible. Also: float WAVs that other readers take without a warning.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stop_signal.h"
#include "zqhost_dir.h"

namespace {

namespace fs = std::filesystem;

using zq::test::Outcome;
using zq::test::slurp;

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A CSV as zqhost plot writes it: a header, then one row of numbers per x.
struct Table {
    std::vector<std::string> names;  // column names, x first
    std::vector<std::vector<double>> columns;

    const std::vector<double>& x() const { return columns.at(0); }
    const std::vector<double>& curve(size_t i) const { return columns.at(i + 1); }
};

std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields{""};
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

Table readCsv(const fs::path& file) {
    std::ifstream in(file);
    Table t;
    std::string line;
    std::getline(in, line);
    t.names = csvFields(line);
    t.columns.resize(t.names.size());
    while (std::getline(in, line)) {
        const auto fields = csvFields(line);
        EXPECT_EQ(fields.size(), t.names.size()) << line;
        for (size_t i = 0; i < fields.size() && i < t.columns.size(); ++i)
            t.columns[i].push_back(std::stod(fields[i]));
    }
    return t;
}

// The first frequency at which `db` falls 3 dB below its value at the lowest
// frequency, interpolated in log frequency; 0 when it never does.
double minus3dB(const std::vector<double>& hz, const std::vector<double>& db) {
    const double level = db.front() - 3.0;
    for (size_t i = 1; i < hz.size(); ++i)
        if (db[i] < level) {
            const double t = (level - db[i - 1]) / (db[i] - db[i - 1]);
            return std::exp(std::log(hz[i - 1]) + t * (std::log(hz[i]) - std::log(hz[i - 1])));
        }
    return 0.0;
}

double peakHz(const std::vector<double>& hz, const std::vector<double>& db) {
    return hz[static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin())];
}

double levelNear(const Table& t, size_t curve, double hz, double width) {
    double best = -400.0;
    for (size_t i = 0; i < t.x().size(); ++i)
        if (std::fabs(t.x()[i] - hz) <= width) best = std::max(best, t.curve(curve)[i]);
    return best;
}

class Plot : public zq::test::ZqhostDirTest {
protected:
    // Runs a plot into data.csv and reads it back.
    Table data(const std::string& args) {
        const Outcome r = run(args + " -q -o data.csv");
        EXPECT_EQ(r.code, 0) << args << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        return readCsv(dir / "data.csv");
    }
};

// The filter tables step the cutoff frequency by 2^(10 x) per Cutoff x:
// an octave per 0.1 for the state-variable and ladder tables, 1.093
// octaves where the pole family's table stretches its law. Each case keeps
// to the Cutoff span where the table law holds (below the top octaves,
// where the ladder's pole approximation bends it, and above the pole
// table's clamp at the bottom).
struct OctaveCase {
    const char* mode;
    const char* span;  // --vary Cutoff=span
    double octavesPerTenth;
};

void PrintTo(const OctaveCase& c, std::ostream* os) { *os << c.mode << " over Cutoff " << c.span; }

class LowPassLaw : public Plot, public ::testing::WithParamInterface<OctaveCase> {};

TEST_P(LowPassLaw, MinusThreeDecibelPointMovesByTheTableLaw) {
    const OctaveCase& c = GetParam();
    const Table t = data(std::string("plot response -m zq-lpf-over Mode=") + c.mode +
                         " --vary Cutoff=" + c.span);
    ASSERT_GE(t.columns.size(), 5u);
    for (size_t i = 1; i + 1 < t.columns.size(); ++i) {
        const double low = minus3dB(t.x(), t.curve(i - 1)), high = minus3dB(t.x(), t.curve(i));
        ASSERT_GT(low, 0.0) << t.names[i];
        EXPECT_NEAR(std::log2(high / low), c.octavesPerTenth, 0.06 * c.octavesPerTenth)
            << t.names[i] << " -> " << t.names[i + 1] << ": " << low << " Hz -> " << high << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Plot, LowPassLaw,
                         ::testing::Values(OctaveCase{"SvLP", "0.2..0.6:5", 1.0},
                                           OctaveCase{"LpCS", "0.2..0.6:5", 1.0},
                                           OctaveCase{"NoRes", "0.3..0.6:4", 1.0},
                                           OctaveCase{"MgL", "0.3..0.6:4", 1.0},
                                           OctaveCase{"LP12", "0.4..0.7:4", 1.093},
                                           OctaveCase{"LP6", "0.4..0.7:4", 1.093}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A high-pass passes nothing at DC: held input levels give no output once
// the filter has settled, where a low-pass passes them whole.
TEST_F(Plot, HighPassModesHaveNoGainAtDc) {
    for (const char* mode : {"HP", "SvHP", "HpCS", "RsvHp"}) {
        SCOPED_TRACE(mode);
        const Table t = data(std::string("plot transfer -m zq-lpf-over Mode=") + mode +
                             " --range -0.5..0.5 --points 11 --hold 100ms");
        for (size_t i = 0; i < t.x().size(); ++i)
            EXPECT_NEAR(t.curve(0)[i], 0.0, 1e-3) << "at " << t.x()[i];
        const Table r = data(std::string("plot response -m zq-lpf-over Mode=") + mode);
        EXPECT_LT(r.curve(0).front(), r.curve(0).back() - 40.0) << "10 Hz against Nyquist";
    }
    const Table lowPass =
        data("plot transfer -m zq-lpf-over Mode=SvLP --range -0.5..0.5 --points 11 --hold 100ms");
    EXPECT_NEAR(lowPass.curve(0).front(), -0.5, 0.05);
}

// The state-variable tables put Cutoff 0.5 at 440 Hz and 0.3 at 110 Hz.
TEST_F(Plot, BandPassModesPeakAtTheirCutoff) {
    for (const char* mode : {"SvBP", "BpCS", "RsvBp"}) {
        SCOPED_TRACE(mode);
        const Table t = data(std::string("plot response -m zq-lpf-over Mode=") + mode +
                             " --vary Cutoff=0.3,0.5");
        EXPECT_NEAR(peakHz(t.x(), t.curve(0)) / 110.0, 1.0, 0.05);
        EXPECT_NEAR(peakHz(t.x(), t.curve(1)) / 440.0, 1.0, 0.05);
    }
}

// The peak stands higher above the pass band the more "Res" (the ladders
// lose some pass-band gain as they resonate, so the peak is read against
// the gain at the lowest frequency).
TEST_F(Plot, ResonanceRaisesThePeak) {
    for (const char* mode : {"LP12", "SvLP", "MgL", "Mg*"}) {
        SCOPED_TRACE(mode);
        const Table t = data(std::string("plot response -m zq-lpf-over 'Mode=") + mode +
                             "' --vary Res=0,0.25,0.5");
        double previous = -1e9;
        for (size_t i = 0; i < 3; ++i) {
            const double peak =
                *std::max_element(t.curve(i).begin(), t.curve(i).end()) - t.curve(i).front();
            EXPECT_GT(peak, previous + 1.0) << t.names[i + 1];
            previous = peak;
        }
    }
}

// Cutoff in Hz: the corner measured here, by this file's own estimator,
// lands on the frequency asked for.
TEST_F(Plot, CutoffInHertzLandsOnTheFrequency) {
    Outcome r = run("plot response -m zq-lpf-over Mode=LP12 Cutoff=1kHz -o lp.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Cutoff=1kHz with Mode=LP12: Cutoff 0.7"), std::string::npos) << r.err;
    Table t = readCsv(dir / "lp.csv");
    EXPECT_NEAR(minus3dB(t.x(), t.curve(0)) / 1000.0, 1.0, 0.01);

    t = data("plot response -m zq-lpf-over Mode=SvBP --vary Cutoff=150Hz,2kHz");
    EXPECT_NEAR(peakHz(t.x(), t.curve(0)) / 150.0, 1.0, 0.02);
    EXPECT_NEAR(peakHz(t.x(), t.curve(1)) / 2000.0, 1.0, 0.02);
}

// For a linear mode an impulse and a sweep measure the same response.
TEST_F(Plot, SweepAndImpulseAgreeOnALinearMode) {
    const Table impulse = data("plot response -m zq-lpf-over Mode=SvLP Cutoff=0.6");
    const Table sweep = data("plot response -m zq-lpf-over Mode=SvLP Cutoff=0.6 --sweep");
    for (double hz : {50.0, 200.0, 1000.0, 3000.0, 10000.0}) {
        const auto at = [hz](const Table& t) {
            const auto i = static_cast<size_t>(std::lower_bound(t.x().begin(), t.x().end(), hz) -
                                               t.x().begin());
            return t.curve(0)[i];
        };
        EXPECT_NEAR(at(sweep), at(impulse), 0.3) << hz << " Hz";
    }
}

// A 5 kHz sine through the tanh curve at 48 kHz: harmonics above Nyquist
// fold back (the 5th, 25 kHz, to 23 kHz). Four-times oversampling filters
// them before they fold.
TEST_F(Plot, FourTimesOversamplingAliasesLessThanNone) {
    const std::string drive =
        "plot spectrum -m zq-rivu4 Shape=Tanh Level=1 Gain=1 'Boost in=1' 'Boost out=1' "
        "--freq 5kHz --vary over=off,x4";
    const Table t = data(drive);
    const double width = 30.0;
    EXPECT_NEAR(levelNear(t, 0, 5000.0, width), levelNear(t, 1, 5000.0, width), 2.5)
        << "the fundamental";
    EXPECT_LT(levelNear(t, 1, 23000.0, width), levelNear(t, 0, 23000.0, width) - 20.0)
        << "the folded 5th";
    EXPECT_LT(levelNear(t, 1, 13000.0, width), levelNear(t, 0, 13000.0, width) - 20.0)
        << "the folded 7th";

    const Outcome r = run(drive + " -o alias.png");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<double> below;
    for (size_t at = r.err.find("strongest alias "); at != std::string::npos;
         at = r.err.find("strongest alias ", at + 1))
        below.push_back(std::stod(r.err.substr(at + 16)));
    ASSERT_EQ(below.size(), 2u) << r.err;
    EXPECT_GT(below[1], below[0] + 20.0) << r.err;
}

// The pan law: the two gains of a mono input keep constant power.
TEST_F(Plot, PannerKeepsConstantPower) {
    const Table t = data(
        "plot transfer -m zq-rivid 'In L=1' 'Mul L=1' Level=1 --in Pan "
        "--out 'PAN OutL' --out 'PAN OutR' --range 0..1 --points 101 --hold 1ms");
    ASSERT_EQ(t.columns.size(), 3u);
    for (size_t i = 0; i < t.x().size(); ++i) {
        const double l = t.curve(0)[i], r = t.curve(1)[i];
        EXPECT_NEAR(l * l + r * r, 1.0, 1e-3) << "Pan " << t.x()[i];
    }
    EXPECT_NEAR(t.curve(0)[50], std::sqrt(0.5), 1e-3);
}

// The same figure gives the same file, byte for byte, in every format.
TEST_F(Plot, TheSameDataGivesTheSameFile) {
    if (!installed("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    for (const char* name : {"a.png", "a.svg", "a.csv"}) {
        const std::string plot = "plot response -m zq-lpf-over Mode=LP12 --vary Res=0,0.5 -q -o ";
        ASSERT_EQ(run(plot + name).code, 0);
        const std::string first = slurp(dir / name);
        ASSERT_EQ(run(plot + "b" + fs::path(name).extension().string()).code, 0);
        EXPECT_EQ(slurp(dir / ("b" + fs::path(name).extension().string())), first) << name;
        EXPECT_GT(first.size(), 1000u) << name;
    }
    EXPECT_EQ(slurp(dir / "a.png").substr(1, 3), "PNG");
    EXPECT_NE(slurp(dir / "a.svg").find("</svg>"), std::string::npos);
}

// A curve whose run does not die away is no response: it is named in a
// warning (stderr, one line, exit code 0) and in the legend, and its corner
// figure is not shown. "LP12" self-oscillates at Res 1 (+33 dB at DC, a
// "-3 dB point" of 708.6 Hz); the state-variable modes stay stable there.
TEST_F(Plot, SelfOscillatingCurvesAreNamedAndTheirCornerDropped) {
    struct Case {
        const char* settings;
        std::vector<std::string> oscillating;  // curve names
    };
    const Case cases[] = {
        {"Mode=LP12 --vary Res=0,0.5,1", {"Res=1"}},
        {"Mode=LP12", {}},
        {"Mode=SvLP --vary Res=0,1", {}},
        {"Res=1 --vary Mode=LP12,MgL,Hq", {"Mode=LP12", "Mode=Hq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const Outcome r =
            run(std::string("plot response -m zq-lpf-over ") + c.settings + " -o data.csv");
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> warned;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("zqhost: warning: ", 0) == 0) {
                EXPECT_NE(line.find("self-oscillates"), std::string::npos) << line;
                warned.push_back(line.substr(17, line.find(" self-oscillates") - 17));
            }
        EXPECT_EQ(warned, c.oscillating) << r.err;
        const Table t = readCsv(dir / "data.csv");
        for (size_t i = 1; i < t.names.size(); ++i) {
            const std::string& name = t.names[i];
            const bool named = name.find("(self-oscillates)") != std::string::npos;
            const bool expected = std::find(c.oscillating.begin(), c.oscillating.end(),
                                            name.substr(0, name.find(" ("))) != c.oscillating.end();
            EXPECT_EQ(named, expected) << name;
            EXPECT_EQ(name.find("dB point") == std::string::npos, expected) << name;
        }
    }
}

// The text elements of an SVG by gnuplot, each with its anchor point.
struct SvgText {
    double x, y;
    std::string text;
};

std::vector<SvgText> svgTexts(const std::string& svg) {
    std::vector<SvgText> out;
    const std::string mark = "<g transform=\"translate(";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const size_t comma = svg.find(',', at), close = svg.find(')', at);
        const size_t text = svg.find("<text>", close), end = svg.find("</text>", text);
        if (text == std::string::npos || svg.find("</g>", close) < text) continue;
        out.push_back({std::stod(svg.substr(at + mark.size(), comma - at - mark.size())),
                       std::stod(svg.substr(comma + 1, close - comma - 1)),
                       svg.substr(text + 6, end - text - 6)});
    }
    return out;
}

// The colours the curves are drawn in.
std::set<std::string> svgCurveColours(const std::string& svg) {
    std::set<std::string> out;
    const std::string mark = "stroke='rgb(";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1))
        out.insert(svg.substr(at, svg.find(')', at) - at));
    return out;
}

// Legend below the curves and clear of the axis label (the text's anchor is
// its baseline: a line of 10-point text lies within 12 units above it), one
// colour per curve for any number of curves, each phase dashed in its
// gain's colour.
TEST_F(Plot, LegendStandsBelowTheAxisLabelAndEveryCurveHasItsOwnColour) {
    if (!installed("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    struct Case {
        const char* args;
        size_t colours;
    };
    const Case cases[] = {
        {"--vary Res=0,0.5,1", 3},
        {"--vary Res=0,0.5,1 --phase", 3},
        {"--vary Res=0..1:12", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(
            run(std::string("plot response -m zq-lpf-over Mode=SvLP -q -o a.svg ") + c.args).code,
            0);
        const std::string svg = slurp(dir / "a.svg");
        EXPECT_EQ(svgCurveColours(svg).size(), c.colours);
        const auto texts = svgTexts(svg);
        double labelY = 0.0;
        for (const SvgText& t : texts)
            if (t.text == "Frequency (Hz)") labelY = t.y;
        ASSERT_GT(labelY, 0.0);
        size_t entries = 0;
        for (const SvgText& t : texts)
            if (t.text.rfind("Res=", 0) == 0) {
                ++entries;
                EXPECT_GT(t.y, labelY + 12.0) << t.text << " on the axis label or the curves";
            }
        EXPECT_EQ(entries, c.colours) << "one key entry per gain curve";
    }
}

// --vary FROM..TO:N values read as short as still tells them apart, and are
// the values run (the legend names what was measured).
TEST_F(Plot, EvenlySpacedValuesAreRounded) {
    const Table t = data("plot response -m zq-lpf-over Mode=SvLP --vary Res=0..1:12");
    const std::vector<std::string> names(t.names.begin() + 1, t.names.end());
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[1].substr(0, names[1].find(' ')), "Res=0.091");
    EXPECT_EQ(names[2].substr(0, names[2].find(' ')), "Res=0.18");
    EXPECT_EQ(names[11].substr(0, names[11].find(' ')), "Res=1");
    const Table given = data("plot response -m zq-lpf-over Mode=SvLP --vary Res=0.091");
    EXPECT_EQ(given.curve(0), t.curve(1)) << "the label is the value run";
}

// The phase is never drawn from -180 straight up to +180: a wrap leaves a
// gap, so no two neighbouring points are half a turn apart.
TEST_F(Plot, PhaseHasNoLineAcrossAWrap) {
    const Table t =
        data("plot response -m zq-lpf-over Mode=SvLP 'SVF Poles=1' --vary Res=0,0.5 --phase");
    ASSERT_EQ(t.names.size(), 5u);
    for (size_t c = 2; c < 4; ++c) {
        ASSERT_EQ(t.names[c + 1].rfind("phase ", 0), 0u) << t.names[c + 1];
        size_t gaps = 0;
        for (size_t i = 1; i < t.x().size(); ++i) {
            const double a = t.curve(c)[i - 1], b = t.curve(c)[i];
            if (std::isnan(b)) ++gaps;
            if (std::isfinite(a) && std::isfinite(b)) {
                EXPECT_LE(std::fabs(b - a), 180.0) << t.names[c + 1] << " at " << t.x()[i];
            }
        }
        EXPECT_GE(gaps, 1u) << "a four-pole low-pass turns past -180 degrees";
    }
}

// --ylim sets the gain axis; without it a response keeps every curve's
// passband in the picture (LP12's Res 1 curve stands 73 dB up, Res 0 is
// flat at 0 dB, and the old rule ended the picture at -10 dB).
TEST_F(Plot, YlimSetsTheAxisAndTheDefaultKeepsEveryPassband) {
    if (!installed("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    auto ticks = [&](const std::string& args) {
        EXPECT_EQ(run("plot -q -o a.svg " + args).code, 0) << args;
        // The left axis' tick labels: the numbers furthest left, one above
        // the other.
        std::vector<SvgText> numbers;
        for (const SvgText& t : svgTexts(slurp(dir / "a.svg")))
            if (!t.text.empty() && t.text.find_first_not_of(" -0123456789.") == std::string::npos)
                numbers.push_back(t);
        double left = 1e9;
        for (const SvgText& t : numbers) left = std::min(left, t.x);
        std::vector<double> values;
        for (const SvgText& t : numbers)
            if (t.x == left) values.push_back(std::stod(t.text));
        std::sort(values.begin(), values.end());
        return values;
    };
    const std::string lp12 = "response -m zq-lpf-over Mode=LP12 --vary Res=0,0.5,1 ";
    auto values = ticks(lp12);
    ASSERT_FALSE(values.empty());
    EXPECT_LE(values.front(), -40.0) << "the Res 0 passband and 40 dB below";
    EXPECT_GE(values.back(), 70.0);
    values = ticks(lp12 + "--ylim=-45..5");
    ASSERT_FALSE(values.empty());
    EXPECT_GE(values.front(), -45.0);
    EXPECT_LE(values.back(), 5.0);
    values = ticks("transfer -m zq-rivu4 Level=1 Gain=1 --ylim=-0.25..0.25");
    ASSERT_FALSE(values.empty());
    EXPECT_GE(values.front(), -0.25);
    EXPECT_LE(values.back(), 0.25);
}

// zqhost info shows the measured corner for Cutoff 0.1, 0.3 .. 0.9: two
// table steps apart, so the corners of a mode stand two octaves apart (2 x
// 1.093 for the pole family), and the state-variable band-pass peaks at
// 110 Hz and 440 Hz for 0.3 and 0.5. Without --all-modes only the default
// mode is shown.
TEST_F(Plot, InfoShowsTheCutoffInHertzPerMode) {
    // The row of one mode: its corners in Hz for the five Cutoff values.
    const auto corners = [](const std::string& text, const std::string& mode) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string first, word;
            words >> first;
            if (first != mode) continue;
            std::vector<double> hz;  // the words after the shape's name
            while (words >> word)
                if (word == "-")
                    hz.push_back(0.0);
                else if (std::isdigit(static_cast<unsigned char>(word[0])) != 0)
                    hz.push_back(std::stod(word));
            return hz;
        }
        return std::vector<double>{};
    };
    Outcome r = run("info zq-lpf-over --all-modes");
    ASSERT_EQ(r.code, 0) << r.err;
    struct Law {
        const char* mode;
        size_t from;  // index of the first of two Cutoff values where the table law holds
        double octavesPerStep;
    };
    for (const Law& law : {Law{"SvLP", 1, 2.0}, Law{"LpCS", 1, 2.0}, Law{"SvHP", 1, 2.0},
                           Law{"LP12", 2, 2.186}, Law{"LP6", 2, 2.186}}) {
        SCOPED_TRACE(law.mode);
        const auto hz = corners(r.out, law.mode);
        ASSERT_EQ(hz.size(), 5u) << r.out;
        ASSERT_GT(hz[law.from], 0.0);
        EXPECT_NEAR(std::log2(hz[law.from + 1] / hz[law.from]), law.octavesPerStep,
                    0.06 * law.octavesPerStep);
    }
    const auto bandPass = corners(r.out, "SvBP");
    ASSERT_EQ(bandPass.size(), 5u) << r.out;
    EXPECT_NEAR(bandPass[1] / 110.0, 1.0, 0.05);
    EXPECT_NEAR(bandPass[2] / 440.0, 1.0, 0.05);
    EXPECT_EQ(corners(r.out, "--"), std::vector<double>(5, 0.0))
        << "a mode with no shape has no corner";

    r = run("info zq-lpf-over");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(corners(r.out, "*Mgd").size(), 5u) << r.out;
    EXPECT_TRUE(corners(r.out, "SvLP").empty()) << r.out;
    EXPECT_NE(r.out.find("--all-modes"), std::string::npos) << r.out;
}

// A plot stopped by a signal while its picture is drawn ends gnuplot,
// removes its temporary file and exits with 128 + the signal's number, as a
// render does. A stand-in gnuplot that never finishes holds the plot in
// that phase.
TEST_F(Plot, StopSignalsRemoveTheTemporaryFile) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "gnuplot") << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    const zq::test::StopRun run{
        {ZQHOST, "plot", "response", "-m", "zq-lpf-over", "-q", "-o", "out.png"},
        dir,
        ".out.png.",
        std::chrono::milliseconds(100),
        path};
    for (const zq::test::StopSignal& c : zq::test::STOP_SIGNALS) {
        SCOPED_TRACE(c.says);
        int code = -1;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(zq::test::stopBySignal(run, c.signal, code, err));
        EXPECT_EQ(code, c.code);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("out.png was not written"), std::string::npos) << err;
        EXPECT_EQ(files(), std::vector<std::string>{"bin"});
    }
}

struct Bad {
    const char* name;
    const char* args;
    int code;
    std::vector<const char*> says;
};

void PrintTo(const Bad& bad, std::ostream* os) { *os << bad.args; }

class PlotFailures : public Plot, public ::testing::WithParamInterface<Bad> {};

TEST_P(PlotFailures, ExplainOnOneLineAndLeaveNothing) {
    const Bad& bad = GetParam();
    const Outcome r = run(bad.args);
    EXPECT_EQ(r.code, bad.code) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("zqhost: error: ", 0), 0u) << r.err;
    for (const char* part : bad.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_TRUE(files().empty()) << files().front();
}

const Bad plotFailures[] = {
    {"UnknownKind", "plot bode -m zq-lpf-over -o a.png", 2, {"bode"}},
    {"UnknownExtension",
     "plot response -m zq-lpf-over -o a.jpg",
     2,
     {"\"jpg\"", ".png, .svg or .csv"}},
    {"NoModule", "plot response -o a.png", 2, {"-m MODULE.sem"}},
    {"UnknownPin",
     "plot response -m zq-lpf-over Cutof=0.5 -o a.png",
     5,
     {"\"Cutof\"", "\"Cutoff\""}},
    {"UnknownPinVaried", "plot response -m zq-lpf-over --vary Rez=0,1 -o a.svg", 5, {"\"Rez\""}},
    {"UnknownChoiceVaried",
     "plot response -m zq-lpf-over --vary Mode=LP12,LP13 -o a.png",
     5,
     {"\"LP13\""}},
    {"VaryWithoutValues", "plot response -m zq-lpf-over --vary Res -o a.png", 2, {"PIN=VALUES"}},
    {"VaryCountNotWhole",
     "plot response -m zq-lpf-over --vary Res=0..1:2.5 -o a.png",
     6,
     {"\"2.5\""}},
    {"VaryBoundNotANumber",
     "plot response -m zq-lpf-over --vary Res=0..lots:3 -o a.csv",
     6,
     {"\"lots\""}},
    {"CutoffBeyondReach",
     "plot response -m zq-lpf-over Mode=LP12 Cutoff=30kHz -o a.png",
     6,
     {"Cutoff=30kHz with Mode=LP12", "outside"}},
    {"CutoffInHertzWithoutShape",
     "plot response -m zq-lpf-over Mode=-- Cutoff=1kHz -o a.png",
     6,
     {"corner"}},
    {"RangeNotARange", "plot transfer -m zq-rivu4 --range 2 -o a.png", 6, {"--range", "FROM..TO"}},
    {"FrequencyAboveNyquist", "plot spectrum -m zq-rivu4 --freq 30kHz -o a.png", 6, {"Nyquist"}},
    {"SizeNotASize", "plot response -m zq-lpf-over --size big -o a.png", 6, {"--size"}},
    {"YlimNotARange",
     "plot response -m zq-lpf-over --ylim=20 -o a.png",
     6,
     {"--ylim", "LOW..HIGH"}},
    {"YlimUpsideDown",
     "plot transfer -m zq-rivu4 --ylim=1..-1 -o a.png",
     6,
     {"--ylim \"1..-1\"", "LOW below HIGH"}},
    {"ModuleMissing", "plot response -m zq-nothing -o a.png", 7, {"zq-nothing", "not found"}},
    {"OutputDirectoryMissing",
     "plot response -m zq-lpf-over -o nowhere/a.png",
     9,
     {"nowhere", "does not exist"}},
};

INSTANTIATE_TEST_SUITE_P(Plot, PlotFailures, ::testing::ValuesIn(plotFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A 32-bit float WAV has the 18-byte fmt chunk (WAVE_FORMAT_IEEE_FLOAT,
// cbSize 0) that sox reads without "wave header missing extended part".
TEST_F(Plot, FloatWavCarriesTheFullFmtChunk) {
    ASSERT_EQ(
        run("render -m zq-rivid 'In L=sine:440' 'Mul L=1' Level=0.5 -d 0.05 -q -o f.wav").code, 0);
    const std::string wav = slurp(dir / "f.wav");
    ASSERT_GE(wav.size(), 58u);
    const auto word = [&wav](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(wav[at + static_cast<size_t>(i)]);
        return v;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(word(4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(word(16, 4), 18u);
    EXPECT_EQ(word(20, 2), 3u) << "WAVE_FORMAT_IEEE_FLOAT";
    EXPECT_EQ(word(22, 2), 2u) << "channels";
    EXPECT_EQ(word(36, 2), 0u) << "cbSize";
    EXPECT_EQ(wav.substr(38, 4), "fact");
    EXPECT_EQ(word(46, 4), 2400u) << "frames";
    EXPECT_EQ(wav.substr(50, 4), "data");
    EXPECT_EQ(word(54, 4), 2400u * 8u);
    if (!installed("sox")) GTEST_SKIP() << "sox is not installed";
    const Outcome info = shell("sox --i f.wav && sox f.wav -n stat");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.err.find("WARN"), std::string::npos) << info.err;
    EXPECT_NE(info.out.find("32-bit Floating Point PCM"), std::string::npos) << info.out;
    EXPECT_NE(info.err.find("Samples read:              4800"), std::string::npos) << info.err;
}

}  // namespace
