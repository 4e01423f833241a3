// The channel from a check's child process to the validator: the step the
// check is in (so a crash or hang can name it) and its verdict.
#pragma once

#include <string>

namespace zq::validate {

// Sends to the parent from now on (the write end of a pipe).
void setReportChannel(int fd);

// "@step" and "=Kdetail" lines; K is P (pass), F (fail) or S (skipped).
void reportStep(const std::string& step);
void reportVerdict(char kind, const std::string& detail);

// The same from a signal handler: writes the three texts as one verdict
// without allocating.
void reportFromSignalHandler(char kind, const char* a, const char* b, const char* c);

}  // namespace zq::validate
