// The two functions every module library exports. Everything else in a
// library is hidden: on Linux by visibility and the version script, on
// Windows because a DLL that marks any function dllexport exports nothing
// else. C linkage and the default calling convention keep both names
// undecorated.
#include "module_base.h"

#ifdef _WIN32
#define ZQ_EXPORT extern "C" __declspec(dllexport)
#else
#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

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
