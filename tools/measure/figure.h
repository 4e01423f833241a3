// A plot as data, written as CSV, or drawn by gnuplot as PNG (pngcairo) or
// SVG. The same figure always gives the same file, byte for byte: no
// timestamps, numbers printed with fixed precision.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq::tool {

struct Curve {
    std::string name;       // legend text and CSV column
    std::vector<double> y;  // one value per x; NaN leaves a gap
    bool secondAxis = false;
    // The colour: curveColour(colour), or the curve's own position when
    // negative. A phase curve takes its magnitude's colour this way.
    int colour = -1;
    bool inKey = true;  // false: drawn, but not listed in the key (CSV still names it)
};

struct Figure {
    std::string title;
    std::string xName;  // CSV column of x: "frequency_hz"
    std::string xLabel, yLabel, y2Label;
    bool logX = false;
    bool hertzX = false;  // x ticks read 100, 1k, 10k
    std::optional<std::pair<double, double>> xRange, yRange, y2Range;
    std::vector<double> x;
    std::vector<Curve> curves;
    std::vector<std::string> notes;  // lines shown under the title
};

// The colour of curve k as "#rrggbb": no two curves of a figure share one,
// however many there are.
std::string curveColour(size_t k);

// Numbers as short texts that still tell them apart: each to the fewest
// significant digits, at least `minDigits`, at which no two texts are the
// same, without an exponent or trailing zeros (0.0909091 -> "0.091").
std::vector<std::string> roundedTexts(const std::vector<double>& values, int minDigits);

// The y-range of a gain plot in dB, from its curves: the top the next 10 dB
// step at least 3 dB above the highest point; the bottom at least 90 dB
// below the top, and lower where needed so that every curve's passband (the
// `passbandDb` below its own peak) stays in the picture. Silent curves (at
// or below `silentDb` everywhere) are left out.
inline constexpr double passbandDb = 40.0;
inline constexpr double silentDb = -199.0;
std::pair<double, double> gainRange(const std::vector<std::vector<double>>& curves);

// A phase curve in degrees (-180 .. 180) with NaN where it wraps round, so
// that no line is drawn across the picture from -180 to +180.
std::vector<double> phaseBreaks(std::vector<double> degrees);

// Writes `figure` to `path`, the format chosen by the extension: .csv, .png
// or .svg (`size` is the picture's width and height in pixels). Written to
// a temporary file and renamed, so a failure leaves no file. Throws Failure:
// EXIT_USAGE (extension), EXIT_OUTPUT (cannot write, gnuplot missing or
// failing), EXIT_SIGNAL + N when signal N stops it (see StopSignals; gnuplot
// is ended too and no file is left).
void writeFigure(const Figure& figure, const std::string& path, std::pair<int, int> size);

// Checks that `path` names a format writeFigure can write, before any work
// is done. Throws Failure(EXIT_USAGE).
void checkFigurePath(const std::string& path);

}  // namespace zq::tool
