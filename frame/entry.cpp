// The two functions every module library exports. Everything else in a
// library is hidden.
#include "module_base.h"

#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))

ZQ_EXPORT int32_t getModuleProperties(int32_t index, ModuleProperties* props) {
    props->flags = MODULE_FLAGS;
    if (index != 0) return 0;
    const zq::ModuleTexts& texts = zq::moduleTexts();
    props->name = texts.name;
    props->id = texts.name;
    props->about = texts.about;
    return 1;
}

ZQ_EXPORT ModuleRecord* makeModule(int32_t index, int32_t processType, HostCallback callback,
                                   void* hostHandle) {
    if (index != 0 || processType != 1) return nullptr;
    zq::ModuleBase* module = zq::createModule(callback, hostHandle);
    return module != nullptr ? module->moduleRecord() : nullptr;
}
