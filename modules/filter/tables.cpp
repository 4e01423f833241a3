// Filling the shared tables. Each step is float32 in the written order; pow,
// exp and sin are evaluated in double on the float argument and rounded to
// float before the result is used further, tanh in long double.
#include <cmath>

#include "filter.h"

namespace zq::filter {
namespace {

// The transcendental steps: argument widened from float, result rounded once.
float pow2(float x) { return static_cast<float>(std::pow(2.0, static_cast<double>(x))); }
float expDouble(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float sinDouble(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }

// Group A: for Cutoff position i / 10000, F = 440 * 2^(i / 1000 - 5.158999) Hz;
// the four-pole ladder's pole coefficient k = 3.516399 f - 0.52505 f^2 - 1 and
// its resonance scales at the base rate (f = 2F / fs) and at twice the rate
// (f = F / fs), and the pole coefficient of the mirrored frequency fs/2 - F.
void fillPitch(FilterTables& m, float fs) {
    for (int32_t i = 0; i <= PITCH_TABLE_SIZE - 2; ++i) {
        const float x = static_cast<float>(i) * 0.001f - 0.152999f - 0.006f - 5.0f;
        const float f = pow2(x) * 440.0f;

        const float a = (1.0f / fs) * (f * 2.0f);
        const float k = a * 3.516399f - (a * 0.52505f) * a - 1.0f;
        m.ok0Pitch.data[i] = k;
        const float pA = (k + 1.0f) * 0.5f;
        m.os0Pitch.data[i] = expDouble((1.449986f - pA) * 1.229991f) - 0.930001f;
        m.osloo1Pitch.data[i] = expDouble(3.15f - pA * 1.75f);

        const float b = ((fs * 0.5f - f) * 2.0f) * (1.0f / fs);
        m.ohpPitch.data[i] = b * 3.6f - (b * 1.5999f) * b - 1.0f;

        const float c = (1.0f / (2.0f * fs)) * (f * 2.0f);
        const float k2 = c * 3.516399f - (c * 0.52505f) * c - 1.0f;
        m.ok0_2Pitch.data[i] = k2;
        const float pB = (k2 + 1.0f) * 0.5f;
        m.osloPitch.data[i] = expDouble((pB * 0.5f - 0.78f) * -2.2f) - 1.3f;
        m.oslo1Pitch.data[i] = expDouble(3.15f - pB * 1.75f);
    }
}

// Group B: resonance compensation (acr) and tuned one-pole gain of the
// nonlinear four-pole ladder, for the core running at rate r.
void fillLadder(float f, float r, float* acr, float* gain) {
    const float a = f * (1.0f / (r * 0.5f));
    const float g = f * (1.0f / r);
    *acr = a * 1.8409f - (a * a) * 3.9364f + 0.9968f;
    const float fcr = ((a * a) * a) * 1.873f + (a * a) * 0.4955f - a * 0.649f + 0.9988f;
    *gain = 1.0f - expDouble(fcr * -6.2831855f * g);
}

void fillLadders(FilterTables& m, float fs) {
    for (int32_t i = 0; i <= LADDER_TABLE_SIZE - 2; ++i) {
        const float x = static_cast<float>(i) * 0.001f - 5.0f + 0.022f;
        const float f = pow2(x) * 440.0f;
        fillLadder(f, fs, &m.okacr.data[i], &m.ok2vg.data[i]);
        fillLadder(f, 2.0f * fs, &m.okacro.data[i], &m.ok2vgo.data[i]);
        fillLadder(f, 4.0f * fs, &m.okacro4.data[i], &m.ok2vgo4.data[i]);
    }
}

// Group C: entry i is tanh(i * 0.0001f - 1), formed and evaluated in long
// double. The float factor is not exactly 1/10000, so the centre entry is
// about -2.5e-8 rather than 0.
void fillTanh(FilterTables& m, float) {
    for (int32_t i = 0; i <= TANH_TABLE_SIZE - 2; ++i) {
        const long double u =
            static_cast<long double>(i) * static_cast<long double>(0.0001f) - 1.0L;
        m.mgTanh.data[i] = static_cast<float>(std::tanh(u));
    }
}

// Group D: the state-variable frequency coefficient 2 sin(pi F / fs) for
// F = 440 * 2^(i / 1000 - 5), and the largest coefficient a stage with damping
// 1 - i / 10000 keeps stable (independent of fs).
void fillStateVariable(FilterTables& m, float fs) {
    for (int32_t i = 0; i <= SV_TABLE_SIZE - 2; ++i) {
        const float f = pow2(static_cast<float>(i) * 0.001f - 5.0f) * 440.0f;
        m.svVolt.data[i] = sinDouble(f * 3.1415927f * (1.0f / fs)) * 2.0f;
        const float q = static_cast<float>(i) * 0.0512f;
        m.svRes.data[i] = ((q * 0.000025f + 0.009f) * q + 7.8f) * 0.1f;
    }
}

// Group E: the 18 dB pole filters. The frequency law is stretched by 1.093
// around L = 9.1 and held to m = 0 .. 10 (13.75 Hz .. 14080 Hz); w, the
// resonance weight folded into the "or" tables, falls linearly with L.
void fillPoles(FilterTables& m, float fs) {
    for (int32_t i = 0; i <= POLE_TABLE_SIZE - 2; ++i) {
        const float l = static_cast<float>(i) * 0.001f - 0.4f;
        float octave = (l - 9.1f) * 0.093f + l;
        if (octave > 10.0f)
            octave = 10.0f;
        else if (octave < 0.0f)
            octave = 0.0f;
        const float f = pow2(octave - 5.0f) * 440.0f;

        float w = (20.8f - (l * 2.0f - 7.8f)) * 0.102f;
        if (w < 0.0f) w = 0.0f;

        const float f2 = f * 2.0f;
        const float r = (1.0f / fs) * f2;
        const float kb = r * 3.2f - (r * 0.71f) * r - 0.9987f;
        m.ok0_18b.data[i] = kb;
        m.or0_18b.data[i] = expDouble(3.15f - ((kb + 1.0f) * 0.5f) * 1.75f) * w;

        const float r2 = (1.0f / (2.0f * fs)) * f2;
        const float kb2 = r2 * 3.2f - (r2 * 0.71f) * r2 - 0.9987f;
        m.ok0_18bo.data[i] = kb2;
        m.or0_18bo.data[i] = expDouble(3.15f - ((kb2 + 1.0f) * 0.5f) * 1.75f) * w;
    }
}

}  // namespace

template <void (*Fill)(FilterTables&, float)>
void Module::fillGroup(ModuleBase& module) {
    Module& m = static_cast<Module&>(module);
    Fill(m.tables_, m.getSampleRate());
}

bool Module::buildTables() {
    // Requested in this order, all before any is filled; the first table of
    // each group decides for the group.
    FilterTables& t = tables_;
    const SharedTableRequest pitch[] = {
        t.ok0Pitch.request("ok0-pitch"),      t.ok0_2Pitch.request("ok0_2-pitch"),
        t.os0Pitch.request("os0-pitch"),      t.osloPitch.request("oslo-pitch"),
        t.oslo1Pitch.request("oslo1-pitch"),  t.ohpPitch.request("ohp-pitch"),
        t.osloo1Pitch.request("osloo1-pitch")};
    const SharedTableRequest ladders[] = {
        t.okacr.request("okacr"),   t.ok2vg.request("ok2vg"),     t.okacro.request("okacro"),
        t.ok2vgo.request("ok2vgo"), t.okacro4.request("okacro4"), t.ok2vgo4.request("ok2vgo4")};
    const SharedTableRequest tanhCurve[] = {t.mgTanh.request("oMg_Tanh")};
    const SharedTableRequest stateVariable[] = {t.svVolt.request("ZQ-SV-volt"),
                                                t.svRes.request("ZQ-SV-res")};
    const SharedTableRequest poles[] = {
        t.ok0_18b.request("ok0_18_b"), t.or0_18b.request("or0_18_b"),
        t.ok0_18bo.request("ok0_18_bo"), t.or0_18bo.request("or0_18_bo")};
    const float fs = getSampleRate();
    const SharedTableGroup groups[] = {
        {pitch, fs, &fillGroup<fillPitch>},    {ladders, fs, &fillGroup<fillLadders>},
        {tanhCurve, fs, &fillGroup<fillTanh>}, {stateVariable, fs, &fillGroup<fillStateVariable>},
        {poles, fs, &fillGroup<fillPoles>},
    };
    return obtainSharedTables(groups);
}

}  // namespace zq::filter
