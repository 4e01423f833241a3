#include "catalog.h"

namespace zq::catalog {
namespace {

// Ranges cover the useful values the module descriptions give: table
// positions for Cutoff (0.1 per octave, top entry 1.055), Res 0 .. 1.1 (the
// output curve's span), gates and blends 0 .. 1; every default lies inside.
constexpr PortMeta filterPorts[] = {
    {0, "In", "in", Role::Audio},
    {1, "Cutoff", "cutoff", Role::Control, 0.0f, 1.1f},
    {2, "Res", "res", Role::Control, 0.0f, 1.1f},
    {3, "Out", "out", Role::Output},
    {4, "Mode", "mode", Role::List},
    {5, "Voice", "voice", Role::Control, 0.0f, 1.0f},
    {6, "SVF Poles", "svf_poles", Role::Control, 0.0f, 1.0f},
};

constexpr PortMeta distortionPorts[] = {
    {0, "In", "in", Role::Audio},
    {1, "Distortion", "distortion", Role::Control, 0.0f, 1.0f, "coef"},
    {2, "Limiter", "limiter", Role::Control, 0.0f, 1.0f},
    {3, "Out", "out", Role::Output},
    {4, "Shape", "shape", Role::List},
    {5, "Gain", "gain", Role::Control, 0.0f, 2.0f, "coef"},
    {6, "Level", "level", Role::Control, 0.0f, 2.0f, "coef"},
    {7, "Soft", "soft", Role::Control, 0.0f, 1.0f, "coef"},
    {8, "Boost in", "boost_in", Role::Control, 0.0f, 1.0f, "coef"},
    {9, "Boost out", "boost_out", Role::Control, 0.01f, 1.0f, "coef"},
    {10, "over", "over", Role::List},
};

constexpr PortMeta ringPorts[] = {
    {0, "In", "in_a", Role::Audio},
    {1, "In", "in_b", Role::Audio},
    {2, "Out", "out", Role::Output},
    {3, "Level", "level", Role::Control, 0.0f, 1.0f, "coef"},
    {4, "On A", "on_a", Role::List},
    {5, "On B", "on_b", Role::List},
    {6, "Voice", "voice", Role::Control, 0.0f, 1.0f},
    {7, "EQ", "eq", Role::Control, 0.0f, 1.0f},
};

constexpr PortMeta pannerPorts[] = {
    {0, "In L", "in_l", Role::Audio},
    {1, "In R", "in_r", Role::Audio},
    {2, "Level", "level", Role::Control, 0.0f, 1.0f, "coef"},
    {3, "Pan", "pan", Role::Control, 0.0f, 1.0f},
    {4, "PAN OutL", "out_l", Role::Output},
    {5, "PAN OutR", "out_r", Role::Output},
    {6, "Mul L", "mul_l", Role::Control, -1.0f, 1.0f, "coef"},
    {7, "Mul R", "mul_r", Role::Control, -1.0f, 1.0f, "coef"},
    {8, "Stereo", "stereo", Role::List},
};

constexpr PortMeta mixerPorts[] = {
    {0, "In", "in", Role::Audio},
    {1, "Mix", "mix", Role::Control, -1.0f, 1.0f},
    {2, "Mul to in", "mul", Role::Control, -1.0f, 1.0f, "coef"},
    {3, "Out", "out", Role::Output},
    {4, "On", "on", Role::List},
};

constexpr PluginMeta allPlugins[] = {
    {"zq-lpf-over.sem", "zq-lpf-over", "FilterPlugin", filterPorts},
    {"zq-rivu4.sem", "zq-rivu4", "DistortionPlugin", distortionPorts},
    {"zq-ring.sem", "zq-ring", "ModulatorPlugin", ringPorts},
    {"zq-rivid.sem", "zq-rivid", "SpatialPlugin", pannerPorts},
    {"zq-zuvi.sem", "zq-zuvi", "MixerPlugin", mixerPorts},
};

}  // namespace

std::span<const PluginMeta> plugins() { return allPlugins; }

}  // namespace zq::catalog
