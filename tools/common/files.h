// Files the tools write: made under a temporary name beside their place and
// renamed into it only when complete, so that no reader ever sees half of one.
#pragma once

#include <sys/types.h>

#include <string>

namespace zq::tool {

// The permissions a new file gets: 0666 less the process's umask, read once
// (reading the umask means setting it, which must not race between threads).
mode_t newFileMode();

// A temporary file beside `path` ("dir/.name.XXXXXX"), with the permissions
// a new file gets; its name goes into `name`, and its descriptor is returned.
// Throws Failure(EXIT_OUTPUT) naming `path`.
int temporaryBeside(const std::string& path, std::string& name);

// Writes `text` as the whole of `path`, through a temporary file renamed into
// place. Throws Failure(EXIT_OUTPUT); no file is left behind then.
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace zq::tool
