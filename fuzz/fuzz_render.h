// A short render of a patch, made the way `zqhost render` makes it: for the
// fuzz targets of the patch reader and of values and signals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "failure.h"
#include "fuzz_support.h"
#include "patch.h"
#include "rig.h"
#include "text.h"

namespace zq::fuzz {

// At most this many frames of a patch are rendered, in blocks of at most
// maxBlock: enough to pass every module's start, a step and its sleep.
inline constexpr int64_t maxFrames = 3000;
inline constexpr int maxBlock = 1024;

// Checks `patch` with `zqhost render`'s checks (rate, block, length), builds
// its rig and runs it for at most maxFrames frames. A Failure is zqhost's
// answer to a bad input and ends the run quietly; anything else escapes, as
// it would reach zqhost's "internal fault". A patch that names a module by
// path or an input file is not run: those would read files outside the
// module directory.
inline void renderBriefly(const tool::PatchSpec& patch) {
    using namespace tool;
    keepModulesLoaded();
    if (patch.input) return;
    for (const ModuleSpec& m : patch.modules)
        if (m.module.find('/') != std::string::npos) return;
    try {
        const double rate = checkedRate(patch.rate.value_or(48000.0));
        const int block = checkedBlock(patch.block.value_or(1024));
        const double duration =
            patch.duration ? parseSeconds(*patch.duration, rate, "duration") : 1.0;
        const double tail = patch.tail ? parseSeconds(*patch.tail, rate, "tail") : 0.0;
        checkLength(duration + tail);
        const int64_t frames =
            patch.duration ? std::llround(duration * rate) : static_cast<int64_t>(rate);
        const int64_t total = frames + (patch.tail ? std::llround(tail * rate) : 0);

        RigSettings settings;
        settings.rate = rate;
        settings.block = std::min(block, maxBlock);
        settings.end = frames;
        settings.moduleDir = moduleDir();
        Rig rig(patch, settings);
        for (int64_t done = 0; done < std::min(total, maxFrames);) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(settings.block, total - done));
            rig.graph().run(n);
            done += n;
        }
    } catch (const Failure&) {
    }
}

}  // namespace zq::fuzz
