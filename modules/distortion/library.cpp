#include <new>

#include "distortion.h"

const zq::ModuleTexts& zq::moduleTexts() {
    static constexpr ModuleTexts texts{
        "ZQ-RIVU4",
        "ZQ-RIVU4 4.0 waveshaping distortion, by the ZQ modules team. "
        "This module comes without any warranty."};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    return new (std::nothrow) distortion::Module(callback, hostHandle);
}
