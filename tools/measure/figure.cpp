/*
 * Turns a figure's shared x values and its curves into a CSV, PNG or SVG file. The extension of
 * the path picks the route: CSV text is written directly, while pictures go through a generated
 * gnuplot script run as a child process. Both routes fill a temporary file beside the target,
 * which is renamed over the target as the last step, so a failure or a stop before then leaves an
 * existing target as it was. The remaining functions prepare what a figure shows: curve colours,
 * number labels, a decibel axis range and phase curves broken at their wraps.
 */
#include "figure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "failure.h"
#include "files.h"
#include "stop_signals.h"
#include "text.h"

// POSIX leaves this declaration to the program; runGnuplot hands it on so that the child gets the
// same environment.
extern char** environ;

namespace zq::tool {
namespace {

namespace fs = std::filesystem;

// Returns the extension in lower case without its dot, so "Plot.PNG" gives "png". A name without
// one gives an empty string, and so does a bare ".csv", which std::filesystem takes as a stem. The
// cast to unsigned char is needed because std::tolower is undefined for negative values.
std::string extensionOf(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Seven significant digits, so 12345.6789 becomes "12345.68". NaN is spelled out here because
// printf may write it as "nan" or "-nan", depending on the platform and the sign bit.
std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

// Quotes a field when it holds a comma, a quote or a newline, and doubles the quotes inside: 5"
// pipe becomes "5"" pipe".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A gnuplot string in single quotes, where only the quote itself is special.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// One header row, then one row per x value. Every curve must have at least as many y values as
// there are x values, since c.y[i] is not bounds-checked; gnuplotScript relies on the same.
std::string csvText(const Figure& f) {
    std::ostringstream out;
    out << csvField(f.xName);
    for (const Curve& c : f.curves) out << ',' << csvField(c.name);
    out << '\n';
    for (size_t i = 0; i < f.x.size(); ++i) {
        out << number(f.x[i]);
        for (const Curve& c : f.curves) out << ',' << number(c.y[i]);
        out << '\n';
    }
    return out.str();
}

// Builds the whole script as text: terminal and output first, then titles, axes and ranges, then
// the data block, and last the plot command that reads it. Settings must come before the plot
// command, because gnuplot draws with what is set at that moment.
std::string gnuplotScript(const Figure& f, const std::string& format, std::pair<int, int> size,
                          const std::string& output) {
    std::ostringstream s;
    // Without noenhanced, gnuplot would read characters such as _ and ^ in titles and names as
    // markup for subscripts and superscripts.
    if (format == "png")
        s << "set terminal pngcairo noenhanced size " << size.first << ',' << size.second
          << " font 'sans,10' background '#ffffff'\n";
    else
        s << "set terminal svg noenhanced size " << size.first << ',' << size.second
          << " font 'sans,10' background '#ffffff'\n";
    s << "set output " << quoted(output) << "\n";
    std::string title = f.title;
    for (const auto& note : f.notes) title += "\n" + note;
    s << "set title " << quoted(title) << "\n";
    // The newline is a separate double-quoted string joined with gnuplot's dot operator, because
    // single-quoted strings do not interpret \n.
    s << "set xlabel " << quoted(f.xLabel) << " . \"\\n\"\nset ylabel " << quoted(f.yLabel) << "\n";
    // The key goes below the plot, outside the curves, at the picture's
    // full width. gnuplot sets it right under the x label, touching it: the
    // label's empty second line keeps them apart. NaN is left undefined, so
    // it breaks a line.
    s << "set grid xtics ytics mxtics\nset key below box\n";
    if (f.logX) s << "set logscale x 10\n";
    // Writes ticks with a metric prefix: 2000 is shown as "2k", 20 stays "20".
    if (f.hertzX) s << "set format x '%.0s%c'\n";
    if (f.xRange)
        s << "set xrange [" << number(f.xRange->first) << ':' << number(f.xRange->second) << "]\n";
    if (f.yRange)
        s << "set yrange [" << number(f.yRange->first) << ':' << number(f.yRange->second) << "]\n";
    // The right-hand axis is set up when at least one curve uses it. The left tics then stop being
    // mirrored, or they would appear on the right border among the y2 tics.
    bool second = false;
    for (const Curve& c : f.curves) second = second || c.secondAxis;
    if (second) {
        s << "set y2label " << quoted(f.y2Label) << "\nset y2tics\nset ytics nomirror\n";
        if (f.y2Range)
            s << "set y2range [" << number(f.y2Range->first) << ':' << number(f.y2Range->second)
              << "]\n";
    }
    s << "$data << EOD\n";
    for (size_t i = 0; i < f.x.size(); ++i) {
        s << number(f.x[i]);
        for (const Curve& c : f.curves) s << ' ' << number(c.y[i]);
        s << '\n';
    }
    s << "EOD\nplot ";
    for (size_t k = 0; k < f.curves.size(); ++k) {
        const Curve& c = f.curves[k];
        // Column 1 holds x, so curve k sits in column k + 2. A negative colour means the curve
        // takes the colour of its position in the list.
        s << (k == 0 ? "" : ", \\\n     ") << "$data using 1:" << k + 2
          << " with lines linewidth 1.5 linecolor rgb '"
          << curveColour(c.colour < 0 ? k : static_cast<size_t>(c.colour)) << "'"
          << (c.secondAxis ? " dashtype 2 axes x1y2" : "")
          << (c.inKey ? " title " + quoted(c.name) : std::string(" notitle"));
    }
    s << "\n";
    return s.str();
}

// Removes the file in its destructor unless released.
struct Scratch {
    // An empty name means there is nothing to remove; clearing it releases the file.
    std::string name;
    ~Scratch() {
        if (!name.empty()) std::remove(name.c_str());
    }
};

// Runs gnuplot on the script and waits for it to end. `path` serves for messages: the file gnuplot
// writes to is already named inside the script.
void runGnuplot(const std::string& script, const std::string& path) {
    Scratch scriptFile, log;
    close(temporaryBeside(fs::temp_directory_path() / "zqhost-plot.gp", scriptFile.name));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before gnuplot is started.
    std::ofstream(scriptFile.name) << script;
    const int logFd = temporaryBeside(fs::temp_directory_path() / "zqhost-plot.log", log.name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go to the log, so gnuplot's messages stay off the terminal
    // and can be quoted if it fails.
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    std::string program = "gnuplot";
    char* argv[] = {program.data(), scriptFile.name.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(logFd);
    if (spawned != 0)
        throw Failure(EXIT_OUTPUT, "cannot draw " + inQuotes(path) +
                                       ": gnuplot is not installed (" + std::strerror(spawned) +
                                       "); install it (scripts/install-deps.sh) or write .csv");
    // A stop signal (see StopSignals) interrupts the wait: gnuplot is ended
    // too, and the caller's check reports the signal.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        if (StopSignals::requested()) kill(pid, SIGTERM);
    // Must come before the status test: a gnuplot ended by SIGTERM did not exit normally and would
    // be reported as a failure to draw.
    StopSignals::check(path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log.name);
        std::string line, last;
        // Keeps the last line that says something. Blank lines and the lone caret with which
        // gnuplot marks the position of an error are passed over.
        while (std::getline(in, line))
            if (!trim(line).empty() && trim(line) != "^") last = trim(line);
        throw Failure(EXIT_OUTPUT, "gnuplot failed to draw " + inQuotes(path) + ": " +
                                       (last.empty() ? std::string("no message") : last));
    }
}

}  // namespace

std::string curveColour(size_t k) {
    // Ten colours chosen to be told apart at a glance, then hues a golden
    // angle apart, in three lightnesses: never the same colour twice.
    static const char* const first[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                        "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
    constexpr size_t firstCount = sizeof first / sizeof first[0];
    if (k < firstCount) return first[k];
    const size_t n = k - firstCount;
    // Only the fractional part is kept, so the hue stays in 0 to 1. For k = 11, n is 1, the hue
    // 0.718 and the lightness 0.55, which gives "#6b36e2".
    const double hue = std::fmod(0.1 + 0.618033988749895 * static_cast<double>(n), 1.0);
    const double light = (n % 3 == 0) ? 0.40 : (n % 3 == 1) ? 0.55 : 0.28;
    const double saturation = 0.75;
    // HSL to RGB.
    const double c = (1.0 - std::fabs(2.0 * light - 1.0)) * saturation;
    const double h = hue * 6.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0.0, g = 0.0, b = 0.0;
    if (h < 1)
        r = c, g = x;
    else if (h < 2)
        r = x, g = c;
    else if (h < 3)
        g = c, b = x;
    else if (h < 4)
        g = x, b = c;
    else if (h < 5)
        r = x, b = c;
    else
        r = c, b = x;
    const double m = light - c / 2.0;
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround((r + m) * 255)),
                  static_cast<int>(std::lround((g + m) * 255)),
                  static_cast<int>(std::lround((b + m) * 255)));
    return text;
}

// Formats the values with as few significant digits as tell them apart, starting at minDigits.
// With 3 digits, 1.001 and 1.002 both become "1", so a second round with 4 digits returns "1.001"
// and "1.002". Equal values can never differ, so the search ends at 17 digits, enough to
// distinguish any two doubles.
std::vector<std::string> roundedTexts(const std::vector<double>& values, int minDigits) {
    auto text = [](double v, int digits) {
        // The power of ten of the leading digit turns significant digits into decimals: 0.05 with
        // 3 digits has magnitude -2 and gets 4 decimals. Zero is set apart because its logarithm
        // is infinite.
        const int magnitude = v == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
        const int decimals = std::max(0, digits - 1 - magnitude);
        char t[64];
        std::snprintf(t, sizeof t, "%.*f", decimals, v);
        std::string s = t;
        // Zeros are stripped only behind a decimal point; otherwise "100" would shrink to "1".
        if (s.find('.') != std::string::npos) {
            s.erase(s.find_last_not_of('0') + 1);
            if (s.back() == '.') s.pop_back();
        }
        return s == "-0" ? std::string("0") : s;
    };
    // A value meant as 0 may come out of arithmetic as 1e-17: next to the
    // others it is 0.
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    for (int digits = minDigits;; ++digits) {
        std::vector<std::string> texts;
        for (double v : values)
            texts.push_back(text(std::fabs(v) < 1e-12 * largest ? 0.0 : v, digits));
        std::vector<std::string> sorted = texts;
        std::sort(sorted.begin(), sorted.end());
        if (digits >= 17 || std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
            return texts;
    }
}

// Picks a decibel range in whole tens that gives the highest peak at least 3 dB of headroom and
// spans at least 90 dB. A highest peak of 8 gives a top of 20 and a bottom of -70, or lower if the
// weakest audible curve needs it to show passbandDb below its own peak.
std::pair<double, double> gainRange(const std::vector<std::vector<double>>& curves) {
    double top = -std::numeric_limits<double>::infinity(), lowestPeak = -top;
    for (const auto& curve : curves) {
        double peak = -std::numeric_limits<double>::infinity();
        for (double v : curve)
            if (std::isfinite(v)) peak = std::max(peak, v);
        // Silent curves, and those without a finite value, must not drag the range down. If no
        // curve is left, the fixed range below applies.
        if (peak <= silentDb) continue;
        top = std::max(top, peak);
        lowestPeak = std::min(lowestPeak, peak);
    }
    if (!std::isfinite(top)) return {-90.0, 10.0};
    const double high = std::ceil((top + 3.0) / 10.0) * 10.0;
    const double low = std::min(high - 90.0, std::floor((lowestPeak - passbandDb) / 10.0) * 10.0);
    return {low, high};
}

// Replaces the first point after a wrap with NaN, so that the plotted line breaks there: -179,
// 178, 170 becomes -179, NaN, 170. Comparison uses the original value of the previous point, so
// 170 is measured against 178 and kept. The first point always stays, since a comparison with NaN
// is false.
std::vector<double> phaseBreaks(std::vector<double> degrees) {
    // Between two neighbouring points the phase moves far less than half a
    // turn, except where it wraps from -180 to +180 or back.
    double previous = std::numeric_limits<double>::quiet_NaN();
    for (double& v : degrees) {
        const double here = v;
        if (std::fabs(here - previous) > 180.0) v = std::numeric_limits<double>::quiet_NaN();
        previous = here;
    }
    return degrees;
}

void checkFigurePath(const std::string& path) {
    const std::string e = extensionOf(path);
    if (e != "csv" && e != "png" && e != "svg")
        throw Failure(EXIT_USAGE, "output " + inQuotes(path) + ": " +
                                      (e.empty() ? std::string("no file extension")
                                                 : "unknown extension " + inQuotes(e)) +
                                      "; name it .png, .svg or .csv");
}

void writeFigure(const Figure& figure, const std::string& path, std::pair<int, int> size) {
    checkFigurePath(path);
    const std::string format = extensionOf(path);
    // Declared before the scratch file, so it is destroyed after it: the temporary file is removed
    // while this object still exists.
    const StopSignals stopSignals;
    Scratch output;
    // Lying beside the target keeps both names on one file system, which rename needs.
    const int fd = temporaryBeside(path, output.name);
    if (format == "csv") {
        const std::string text = csvText(figure);
        const char* p = text.data();
        size_t left = text.size();
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
        // from where it stopped.
        while (left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Saved first, because close may overwrite errno.
                const int err = errno;
                close(fd);
                throw Failure(EXIT_OUTPUT,
                              "writing " + inQuotes(path) + " failed: " + std::strerror(err));
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Some file systems report a failed write only on closing, so this result counts as well.
        if (close(fd) != 0)
            throw Failure(EXIT_OUTPUT,
                          "writing " + inQuotes(path) + " failed: " + std::strerror(errno));
    } else {
        // gnuplot opens the temporary file by name, so this descriptor is not needed.
        close(fd);
        runGnuplot(gnuplotScript(figure, format, size, output.name), path);
    }
    // The last look for a stop signal before the target is replaced.
    StopSignals::check(path);
    if (std::rename(output.name.c_str(), path.c_str()) != 0)
        throw Failure(EXIT_OUTPUT,
                      "cannot put " + inQuotes(path) + " in place: " + std::strerror(errno));
    output.name.clear();
}

}  // namespace zq::tool
