// The commands that the Windows build of zqhost (ZQHOST_MINIMAL: render and
// info, without libsndfile, FFTW, gnuplot or the forking validator) does not
// have: each says so and where to run it.
#include "commands.h"
#include "failure.h"
#include "measure.h"

namespace zq::tool {

int runPlot(const PlotOptions&) {
    throw Failure(EXIT_USAGE,
                  "zqhost plot is not in the Windows build (it needs FFTW and gnuplot); "
                  "run it with zqhost on Linux");
}

int runValidate(const ValidateOptions&) {
    throw Failure(EXIT_USAGE,
                  "zqhost validate runs on Linux only (each check forks a child process); "
                  "run it with zqhost on Linux");
}

// info prints the kind of each measured corner; this build measures none.
const char* kindName(Kind) { return "unknown"; }

}  // namespace zq::tool
