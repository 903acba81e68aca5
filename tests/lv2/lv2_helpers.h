// Shared setup of the LV2 face's tests: the bundle as lilv discovers it
// (alone, without the system's plugins), the host features LV2 hosts give,
// and the CLAP module of the same build as the reference the face must match.
#pragma once

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "lcg.h"
#include "lv2_ports.h"
#include "urid_map.h"

namespace qrvlv2test {

using namespace qrvlv2;

// ---------------------------------------------------------------- host features

// What a host gives a plugin: the URID map and unmap, and its block limit
// through the options.
struct Features {
    UridMap urids;
    int32_t maxBlock;
    LV2_Options_Option options[2];
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &urids.unmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature* list[4] = {&mapFeature, &unmapFeature, &optionsFeature, nullptr};

    explicit Features(int32_t maxBlockLength) : maxBlock(maxBlockLength)
    {
        options[0] = {
            LV2_OPTIONS_INSTANCE, 0,        urids(LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
            urids(LV2_ATOM__Int), &maxBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
};

// ---------------------------------------------------------------- stderr

// Everything written to the process's stderr between construction and text().
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        if (file_ && saved_ >= 0) dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        std::string s;
        if (!file_) return s;
        std::rewind(file_);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
        return s;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE* file_ = nullptr;
    int saved_ = -1;
};

// ---------------------------------------------------------------- the bundle

// A lilv world holding only the built bundle, loaded once per process; what
// lilv printed while loading and checking it is kept.
struct Bundle {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::string loadOutput;
    bool verified = false;

    Bundle()
    {
        world = lilv_world_new();
        StderrCapture capture;
        LilvNode* uri = lilv_new_file_uri(world, nullptr, QRV_LV2_BUNDLE);
        lilv_world_load_bundle(world, uri);
        lilv_node_free(uri);
        LilvNode* pluginUri = lilv_new_uri(world, PLUGIN_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
        lilv_node_free(pluginUri);
        if (plugin) verified = lilv_plugin_verify(plugin);
        loadOutput = capture.text();
    }
    ~Bundle() { lilv_world_free(world); }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // A node made here and freed with the holder.
    struct Node {
        LilvNode* node;
        explicit Node(LilvNode* n) : node(n) {}
        ~Node() { lilv_node_free(node); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        operator const LilvNode*() const { return node; }
    };
    Node uri(const char* u) const { return Node(lilv_new_uri(world, u)); }
};

inline Bundle& bundle()
{
    static Bundle b;
    return b;
}

// The CLAP module of the same build, loaded once per process.
inline qrvhost::Module& clapModule()
{
    static qrvhost::Module m;
    if (!m.factory) qrvhost::load(m, QRV_MODULE_PATH);
    return m;
}

// ---------------------------------------------------------------- signals

// Deterministic noise in [-amplitude, amplitude].
struct Noise {
    uint32_t state = 12345;
    float next(float amplitude) { return amplitude * static_cast<float>(qrv::drawSigned(state)); }
};

}  // namespace qrvlv2test
