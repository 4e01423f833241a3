/*
 * Supplies the panner's name and description texts and creates its instances; a failed allocation
 * gives a null pointer.
 */
#include <new>

#include "panner.h"

const zq::ModuleTexts& zq::moduleTexts() {
    static constexpr ModuleTexts texts{"ZQ RivID",
                                       "ZQ RivID stereo panner, by the ZQ modules team"};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    return new (std::nothrow) panner::Module(callback, hostHandle);
}
