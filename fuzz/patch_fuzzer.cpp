// The patch reader: any bytes as a patch file, then, for a patch it accepts,
// the rig built from it and a short render, as `zqhost render PATCH` runs it.
#include <cstddef>
#include <cstdint>

#include "fuzz_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zq::fuzz::MemoryFile file;
    zq::tool::PatchSpec patch;
    try {
        patch = zq::tool::readPatch(file.hold(data, size));
    } catch (const zq::tool::Failure&) {
        return 0;
    }
    zq::fuzz::renderBriefly(patch);
    return 0;
}
