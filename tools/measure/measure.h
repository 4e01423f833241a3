// Measurements of one module, made by running its .sem through the host
// library exactly as `zqhost render` does: the data behind `zqhost plot`.
// A test signal is fed into one input pin; every other pin keeps its
// setting or default. Spectra come from FFTW.
#pragma once

#include <complex>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zq::tool {

// The module under measurement: the module with its settings, and where
// the test signal goes in and comes out.
struct Subject {
    std::string module;                 // MODULE.sem, a path or a name
    std::vector<std::string> settings;  // PIN=VALUE, as for render
    std::string into;                   // the driven pin; empty: the first audio input
    std::vector<std::string> outputs;   // the read pins; empty: the first audio output
    double rate = 48000.0;
    std::filesystem::path moduleDir;
};

// What a run produced: the module's name, a label per output and its
// samples.
struct Run {
    std::string moduleName;
    std::vector<std::string> outputNames;
    std::vector<std::vector<float>> outputs;
};

// Runs the module with `signal` on the driven pin, as many samples as the
// signal has. Throws Failure as render does (unknown pin, bad value, ...).
Run runSubject(const Subject& subject, const std::vector<float>& signal);

// A complex frequency response on the bins of a real FFT: bin k is
// k * rate / size Hz, k = 0 .. size / 2. Bins outside lowHz .. highHz
// (where a sweep put no energy) are not valid.
struct Response {
    double rate = 48000.0;
    size_t size = 0;
    std::vector<std::complex<double>> bins;
    double lowHz = 0.0;
    double highHz = 0.0;

    double binHz(size_t k) const {
        return static_cast<double>(k) * rate / static_cast<double>(size);
    }
    // Linear interpolation between the neighbouring bins.
    std::complex<double> at(double hz) const;
    double gainDb(double hz) const;
};

enum class Method {
    Impulse,  // one sample of `level`: the small-signal response
    Sweep,    // an exponential sine sweep at `level`, divided out: the response at that level
};

// The response of every output of the subject (one run). Throws Failure.
std::vector<Response> measureResponse(const Subject& subject, Method method, double level,
                                      Run* run = nullptr);

// How far a response measurement's output has died away by its end: the RMS
// level of its last eighth against that of its loudest eighth, in dB. A
// stable module has rung out long before (tens of dB down); a filter that
// self-oscillates, or latches, keeps going (near 0 dB), and the response
// drawn from such a run means nothing. -200 for a silent output.
double decayDb(const std::vector<float>& output);

// Below this decay a response counts as dying away; at or above it, as
// self-oscillating.
inline constexpr double selfOscillationDb = -20.0;

// The kind of a filter response, read from its shape.
enum class Kind { LowPass, HighPass, BandPass, Notch, Unknown };
const char* kindName(Kind kind);
// What a kind's corner is called: "-3 dB point", "peak", "dip".
const char* cornerName(Kind kind);
Kind classify(const Response& r);

// The frequency that characterises a response of that kind: the -3 dB
// point of a low-pass (below its gain at DC) or a high-pass (below its
// gain near Nyquist), the peak of a band-pass, the dip of a notch. Nothing
// when the response has none inside the band.
std::optional<double> cornerHz(const Response& r, Kind kind);

// The measured law Cutoff -> corner frequency of one module setting: the
// subject with "Cutoff" stepped over 0 .. 1.05. `kind` is classified at
// Cutoff 0.5.
struct CutoffLaw {
    Kind kind = Kind::Unknown;
    std::vector<double> cutoff;
    std::vector<double> hz;  // NaN where the corner lies outside the band
};
CutoffLaw measureCutoffLaw(const Subject& subject);
// The same law at the given Cutoff values only.
CutoffLaw measureCutoffLaw(const Subject& subject, const std::vector<double>& cutoffs);

// The Cutoff whose measured corner is `hz`, found from the law and refined
// by measuring; `measured` receives the corner at the answer. Throws
// Failure(EXIT_VALUE) when the setting has no corner or `hz` lies outside
// what it reaches.
double cutoffForHz(const Subject& subject, double hz, const CutoffLaw& law, double& measured);

// The static curve: `levels` held one after another on the driven pin for
// `hold` samples each; per output, the value at the end of each hold.
std::vector<std::vector<double>> measureTransfer(const Subject& subject,
                                                 const std::vector<double>& levels, int64_t hold,
                                                 Run* run = nullptr);

// A magnitude spectrum in dB re a full-scale sine (amplitude 1.0): the power
// averaged over half-overlapping Blackman-Harris frames of `size` samples
// (one zero-padded frame for a shorter signal).
struct Spectrum {
    double rate = 48000.0;
    std::vector<double> hz;
    std::vector<double> db;
};
Spectrum spectrumOf(const std::vector<float>& samples, double rate, size_t size);

// The spectrum of every output of the subject driven by a sine of `hz` at
// `level`: 100 ms to settle, then the spectrum of four half-overlapping
// frames of `size`. Throws Failure.
std::vector<Spectrum> measureSpectrum(const Subject& subject, double hz, double level, size_t size,
                                      Run* run = nullptr);

// The level at `fundamental` and the strongest component away from DC and
// from the harmonics of `fundamental` below Nyquist: for a module driven by
// one sine these are the aliases (harmonics folded back from above
// Nyquist). Both in dB re full scale.
struct AliasReport {
    double fundamentalDb = 0.0;
    double aliasDb = 0.0;
    double aliasHz = 0.0;
};
AliasReport aliasReport(const Spectrum& s, double fundamental);

}  // namespace zq::tool
