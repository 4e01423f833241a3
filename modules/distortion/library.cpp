/*
 * Gives the host the module's name and notice texts and creates instances of it, with null rather
 * than an exception when the allocation fails.
 */
#include <new>

#include "distortion.h"

const zq::ModuleTexts& zq::moduleTexts() {
    static constexpr ModuleTexts texts{
        "ZQ-RIVU4",
        "ZQ-RIVU4 4.0 waveshaping distortion, by the ZQ modules team.\n"
        "This module is provided as is, without warranty of any kind. "
        "Redistribution is not permitted.\n"
        "This version is freeware."};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    return new (std::nothrow) distortion::Module(callback, hostHandle);
}
