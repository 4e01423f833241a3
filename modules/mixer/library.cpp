/*
 * Supplies the module's name and description texts and creates its instances; a failed allocation
 * gives a null pointer.
 */
#include <new>

#include "mixer.h"

const zq::ModuleTexts& zq::moduleTexts() {
    static constexpr ModuleTexts texts{"ZQ ZuvI",
                                       "ZQ ZuvI crossfade mixer, by the ZQ modules team"};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    return new (std::nothrow) mixer::Module(callback, hostHandle);
}
