// The bundle's view of the catalog (catalog.h): each module is two plug-ins,
// one with its controls as control ports and one with them as CV ports.
#pragma once

#include <cstdint>
#include <string>

#include "catalog.h"

namespace zq::lv2 {

using catalog::PluginMeta;
using catalog::PortMeta;
using catalog::Role;

enum class Variant { Control, Cv };

// Plug-in k of the bundle is module k / 2 of the catalog, the Control variant
// at even k and the CV variant at odd k.
using catalog::plugins;
inline constexpr int32_t variantCount = 2;

inline constexpr const char* uriBase = "https://zq-modules.example.org/lv2/";
// "https://zq-modules.example.org/lv2/zq-lpf-over" and ".../zq-lpf-over-cv".
inline std::string pluginUri(const PluginMeta& plugin, Variant variant) {
    return std::string(uriBase) + plugin.slug + (variant == Variant::Cv ? "-cv" : "");
}

}  // namespace zq::lv2
