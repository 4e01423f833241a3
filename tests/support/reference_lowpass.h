// The sixth-order oversampling lowpass written plainly from its equation,
// one sample at a time, for tests that rebuild an oversampled signal path.
#pragma once

namespace zq::test {

// y[n] = b0 x[n] + sum_j (b[j] x[n-j] - a[j] y[n-j]), summed in that order in
// T; the output is y[n] * 0.98, outside the recursion.
template <class T>
struct ReferenceLowpass {
    T b[7], a[7];
    T x[7] = {}, y[7] = {};

    float step(float v) {
        for (int j = 6; j >= 1; --j) {
            x[j] = x[j - 1];
            y[j] = y[j - 1];
        }
        x[0] = v;
        T acc = b[0] * x[0];
        for (int j = 1; j <= 6; ++j) acc = (b[j] * x[j] - a[j] * y[j]) + acc;
        y[0] = acc;
        return static_cast<float>(acc * static_cast<T>(0.98));
    }
};

// The 4x set, typed in from its design figures; it runs in double.
inline ReferenceLowpass<double> referenceLowpass4x() {
    return {
        {5.014767713646144e-05, 0.0003008860628187686, 0.0007522151570469216, 0.0010029535427292288,
         0.0007522151570469216, 0.0003008860628187686, 5.014767713646144e-05},
        {1.0, -4.88634302549356, 10.440839689266676, -12.424898405841082, 8.662599558972373,
         -3.3510176688751123, 0.5619532297293205}};
}

}  // namespace zq::test
