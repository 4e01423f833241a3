/*
 * Describes each module's pins in compile-time tables and finds a module's entry by its library
 * name. A port array lists the pins in host index order, and allPlugins ties that array to a file
 * name, a slug and a plug-in class. Callers walk the list through plugins() or ask pluginOf() for
 * one entry. Both hand out views of static storage, so nothing is allocated or freed. A new module
 * needs a port array and a row in allPlugins.
 */
#include "catalog.h"

namespace zq::catalog {
namespace {

// Ranges cover the useful values the module descriptions give: table
// positions for Cutoff (0.1 per octave, top entry 1.055), Res 0 .. 1.1 (the
// output curve's span), gates and blends 0 .. 1; every default lies inside.
constexpr PortMeta filterPorts[] = {
    {0, "In", "in", Role::Audio, "Audio input"},
    {1, "Cutoff", "cutoff", Role::Control,
     "Cutoff frequency as a table position: +0.1 is about an octave up, 0 .. 1.055 the span, 0.5 "
     "(5 V) the default; the Hz depend on the mode",
     0.0f, 1.1f},
    {2, "Res", "res", Role::Control,
     "Resonance: 0 (default) none; its useful span depends on the mode, and many modes ring or "
     "self-oscillate towards 1",
     0.0f, 1.1f},
    {3, "Out", "out", Role::Output, "Filtered audio output"},
    {4, "Mode", "mode", Role::List,
     "Filter type, one of 36 (LP low-pass, HP high-pass, BP band-pass, BR band-reject); names with "
     "* run oversampled"},
    {5, "Voice", "voice", Role::Control,
     "Retrigger: a change from 0 or below to above 0 clears the filter state, e.g. from a gate",
     0.0f, 1.0f},
    {6, "SVF Poles", "svf_poles", Role::Control,
     "Sv and Rsv modes: 0 (default) two poles, 1 four poles, between blends; Synthi* and Vcs3**: "
     "tuning correction; others ignore it",
     0.0f, 1.0f},
};

// The values are positional, so a unit can be given only after minimum and maximum are written
// out. Boost out starts at 0.01 because it is a divisor: that end gives 1 / 0.01 = 100 times the
// gain, while exactly 0 is silent.
constexpr PortMeta distortionPorts[] = {
    {0, "In", "in", Role::Audio, "Audio input"},
    {1, "Distortion", "distortion", Role::Control,
     "Shaping amount: 0 passes the driven signal unshaped, 1 (10 V, default) shapes fully; no "
     "effect with Shape None",
     0.0f, 1.0f, "coef"},
    {2, "Limiter", "limiter", Role::Control, "Unused: has no effect on the output", 0.0f, 1.0f},
    {3, "Out", "out", Role::Output,
     "Shaped audio output: (In x Boost in x Level, shaped) / Boost out x Gain"},
    {4, "Shape", "shape", Role::List, "Shaping curve: None (gains only), Sine, -Exp or Tanh"},
    {5, "Gain", "gain", Role::Control,
     "Output gain: 0 (default) is silent, 1 (10 V) unity; set it and Level to hear anything", 0.0f,
     2.0f, "coef"},
    {6, "Level", "level", Role::Control,
     "Drive into the curve: 0 (default) is silent, 1 (10 V) unity, more drives harder; set it and "
     "Gain",
     0.0f, 2.0f, "coef"},
    {7, "Soft", "soft", Role::Control,
     "Softness: 0 (default) shapes every level alike, 1 leaves small signals nearly unshaped", 0.0f,
     1.0f, "coef"},
    {8, "Boost in", "boost_in", Role::Control,
     "Input gain before the curve, with Level: 1 (10 V, default) unity", 0.0f, 1.0f, "coef"},
    {9, "Boost out", "boost_out", Role::Control,
     "Output divisor: 1 (10 V, default) unity, smaller is louder; exactly 0 is silent", 0.01f, 1.0f,
     "coef"},
    {10, "over", "over", Role::List,
     "Oversampling of the curve: off, x2 or x4 (less aliasing, more CPU); no effect with Shape "
     "None"},
};

// Two pins share the name In, so a name alone does not identify a port here. The index tells them
// apart, and the symbols in_a and in_b must stay distinct.
constexpr PortMeta ringPorts[] = {
    {0, "In", "in_a", Role::Audio, "First factor of the product"},
    {1, "In", "in_b", Role::Audio, "Second factor of the product"},
    {2, "Out", "out", Role::Output,
     "The product x 1.2 x Level, limited to +-8, through the EQ filters (run at twice the rate)"},
    {3, "Level", "level", Role::Control,
     "Gain of the product: 1 (10 V, default) gives 1.2 x the product, 0 is silent", 0.0f, 1.0f,
     "coef"},
    {4, "On A", "on_a", Role::List,
     "Switch: with On B, on (default) runs the module; off silences it"},
    {5, "On B", "on_b", Role::List,
     "Switch: with On A, on (default) runs the module; off silences it"},
    {6, "Voice", "voice", Role::Control,
     "Retrigger: a change from 0 or below to above 0 clears the filters, e.g. from a gate", 0.0f,
     1.0f},
    {7, "EQ", "eq", Role::Control,
     "Tone: 0.5 (5 V, default) widest; towards 0 lowpasses the inputs (13.75 Hz), towards 1 "
     "highpasses the output (14 kHz)",
     0.0f, 1.0f},
};

// The outputs sit at 4 and 5, between inputs, because the order is the host's pin order; grouping
// the entries by role would break lookups by index.
constexpr PortMeta pannerPorts[] = {
    {0, "In L", "in_l", Role::Audio, "Left input, weighted by Mul L"},
    {1, "In R", "in_r", Role::Audio, "Right input, weighted by Mul R"},
    {2, "Level", "level", Role::Control,
     "Output level: 0 (default) is silent, 1 (10 V) unity, held at or below 0 silent; Mul L and "
     "Mul R also default to 0",
     0.0f, 1.0f, "coef"},
    {3, "Pan", "pan", Role::Control,
     "Pan, constant power: 0 (default) left, 0.5 centre, 1 right; in Stereo 0 straight, 0.5 mono, "
     "1 swapped",
     0.0f, 1.0f},
    {4, "PAN OutL", "out_l", Role::Output, "Left output"},
    {5, "PAN OutR", "out_r", Role::Output, "Right output"},
    {6, "Mul L", "mul_l", Role::Control,
     "Weight of In L: 0 (default) mutes In L, 1 (10 V) unity, negative inverts; the panner is "
     "silent until a Mul and Level are set",
     -1.0f, 1.0f, "coef"},
    {7, "Mul R", "mul_r", Role::Control,
     "Weight of In R: 0 (default) mutes In R, 1 (10 V) unity, negative inverts; the panner is "
     "silent until a Mul and Level are set",
     -1.0f, 1.0f, "coef"},
    {8, "Stereo", "stereo", Role::List,
     "Mono pans the sum of both inputs; Stereo rotates the pair"},
};

constexpr PortMeta mixerPorts[] = {
    {0, "In", "in", Role::Audio, "Audio input"},
    {1, "Mix", "mix", Role::Control,
     "Crossfade: -0.5 (-5 V, default) passes In, 0.5 gives In x Mul to in, between blends, beyond "
     "extrapolates",
     -1.0f, 1.0f},
    {2, "Mul to in", "mul", Role::Control,
     "Multiplier of In: at 1 (10 V, default) the output is In whatever Mix is", -1.0f, 1.0f,
     "coef"},
    {3, "Out", "out", Role::Output, "In + (In x Mul to in - In) x (Mix + 0.5)"},
    {4, "On", "on", Role::List,
     "On (default) runs; off does not mute: one more block is computed, then the output holds"},
};

// Each span is made from a whole array, so its size follows the table. The info command compares
// that size with the pin count of the loaded library.
constexpr PluginMeta allPlugins[] = {
    {"zq-lpf-over.sem", "zq-lpf-over", "FilterPlugin", filterPorts},
    {"zq-rivu4.sem", "zq-rivu4", "DistortionPlugin", distortionPorts},
    {"zq-ring.sem", "zq-ring", "ModulatorPlugin", ringPorts},
    {"zq-rivid.sem", "zq-rivid", "SpatialPlugin", pannerPorts},
    {"zq-zuvi.sem", "zq-zuvi", "MixerPlugin", mixerPorts},
};

}  // namespace

std::span<const PluginMeta> plugins() { return allPlugins; }

const PluginMeta* pluginOf(std::string_view file) {
    // Only the part after the last slash is compared: build/zq-ring.sem becomes zq-ring.sem. A
    // name ending in a slash becomes empty and matches no entry.
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    // Both comparisons take the full text and respect case: zq-ring and zq-ring.sem match,
    // zq-ring.bak does not.
    for (const PluginMeta& plugin : allPlugins)
        if (file == plugin.file || file == plugin.slug) return &plugin;
    return nullptr;
}

}  // namespace zq::catalog
