// The catalog: what the project knows about each of its own modules beyond
// the module's own pin table: which input pins are audio and which are
// controls, each control's useful range and unit, a symbol per pin (the LV2
// port symbol, also a name that a program can type: `boost_in`), what each
// pin does in one line, and the LV2 plug-in class. zqhost, the language
// binding and the LV2 bundle all read it.
//
// The pin names, directions, datatypes, defaults and list choices come from
// the loaded module itself; the LV2 Turtle generator checks every entry here
// against them (name and index), so this table cannot drift from a module
// unnoticed. Entry order = host pin index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zq::catalog {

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
    // What the pin does, in one line: its effect and useful values in the
    // module's own terms (sample values, with volts where a default is written
    // in them), and what its default means when that default is silent.
    const char* about;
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

// Every module of the project, in a fixed order.
std::span<const PluginMeta> plugins();

// The entry of a module library by its file name ("zq-lpf-over.sem", with or
// without a directory or ".sem"); nullptr for a module that is not ours.
const PluginMeta* pluginOf(std::string_view file);

}  // namespace zq::catalog
