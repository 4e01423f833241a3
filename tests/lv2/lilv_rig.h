// A small LV2 host on liblilv for the zq.lv2 tests: the bundle loaded from
// the build, plug-ins instantiated with or without the options feature,
// ports fed from sample arrays in runs of chosen lengths; and the same
// signals rendered through the host library's Graph, the way zqhost renders,
// as the reference.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph.h"
#include "host.h"
#include "metadata.h"

namespace zq::test {

using Samples = std::vector<float>;

// The bundle's world, loaded once per process.
inline LilvWorld* lv2World() {
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        LilvNode* bundle =
            lilv_new_file_uri(w, nullptr, (std::string(ZQ_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
        return w;
    }();
    return world;
}

inline const LilvPlugin* lv2Plugin(const std::string& uri) {
    LilvWorld* w = lv2World();
    LilvNode* node = lilv_new_uri(w, uri.c_str());
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), node);
    lilv_node_free(node);
    return p;
}

// URIDs for the options feature.
class UridMap {
public:
    UridMap() : map_{this, &UridMap::map} {}
    LV2_URID_Map* feature() { return &map_; }

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<UridMap*>(handle)->uris_;
        const auto it = std::find(uris.begin(), uris.end(), uri);
        if (it != uris.end()) return static_cast<LV2_URID>(it - uris.begin() + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
};

// One instance of a zq.lv2 plug-in. With maxBlock > 0 the host passes the
// options feature with bufsz:maxBlockLength; with 0 it passes no features.
class Lv2Instance {
public:
    Lv2Instance(const std::string& uri, double rate, int32_t maxBlock) : maxBlock_(maxBlock) {
        plugin_ = lv2Plugin(uri);
        if (plugin_ == nullptr) throw std::runtime_error("no plug-in " + uri);
        std::vector<const LV2_Feature*> features;
        if (maxBlock > 0) {
            options_[0] = {
                LV2_OPTIONS_INSTANCE,
                0,
                map_.feature()->map(map_.feature()->handle, LV2_BUF_SIZE__maxBlockLength),
                sizeof(int32_t),
                map_.feature()->map(map_.feature()->handle, LV2_ATOM__Int),
                &maxBlock_};
            options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
            mapFeature_ = {LV2_URID__map, map_.feature()};
            optionsFeature_ = {LV2_OPTIONS__options, options_};
            features = {&mapFeature_, &optionsFeature_};
        }
        features.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin_, rate, features.data());
        if (instance_ == nullptr) throw std::runtime_error("cannot instantiate " + uri);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        buffers_.resize(ports);
        for (uint32_t i = 0; i < ports; ++i) {
            buffers_[i].assign(8192, 0.0f);
            lilv_instance_connect_port(instance_, i, buffers_[i].data());
        }
    }
    ~Lv2Instance() { lilv_instance_free(instance_); }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    void activate() { lilv_instance_activate(instance_); }
    void deactivate() { lilv_instance_deactivate(instance_); }
    float* port(uint32_t index) { return buffers_[index].data(); }
    void run(uint32_t frames) {
        if (aroundRun) aroundRun(true);
        lilv_instance_run(instance_, frames);
        if (aroundRun) aroundRun(false);
    }
    // Called just before (true) and just after (false) every run.
    std::function<void(bool)> aroundRun;
    LilvInstance* instance() { return instance_; }

private:
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    int32_t maxBlock_;
    UridMap map_;
    LV2_Options_Option options_[2]{};
    LV2_Feature mapFeature_{}, optionsFeature_{};
    std::vector<Samples> buffers_;
};

// What each input port gets: every port's samples over the whole render. A
// ControlPort or list port takes the sample at each run's start for the whole
// run; audio and CV ports take every sample.
struct Render {
    const lv2::PluginMeta* meta;
    lv2::Variant variant;
    std::vector<Samples> inputs;  // per port; empty for outputs and ports left at default
    size_t frames = 0;
};

// A render of `frames` samples with every input at its pin's default
// (audio inputs silent); tests then set the inputs they care about. Inputs
// hold one sample more than is rendered: the Graph looks one sample ahead.
inline Render defaultRender(const std::string& slug, lv2::Variant variant, size_t frames) {
    Render r;
    for (const auto& m : lv2::plugins())
        if (slug == m.slug) r.meta = &m;
    if (r.meta == nullptr) throw std::invalid_argument("no module " + slug);
    r.variant = variant;
    r.frames = frames;
    const auto library = host::Library::load(std::string(ZQ_LV2_BUNDLE) + "/" + r.meta->file);
    for (const auto& pin : library->pins())
        r.inputs.push_back(pin.isInput() ? Samples(frames + 1, pin.defaultValue()) : Samples());
    return r;
}

// Outputs per output port, interleaved by port order, through the plug-in in
// runs of `runs` lengths (cycled until `frames` are done).
inline std::vector<Samples> renderLv2(Lv2Instance& plugin, const Render& r,
                                      const std::vector<uint32_t>& runs,
                                      const std::function<void(size_t)>& beforeRun = {}) {
    std::vector<Samples> out;
    for (const auto& p : r.meta->ports)
        if (p.role == lv2::Role::Output) out.emplace_back(r.frames);
    size_t at = 0;
    for (size_t i = 0; at < r.frames; ++i) {
        const uint32_t n =
            std::min<uint32_t>(runs[i % runs.size()], static_cast<uint32_t>(r.frames - at));
        if (beforeRun) beforeRun(at);
        for (const auto& p : r.meta->ports) {
            const Samples& in = r.inputs[static_cast<size_t>(p.pin)];
            if (in.empty()) continue;
            float* port = plugin.port(static_cast<uint32_t>(p.pin));
            const bool perSample = p.role == lv2::Role::Audio ||
                                   (p.role == lv2::Role::Control && r.variant == lv2::Variant::Cv);
            if (perSample)
                std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), n, port);
            else
                port[0] = in[at];
        }
        plugin.run(n);
        size_t o = 0;
        for (const auto& p : r.meta->ports)
            if (p.role == lv2::Role::Output)
                std::copy_n(plugin.port(static_cast<uint32_t>(p.pin)), n,
                            out[o++].begin() + static_cast<std::ptrdiff_t>(at));
        at += n;
    }
    return out;
}

