// Writes the bundle's Turtle: manifest.ttl and one <slug>.ttl per module,
// each describing the module's two plug-ins. Every port comes from the module's
// own pin table, read by loading the module with the host library, and from
// the catalog (tools/catalog), checked entry by entry against the pins.
//
// zq_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host.h"
#include "metadata.h"

namespace {

using zq::host::PinInfo;
using zq::lv2::PluginMeta;
using zq::lv2::PortMeta;
using zq::lv2::Role;
using zq::lv2::Variant;

// A float as a Turtle decimal that reads back as the same float.
std::string number(float v) {
    // Without a precision, to_chars picks the shortest digits that still identify the float, so
    // 0.1f gives 0.1, and it ignores the locale, which could otherwise put a comma in the number.
    // It writes no terminating zero, hence the end pointer.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string s(text, end);
    // A whole value such as 10 comes out as "10", which Turtle reads as an integer, so it becomes
    // "10.0". Text with an exponent, such as 1e-05, stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    if (static_cast<float>(std::strtod(s.c_str(), nullptr)) != v)
        throw std::runtime_error("the value " + s + " does not read back exactly");
    return s;
}

// A short Turtle string cannot hold a raw line break, quote or backslash, so each is escaped: a"b
// becomes "a\"b". The line break matters in practice, as pluginText puts one into the comment of
// the CV variant.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The module's pins against the catalog: same count, names and roles.
void check(const PluginMeta& meta, const std::vector<PinInfo>& pins) {
    const std::string where = std::string(meta.file) + ": ";
    // The counts are compared first because the loop below indexes the catalog's ports by the
    // module's pin number.
    if (pins.size() != meta.ports.size())
        throw std::runtime_error(where + "the module has " + std::to_string(pins.size()) +
                                 " pins, the catalog lists " + std::to_string(meta.ports.size()));
    std::set<std::string> symbols;
    for (size_t i = 0; i < pins.size(); ++i) {
        const PortMeta& port = meta.ports[i];
        const PinInfo& pin = pins[i];
        const std::string at = where + "pin " + std::to_string(i) + " (" + pin.name + "): ";
        // The position must match as well as the name: portText writes port.pin as the LV2 index,
        // while pluginText pairs ports and pins by position.
        if (port.pin != static_cast<int32_t>(i) || pin.name != port.name)
            throw std::runtime_error(at + "the catalog names " + port.name);
        // A list input fits only List, and an audio input fits Audio or Control. An output must be
        // audio and fits only Output, and an input that is neither list nor audio fits no role.
        const bool roleFits = pin.isInput()
                                  ? (pin.isList() ? port.role == Role::List
                                                  : pin.isAudio() && (port.role == Role::Audio ||
                                                                      port.role == Role::Control))
                                  : pin.isAudio() && port.role == Role::Output;
        if (!roleFits)
            throw std::runtime_error(at + "its role in the catalog does not fit the pin");
        // Written as a negated "inside the range", so that a NaN default, for which both
        // comparisons are false, is refused too. List ports are left out because portText takes
        // their range from the choices.
        if (port.role == Role::Control &&
            !(port.minimum <= pin.defaultValue() && pin.defaultValue() <= port.maximum))
            throw std::runtime_error(at + "the default lies outside the catalog range");
        if (port.about == nullptr || *port.about == '\0')
            throw std::runtime_error(at + "the catalog says nothing of what the pin does");
        // insert reports false for a symbol already present. LV2 wants symbols unique within one
        // plug-in only, and the set lives for one call, so two modules may share a symbol.
        if (!symbols.insert(port.symbol).second)
            throw std::runtime_error(at + "the symbol " + port.symbol + " is used twice");
    }
}

// Builds one port as a bracketed Turtle node. Each property brings its own leading semicolon, so
// optional ones can be appended without knowing what follows. The variant changes only Control
// ports; a list stays a control port in both. The arguments must have passed check, which main
// calls first.
std::string portText(const PortMeta& port, const PinInfo& pin, Variant variant) {
    std::ostringstream t;
    t << "[\n        a lv2:" << (pin.isInput() ? "InputPort" : "OutputPort") << " , lv2:";
    switch (port.role) {
    case Role::Audio:
    case Role::Output: t << "AudioPort"; break;
    case Role::Control: t << (variant == Variant::Cv ? "CVPort" : "ControlPort"); break;
    case Role::List: t << "ControlPort"; break;
    }
    t << " ;\n        lv2:index " << port.pin << " ;\n        lv2:symbol " << quoted(port.symbol)
      << " ;\n        lv2:name " << quoted(pin.name) << " ;\n        rdfs:comment "
      << quoted(port.about);
    if (port.role == Role::Control) {
        t << " ;\n        lv2:default " << number(pin.defaultValue()) << " ;\n        lv2:minimum "
          << number(port.minimum) << " ;\n        lv2:maximum " << number(port.maximum);
        if (port.unit != nullptr) t << " ;\n        units:unit units:" << port.unit;
    }
    if (port.role == Role::List) {
        // The range comes from the values and not from their order or number, so "off=0,x2=1,x4=2"
        // gives 0 to 2. front() needs a list pin to have at least one choice.
        int32_t low = pin.choices.front().value, high = low;
        for (const auto& c : pin.choices) {
            low = std::min(low, c.value);
            high = std::max(high, c.value);
        }
        // The default is cast to an integer so that it prints as 0 and not 0.0, in keeping with
        // the lv2:integer property.
        t << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration ;\n        lv2:default "
          << static_cast<int32_t>(pin.defaultValue()) << " ;\n        lv2:minimum " << low
          << " ;\n        lv2:maximum " << high << " ;\n        lv2:scalePoint";
        for (size_t c = 0; c < pin.choices.size(); ++c)
            t << (c == 0 ? " " : " ,\n            ") << "[ rdfs:label "
              << quoted(pin.choices[c].name) << " ; rdf:value " << pin.choices[c].value << " ]";
    }
    t << "\n    ]";
    return t.str();
}

// Turtle prefixes hold for one document, so the manifest and each module's file start with this
// block. A term under a new prefix needs its line here, or the files using it will not parse.
const char* prefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

std::string pluginText(const PluginMeta& meta, const zq::host::Library& library, Variant variant) {
    std::ostringstream t;
    const bool cv = variant == Variant::Cv;
    // The features are optional because plugin.cpp manages without them: with no map or options it
    // takes the default block size. Name and comment come from the loaded module, and the suffix
    // lets a user tell the two variants apart in a host's list.
    t << "<" << zq::lv2::pluginUri(meta, variant)
      << ">\n    a lv2:Plugin , lv2:" << meta.pluginClass << " ;\n    doap:name "
      << quoted(library.name() + (cv ? " (CV)" : "")) << " ;\n    rdfs:comment "
      << quoted(library.about() +
                (cv ? "\nIts controls are CV ports, for audio-rate modulation." : ""))
      << " ;\n    lv2:minorVersion 1 ;\n    lv2:microVersion 0 ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , bufsz:boundedBlockLength , opts:options ,"
         " urid:map , log:log ;\n"
      << "    opts:supportedOption bufsz:maxBlockLength ;\n    lv2:port ";
    const auto& pins = library.pins();
    // The ports are the comma-separated objects of a single lv2:port, and the full stop after the
    // loop closes the plug-in's whole statement.
    for (size_t i = 0; i < pins.size(); ++i)
        t << (i == 0 ? "" : " , ") << portText(meta.ports[i], pins[i], variant);
    t << " .\n";
    return t.str();
}

// Writes `text` to `file` through a temporary file, so no half-written file
// is ever left.
void write(const std::filesystem::path& file, const std::string& text) {
    // The temporary file sits beside its target, so the rename stays within one file system.
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the last buffered bytes, so a full disk may show only here; the stream
        // is therefore tested after it. A failure throws before the rename and leaves the earlier
        // file untouched.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zq_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME\n";
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    const std::string binary = argv[2];
    try {
        std::string manifest = prefixes;
        for (const PluginMeta& meta : zq::lv2::plugins()) {
            // The library stays loaded until the end of this pass, since check and pluginText read
            // its pins by reference.
            const auto library = zq::host::Library::load(bundle / meta.file);
            check(meta, library->pins());
            std::string text = prefixes;
            // Both variants go into one file, and both manifest entries point to it. The URIs come
            // from pluginUri, which plugin.cpp uses for its descriptors too, so a host can match
            // description and binary.
            for (Variant variant : {Variant::Control, Variant::Cv}) {
                text += pluginText(meta, *library, variant) + "\n";
                manifest += "<" + zq::lv2::pluginUri(meta, variant) +
                            ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
                            "> ;\n    rdfs:seeAlso <" + meta.slug + ".ttl> .\n\n";
            }
            write(bundle / (std::string(meta.slug) + ".ttl"), text);
        }
        // Written last, so the files it refers to exist by then, and a module that fails to load
        // or to pass check leaves the earlier manifest in place.
        write(bundle / "manifest.ttl", manifest);
    } catch (const std::exception& e) {
        std::cerr << "zq_lv2_ttl: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
