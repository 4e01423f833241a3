// What the LV2 bundle says about each module beyond the module's own pin
// table: which input pins are audio and which are controls, each control's
// range and unit, the port symbols and the plug-in URIs.
//
// The pin names, directions, datatypes, defaults and list choices come from
// the loaded module itself; the Turtle generator checks every entry here
// against them (name and index), so this table cannot drift from a module
// unnoticed. LV2 port index = host pin index.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zq::lv2 {

enum class Role {
    Audio,    // audio input: an lv2:AudioPort in both plug-ins
    Control,  // control-like audio pin: lv2:ControlPort, or lv2:CVPort in the CV plug-in
    List,     // list pin: an integer lv2:enumeration control port in both plug-ins
    Output,   // audio output: an lv2:AudioPort
};

struct PortMeta {
    int32_t pin;         // host pin index, also the LV2 port index
    const char* name;    // the module's pin name, checked
    const char* symbol;  // LV2 port symbol: stable, lower case, unique in the plug-in
    Role role;
    float minimum = 0.0f;  // range of a Control port (ignored otherwise)
    float maximum = 1.0f;
    const char* unit = nullptr;  // an LV2 units: term ("coef"), or none
};

struct PluginMeta {
    const char* file;         // the module library in the bundle
    const char* slug;         // URI and Turtle file name stem
    const char* pluginClass;  // an lv2: plug-in class
    std::span<const PortMeta> ports;
};

enum class Variant { Control, Cv };

// Every module of the bundle, in a fixed order; plug-in k of the bundle is
// module k / 2, the Control variant at even k and the CV variant at odd k.
std::span<const PluginMeta> plugins();
inline constexpr int32_t variantCount = 2;

inline constexpr const char* uriBase = "https://zq-modules.example.org/lv2/";
// "https://zq-modules.example.org/lv2/zq-lpf-over" and ".../zq-lpf-over-cv".
std::string pluginUri(const PluginMeta& plugin, Variant variant);

}  // namespace zq::lv2