// The samples a ControlPort or list port really holds with runs of `runs`
// lengths: each run's first sample, held through the run.
inline Samples heldPerRun(const Samples& in, const std::vector<uint32_t>& runs) {
    Samples held(in.size());
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        const size_t n = std::min<size_t>(runs[i % runs.size()], in.size() - at);
        std::fill_n(held.begin() + static_cast<std::ptrdiff_t>(at), n, in[at]);
        at += n;
    }
    return held;
}

class ArraySignal : public host::Signal {
public:
    ArraySignal(Samples samples, Motion motion) : samples_(std::move(samples)), motion_(motion) {}
    Motion motion() const override { return motion_; }
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = samples_[std::min(static_cast<size_t>(first) + k, samples_.size() - 1)];
    }

private:
    Samples samples_;
    Motion motion_;
};

// The same render as zqhost does it: one module in a Graph with blocks of
// `block`, audio inputs streaming, controls and lists as stepped signals
// (ControlPorts and lists as they are held per run), defaults elsewhere.
inline std::vector<Samples> renderGraph(const Render& r, float rate, int32_t block,
                                        const std::vector<uint32_t>& runs) {
    host::Host host;
    host::Graph graph(host, rate, block);
    const auto node =
        graph.add("m", host::Library::load(std::string(ZQ_LV2_BUNDLE) + "/" + r.meta->file));
    for (const auto& p : r.meta->ports) {
        const Samples& in = r.inputs[static_cast<size_t>(p.pin)];
        if (in.empty()) continue;
        using Motion = host::Signal::Motion;
        if (p.role == lv2::Role::Audio)
            graph.feed(node, p.pin, std::make_shared<ArraySignal>(in, Motion::Streaming));
        else if (p.role == lv2::Role::Control && r.variant == lv2::Variant::Cv)
            graph.feed(node, p.pin, std::make_shared<ArraySignal>(in, Motion::Stepped));
        else
            graph.feed(node, p.pin,
                       std::make_shared<ArraySignal>(heldPerRun(in, runs), Motion::Stepped));
    }
    std::vector<Samples> out;
    std::vector<int32_t> outputs;
    for (const auto& p : r.meta->ports)
        if (p.role == lv2::Role::Output) {
            out.emplace_back(r.frames);
            outputs.push_back(p.pin);
        }
    for (size_t at = 0; at < r.frames;) {
        const auto n =
            static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), r.frames - at));
        graph.run(n);
        for (size_t o = 0; o < outputs.size(); ++o)
            std::copy_n(graph.output(node, outputs[o]), n,
                        out[o].begin() + static_cast<std::ptrdiff_t>(at));
        at += static_cast<size_t>(n);
    }
    return out;
}

// The first sample where two renders differ in any bit, or -1.
inline int64_t firstDifference(const std::vector<Samples>& a, const std::vector<Samples>& b) {
    if (a.size() != b.size()) return 0;
    int64_t first = -1;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
            if (std::bit_cast<uint32_t>(a[c][i]) != std::bit_cast<uint32_t>(b[c][i])) {
                if (first < 0 || static_cast<int64_t>(i) < first) first = static_cast<int64_t>(i);
                break;
            }
    return first;
}

inline const lv2::PluginMeta& moduleMeta(const std::string& slug) {
    for (const auto& m : lv2::plugins())
        if (slug == m.slug) return m;
    throw std::invalid_argument("no module " + slug);
}

inline int32_t portOf(const lv2::PluginMeta& m, const std::string& symbol) {
    for (const auto& p : m.ports)
        if (symbol == p.symbol) return p.pin;
    throw std::invalid_argument("no port " + symbol);
}

}  // namespace zq::test
