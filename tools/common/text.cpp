/*
 * Compares words and reads numbers for the command line. The unit parsers share one path: trim the
 * text, strip a known suffix, read the rest as a plain number and scale it. Low-level readers
 * return nothing when the text does not fit, so that several spellings can be tried in turn; only
 * the outer parsers turn a final miss into a Failure that quotes the text.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "failure.h"

namespace zq::tool {
namespace {

// The cast to unsigned char is required: std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Levenshtein distance in a single row: before step i, row[j] is the cost of turning the first i-1
// letters of a into the first j of b. The row is overwritten in place, so diagonal keeps the old
// row[j-1] that a substitution needs. "drve" against "drive" gives 1, one insertion.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t substitute = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A number followed by one of `units`; each unit scales the number.
struct Unit {
    std::string_view suffix;
    double scale;
};

// A suffix that matches but leaves no number does not end the search: for "250ms" a unit "s" would
// leave "250m", which fails, and the next unit is tried. Suffixes are case-sensitive, and a space
// before one ("250 ms") is refused, since parseNumber must consume all it gets. A text without a
// unit is read unscaled.
std::optional<double> withUnit(std::string_view text, std::initializer_list<Unit> units) {
    const std::string t = trim(text);
    for (const Unit& u : units) {
        if (t.size() <= u.suffix.size() ||
            t.compare(t.size() - u.suffix.size(), u.suffix.size(), u.suffix) != 0)
            continue;
        if (auto v = parseNumber(std::string_view(t).substr(0, t.size() - u.suffix.size())))
            return *v * u.scale;
    }
    return parseNumber(t);
}

}  // namespace

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string inQuotesList(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + inQuotes(n);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    size_t bestDistance = 0;
    for (const auto& c : candidates) {
        const size_t d = editDistance(word, c);
        // On a tie the earlier candidate stays.
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    // A third of the word may be wrong, and always at least two letters.
    const size_t allowed = std::max<size_t>(2, word.size() / 3);
    // The last test refuses a match that shares nothing with the word: "ab" and "cd" are 2 apart,
    // which is allowed, but that replaces both letters. A 12-letter word may have 4 errors.
    if (!best || bestDistance > allowed || bestDistance >= std::max(word.size(), best->size()))
        return std::nullopt;
    return best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates) {
    const auto n = nearest(word, candidates);
    return n ? "; did you mean " + inQuotes(*n) + "?" : "";
}

std::optional<double> parseNumber(std::string_view text) {
    // std::from_chars accepts a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing characters make the whole text invalid, and the finite test refuses "inf" and
    // "nan", which std::from_chars does read.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double inSampleRange(double value, std::string_view text, std::string_view what) {
    // Written so that a NaN, for which the comparison is false, is refused too.
    if (std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())) return value;
    throw Failure(EXIT_VALUE, (what.empty() ? std::string() : std::string(what) + ": ") +
                                  inQuotes(text) +
                                  " is beyond the range of a float sample (about 3.4e38); "
                                  "1.0 is full scale");
}

namespace {

// "-6dB": decibels re full scale, a positive level.
std::optional<double> decibels(std::string_view text) {
    const std::string t = trim(text);
    if (t.size() < 3 || !equalsIgnoringCase(std::string_view(t).substr(t.size() - 2), "dB"))
        return std::nullopt;
    // Trimmed again, so "-6 dB" is accepted. The level is 10^(-6/20) = 0.501; no number of
    // decibels gives zero or a negative level.
    const auto db = parseNumber(trim(std::string_view(t).substr(0, t.size() - 2)));
    if (!db) return std::nullopt;
    return std::pow(10.0, *db / 20.0);
}

}  // namespace

bool isLevel(std::string_view text) {
    // Uses the same two readers as parseLevel and must stay in step with it. "800dB" is a level
    // here, though parseLevel refuses its value of 1e40.
    return withUnit(text, {{"V", 0.1}}).has_value() || decibels(text).has_value();
}

double parseLevel(std::string_view text, std::string_view what) {
    // This reader takes plain numbers as well as volts, so only a text that is neither reaches
    // decibels.
    if (auto v = withUnit(text, {{"V", 0.1}})) return inSampleRange(*v, text, what);
    if (auto v = decibels(text)) return inSampleRange(*v, text, what);
    throw Failure(EXIT_VALUE, std::string(what) + ": " + inQuotes(text) +
                                  " is not a level; write a sample value (1.0 = full scale), "
                                  "volts with V (5V = 0.5) or decibels with dB (-6dB = 0.501)");
}

double parseSeconds(std::string_view text, double rate, std::string_view what) {
    // At a rate of 48000, "12000smp" is 12000 / 48000 = 0.25 s.
    if (auto v = withUnit(text, {{"smp", 1.0 / rate}, {"ms", 0.001}, {"s", 1.0}})) {
        if (*v >= 0.0) return *v;
        throw Failure(EXIT_VALUE, std::string(what) + ": " + inQuotes(text) +
                                      " is negative; a time is 0 or more");
    }
    throw Failure(EXIT_VALUE, std::string(what) + ": " + inQuotes(text) +
                                  " is not a time; write seconds (2, 2s), milliseconds (250ms) "
                                  "or samples (12000smp)");
}

double parseHertz(std::string_view text, std::string_view what) {
    if (auto v = withUnit(text, {{"kHz", 1000.0}, {"Hz", 1.0}})) {
        if (*v >= 0.0) return *v;
        throw Failure(EXIT_VALUE, std::string(what) + ": " + inQuotes(text) +
                                      " is negative; a frequency is 0 Hz or more");
    }
    throw Failure(EXIT_VALUE, std::string(what) + ": " + inQuotes(text) +
                                  " is not a frequency; write Hz (440, 440Hz, 1.5kHz)");
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The field after the last separator is added before the loop ends, so the result is never
    // empty: "" gives one empty field and "a," gives "a" and "".
    while (true) {
        const size_t at = text.find(separator, start);
        parts.emplace_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace zq::tool
