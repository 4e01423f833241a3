// Small text helpers shared by zqhost's commands: names, suggestions and
// numbers with units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::tool {

std::string inQuotes(std::string_view s);
// "a", "b", "c"
std::string inQuotesList(const std::vector<std::string>& names);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The candidate closest to `word` by edit distance (ignoring case), or
// nothing when none is close enough to be a likely typo.
std::optional<std::string> nearest(std::string_view word,
                                   const std::vector<std::string>& candidates);
// "; did you mean "x"?" or empty.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

// A whole text read as a decimal number (no units); nothing if it is not one.
std::optional<double> parseNumber(std::string_view text);

// A level in sample units: a plain number (1.0 = full scale), volts with
// a "V" suffix (10 V = 1.0) or decibels re full scale with "dB" (-6dB =
// 0.501), inside the float range. Throws
// Failure(EXIT_VALUE) naming `what`.
double parseLevel(std::string_view text, std::string_view what);
// Whether `text` is written as a level (a number, or one with "V" or "dB"),
// whatever its value.
bool isLevel(std::string_view text);
// `value` (read from `text`) when a float sample can hold it: beyond about
// 3.4e38 it would become an infinity, refused like "inf" itself. Throws
// Failure(EXIT_VALUE) naming `what` (when not empty).
double inSampleRange(double value, std::string_view text, std::string_view what);
// A time in seconds: "2", "2s", "250ms", or samples "12000smp" at `rate`.
double parseSeconds(std::string_view text, double rate, std::string_view what);
// A frequency in Hz: "440", "440Hz", "1.5kHz".
double parseHertz(std::string_view text, std::string_view what);

// Splits on `separator`, keeping empty fields.
std::vector<std::string> split(std::string_view text, char separator);
std::string trim(std::string_view text);

}  // namespace zq::tool
