/*
 * Supplies the ring module's name and notice texts and creates its instances, with a null answer
 * when memory runs out.
 */
#include <new>

#include "ring.h"

const zq::ModuleTexts& zq::moduleTexts() {
    static constexpr ModuleTexts texts{
        "ZQ-VUVA ZQPM",
        "ZQ-VUVA ZQPM ring modulator, by the ZQ modules team. "
        "Provided as is, without any warranty; not to be redistributed."};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    return new (std::nothrow) ring::Module(callback, hostHandle);
}
