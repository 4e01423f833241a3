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
