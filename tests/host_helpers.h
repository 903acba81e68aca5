// Shared setup for the tests that drive the built module through qrvhost, as a DAW does.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace qrvtest {

// pixman (loaded with cairo for the editor) allocates its implementation table in a
// library constructor and never frees it, so every unload of the module would leave
// that memory unreachable and the leak checker would blame the test. Keeping pixman
// resident for the whole run keeps it reachable; the module itself still unloads.
inline const bool PIXMAN_RESIDENT = dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE) != nullptr;

constexpr uint32_t NUM_PARAMS = 9;
// Plain default of each parameter id (Mode, Decay, Mix, Output, Low, Hi, Thing 1, Thing 2,
// Hold), and the range of each.
constexpr double DEFAULTS[NUM_PARAMS] = {0, 5, 5, 5, 5, 5, 5, 5, 0};
constexpr double MAXIMA[NUM_PARAMS] = {5, 10, 10, 10, 10, 10, 10, 10, 1};

// One loaded module with one host and one created and initialised instance.
// Members are destroyed in reverse order: the instance before the module is unloaded.
class HostTest : public ::testing::Test {
protected:
    qrvhost::Module module;
    qrvhost::Host host;
    qrvhost::Instance inst;

    void SetUp() override
    {
        ASSERT_TRUE(qrvhost::load(module, QRV_MODULE_PATH)) << module.error;
        ASSERT_TRUE(qrvhost::create(inst, module, host));
        ASSERT_TRUE(qrvhost::init(inst));
    }

    const clap_plugin_params_t& params()
    {
        const clap_plugin_params_t* p = qrvhost::params(inst);
        EXPECT_NE(p, nullptr);
        static const clap_plugin_params_t none{};
        return p ? *p : none;
    }

    double value(clap_id id)
    {
        double v = std::nan("");
        EXPECT_TRUE(params().get_value(inst.plugin, id, &v)) << "id " << id;
        return v;
    }

    std::vector<double> values()
    {
        std::vector<double> v;
        for (clap_id id = 0; id < NUM_PARAMS; ++id) v.push_back(value(id));
        return v;
    }

    // Sends value events through the params flush, as a host does while not processing.
    void flush(qrvhost::InputEvents& in, qrvhost::OutputEvents* out = nullptr)
    {
        qrvhost::OutputEvents sink;
        params().flush(inst.plugin, &in.list, out ? &out->list : &sink.list);
    }

    void set(clap_id id, double v)
    {
        qrvhost::InputEvents in;
        qrvhost::addParamValue(in, id, v);
        flush(in);
    }

    std::string text(clap_id id, double v, uint32_t capacity = 256)
    {
        std::vector<char> buf(capacity + 1, '#');
        EXPECT_TRUE(params().value_to_text(inst.plugin, id, v, buf.data(), capacity));
        return std::string(buf.data());
    }

    const clap_plugin_state_t& stateExt()
    {
        const clap_plugin_state_t* s = qrvhost::state(inst);
        EXPECT_NE(s, nullptr);
        static const clap_plugin_state_t none{};
        return s ? *s : none;
    }

    std::string save()
    {
        qrvhost::OutStream out;
        EXPECT_TRUE(stateExt().save(inst.plugin, &out.stream));
        return out.bytes;
    }

    bool load(const std::string& text)
    {
        qrvhost::InStream in(text);
        return stateExt().load(inst.plugin, &in.stream);
    }

    uint32_t tailSamples()
    {
        const clap_plugin_tail_t* t = qrvhost::tail(inst);
        EXPECT_NE(t, nullptr);
        return t ? t->get(inst.plugin) : 0;
    }
};

// True when every sample of every channel of every output port is exactly zero.
inline bool silent(const qrvhost::Block& b)
{
    for (const auto& port : b.out)
        for (const auto& ch : port)
            for (double x : ch)
                if (x != 0.0) return false;
    return true;
}

// Fills every input channel with a sine of the given amplitude (channel c at a slightly
// different frequency so the channels differ).
inline void fillSine(qrvhost::Block& b, double amplitude)
{
    qrvhost::shape(b);
    for (auto& port : b.in)
        for (size_t c = 0; c < port.size(); ++c)
            for (size_t f = 0; f < port[c].size(); ++f)
                port[c][f] = amplitude * std::sin(0.05 * double(f) * double(c + 1));
}

}  // namespace qrvtest
