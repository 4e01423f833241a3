#include <cmath>

#include "distortion.h"

namespace zq::distortion {

bool Module::buildTables() {
    const SharedTableRequest tables[] = {
        {&tableExp, TABLE_COUNT, "S_EXP"},
        {&tableSine, TABLE_COUNT, "S_PI"},
        {&tableExpInv, TABLE_COUNT, "S_EXP_INV"},
        {&tableTanh, TABLE_COUNT, "S_TANH"},
    };
    // The "S_EXP" answer stands for the group: all four are filled together.
    const auto fill = [](ModuleBase& base) {
        auto& m = static_cast<Module&>(base);
        fillShapeTables(m.tableExp, m.tableSine, m.tableExpInv, m.tableTanh);
    };
    const SharedTableGroup group[] = {{tables, -1.0f, fill}};
    return obtainSharedTables(group);
}

void fillShapeTables(float* tableExp, float* tableSine, float* tableExpInv, float* tableTanh) {
    // Arguments are formed in float, the functions evaluated wider, and each
    // result rounded to float before it is used further.
    for (int32_t i = 0; i <= TABLE_LAST; ++i) {
        const float t = static_cast<float>(i) * 0.0001f;
        const float u = t * 5.0f;

        // Rising exponential, flat (clamped to 0) for the first seven entries.
        const auto e = static_cast<float>(std::exp(static_cast<double>(u - 4.771f)));
        const float rising = (e * 4.0f - 0.034f) * 0.20018545f;
        tableExp[i] = rising < 0.0f ? 0.0f : rising;

        // Quarter sine: sin(t * pi / 2).
        tableSine[i] = static_cast<float>(std::sin(static_cast<double>((t * 3.1415927f) * 0.5f)));

        // Saturating exponential 1 - exp(-4.2 t), scaled to reach 1 at t = 1.
        const auto decay = static_cast<float>(std::exp(static_cast<double>(t * -4.2f)));
        tableExpInv[i] = ((t - (decay + t)) + 1.0f) * 1.0152239f;

        // tanh(5 t) scaled to reach 1 at t = 1, rounded once from long double.
        tableTanh[i] =
            static_cast<float>(std::tanh(static_cast<long double>(u)) * 5.0L * 0.20001815L);
    }
}

}  // namespace zq::distortion
