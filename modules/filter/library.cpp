/*
 * Defines the module's two entry points: its fixed texts and the creation of a filter instance.
 */
#include <new>

#include "filter.h"

const zq::ModuleTexts& zq::moduleTexts() {
    // Static, so the returned reference outlives the call.
    static constexpr ModuleTexts texts{
        "ZQ-LPF over",
        "ZQ-LPF over 2.5: multimode resonant filter with 2x and 4x oversampled modes.\n"
        "By the ZQ modules team, https://zq-modules.example.org\n"
        "This module is provided as is, without warranty of any kind. "
        "Redistribution is not permitted."};
    return texts;
}

zq::ModuleBase* zq::createModule(HostCallback callback, void* hostHandle) {
    // If allocation fails, the constructor is skipped and the caller gets null.
    return new (std::nothrow) filter::Module(callback, hostHandle);
}
