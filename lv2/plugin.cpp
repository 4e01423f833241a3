// The LV2 entry point of zq.lv2: ten plug-ins, two per module (see
// metadata.h, from the catalog), each an Adapter. lv2_descriptor is the library's only export.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "adapter.h"

namespace zq::lv2 {
namespace {

struct Features {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    LV2_Log_Log* log = nullptr;
};

// Walks the host's array up to its null end; a null array leaves every field null. Unknown URIs
// are passed over, and the pointers found still belong to the host.
Features readFeatures(const LV2_Feature* const* features) {
    Features f;
    for (auto* const* p = features; p != nullptr && *p != nullptr; ++p) {
        if (std::strcmp((*p)->URI, LV2_URID__map) == 0)
            f.map = static_cast<const LV2_URID_Map*>((*p)->data);
        else if (std::strcmp((*p)->URI, LV2_OPTIONS__options) == 0)
            f.options = static_cast<const LV2_Options_Option*>((*p)->data);
        else if (std::strcmp((*p)->URI, LV2_LOG__log) == 0)
            f.log = static_cast<LV2_Log_Log*>((*p)->data);
    }
    return f;
}

// bufsz:maxBlockLength from the options, else the default block. A larger
// maximum than maxBlockSize is taken as maxBlockSize (longer runs are split),
// so that a bogus option cannot make the module's buffers huge.
int32_t maxBlockLength(const Features& f) {
    // Option keys are numbers that only the host's map can give for a URI, so options without a
    // map cannot be read.
    if (f.map == nullptr || f.options == nullptr) return defaultBlockSize;
    const LV2_URID key = f.map->map(f.map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = f.map->map(f.map->handle, LV2_ATOM__Int);
    // The array ends at an entry with key 0. Type and size are checked before the value is read as
    // an int32_t, and a length below 1 is skipped while the search goes on.
    for (const LV2_Options_Option* o = f.options; o->key != 0; ++o)
        if (o->key == key && o->type == atomInt && o->size == sizeof(int32_t) &&
            o->value != nullptr) {
            const int32_t length = *static_cast<const int32_t*>(o->value);
            if (length >= 1) return std::min(length, maxBlockSize);
        }
    return defaultBlockSize;
}

// What the host holds as its opaque handle. The logger is kept for the whole life of the instance
// because activate may need it long after instantiate has returned.
struct Handle {
    std::unique_ptr<Adapter> adapter;
    LV2_Log_Logger logger{};
};

// Declared ahead because entries() stores its address, while its body searches entries().
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features);
void connectPort(LV2_Handle h, uint32_t port, void* data) {
    static_cast<Handle*>(h)->adapter->connect(port, data);
}
void activate(LV2_Handle h) {
    auto* handle = static_cast<Handle*>(h);
    // An exception must not cross into the host's C code, and activate has no return value, so the
    // log is the only place to report a failure.
    try {
        handle->adapter->activate();
    } catch (const std::exception& e) {
        lv2_log_error(&handle->logger, "zq.lv2: the module could not be started: %s\n", e.what());
    }
}
void run(LV2_Handle h, uint32_t frames) { static_cast<Handle*>(h)->adapter->run(frames); }
void deactivate(LV2_Handle h) { static_cast<Handle*>(h)->adapter->deactivate(); }
void cleanup(LV2_Handle h) { delete static_cast<Handle*>(h); }
const void* extensionData(const char*) { return nullptr; }

// The descriptor's URI points into the uri string of the same entry, so an entry must not be moved
// or copied once that pointer is set.
struct Entry {
    std::string uri;
    LV2_Descriptor descriptor;
    const PluginMeta* meta;
    Variant variant;
};

std::vector<Entry>& entries() {
    // Built once, on the first call, and never resized afterwards, so the descriptor addresses
    // given to the host stay valid.
    static std::vector<Entry> all = [] {
        std::vector<Entry> list;
        for (const PluginMeta& meta : plugins())
            for (Variant variant : {Variant::Control, Variant::Cv})
                list.push_back({pluginUri(meta, variant),
                                {nullptr, instantiate, connectPort, activate, run, deactivate,
                                 cleanup, extensionData},
                                &meta,
                                variant});
        // Set only when the list is complete: growth moves the entries, and a short string keeps
        // its characters inside itself, so an earlier pointer would dangle. Returning the vector
        // does not move its elements.
        for (Entry& e : list) e.descriptor.URI = e.uri.c_str();
        return list;
    }();
    return all;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
    const Features f = readFeatures(features);
    auto handle = std::make_unique<Handle>();
    lv2_log_logger_init(&handle->logger, const_cast<LV2_URID_Map*>(f.map), f.log);
    for (const Entry& e : entries()) {
        // The host passes back the pointer it got from lv2_descriptor, so comparing addresses is
        // enough. A descriptor from elsewhere matches nothing and yields null.
        if (&e.descriptor != descriptor) continue;
        try {
            handle->adapter =
                std::make_unique<Adapter>(*e.meta, e.variant, bundle ? bundle : ".",
                                          static_cast<float>(rate), maxBlockLength(f));
        } catch (const std::exception& ex) {
            lv2_log_error(&handle->logger,
                          "zq.lv2: %s cannot start: %s (reinstall the zq.lv2 bundle complete)\n",
                          e.uri.c_str(), ex.what());
            // Null tells the host that the instance failed; the unique_ptr frees the handle on the
            // way out.
            return nullptr;
        }
        // The host owns the handle from here until it calls cleanup, which deletes it and the
        // adapter with it.
        return handle.release();
    }
    return nullptr;
}

}  // namespace
}  // namespace zq::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    auto& all = zq::lv2::entries();
    // Null past the end stops the host's enumeration: with two modules, indexes 0 to 3 give
    // descriptors and 4 gives null.
    return index < all.size() ? &all[index].descriptor : nullptr;
}
