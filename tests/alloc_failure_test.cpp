// Memory running out inside a host's call: every callback that allocates
// answers with its failure value instead of letting an exception cross the C
// interface, and a failed call changes nothing. This binary replaces the
// global allocation functions so that a test can make the n-th allocation
// from now on fail.
#include "alloc_hooks.h"
#include "host_helpers.h"

#include <new>

using namespace qrvhost;
using qrvtest::DEFAULTS;
using qrvtest::HostTest;
using qrvtest::NUM_PARAMS;

namespace {

// Allocations left before the next one fails; negative: none fails.
std::atomic<long> allowance{-1};
std::atomic<long> refused{0};

}  // namespace

void qrvtest::onAllocate()
{
    long left = allowance.load();
    while (left >= 0 && !allowance.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        allowance = -1;
        ++refused;
        throw std::bad_alloc();
    }
}

void qrvtest::onRelease(void*) noexcept {}

namespace {

// Runs call with the n-th allocation failing, for n = 0, 1, 2, ... until a
// run needs no refusal. Each run must return normally (no exception) and pass
// check(result, failed). Returns the number of runs in which an allocation failed.
template <class Call, class Check>
int underEveryFailure(Call call, Check check)
{
    int failures = 0;
    for (long n = 0; n < 10000; ++n) {
        const long before = refused.load();
        bool threw = false;
        decltype(call()) result{};
        allowance = n;
        try {
            result = call();
        } catch (...) {
            threw = true;
        }
        allowance = -1;
        const bool failed = refused.load() != before;
        EXPECT_FALSE(threw) << "an exception crossed the interface with allocation " << n
                            << " failing";
        check(result, failed);
        if (!failed) break;
        ++failures;
    }
    return failures;
}

TEST_F(HostTest, CreateAnswersNullWhenMemoryRunsOut)
{
    const char* id = qrvhost::descriptor(module, 0)->id;
    std::vector<const clap_plugin_t*> made;
    underEveryFailure([&] { return module.factory->create_plugin(module.factory, &host.clap, id); },
                      [&](const clap_plugin_t* p, bool failed) {
                          EXPECT_EQ(p == nullptr, failed);
                          if (p) made.push_back(p);
                      });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->init(made[0]));
    made[0]->destroy(made[0]);
}

TEST_F(HostTest, SaveAndLoadFailCleanlyWhenMemoryRunsOut)
{
    set(1, 7.25);
    set(8, 1);
    const std::string whole = save();
    const std::vector<double> before = values();
    host.rescans.reserve(10000);  // nor does its record of the plugin's calls
    host.queries.reserve(10000);
    OutStream out;
    out.bytes.reserve(4096);  // the host's side allocates nothing during the calls
    const int saveFailures = underEveryFailure(
        [&] {
            out.bytes.clear();
            return stateExt().save(inst.plugin, &out.stream);
        },
        [&](bool ok, bool failed) {
            EXPECT_EQ(ok, !failed);
            if (ok) {
                EXPECT_EQ(out.bytes, whole);
            }
        });
    EXPECT_GE(saveFailures, 1) << "saving builds its text on the heap";

    InStream in("1=2\n3=4\n5=6.125\n6=0.5\n");  // longer than a string keeps in place
    in.maxPerRead = 3;
    const int loadFailures = underEveryFailure(
        [&] {
            in.position = 0;
            return stateExt().load(inst.plugin, &in.stream);
        },
        [&](bool ok, bool failed) {
            EXPECT_EQ(ok, !failed);
            if (failed) {
                EXPECT_EQ(values(), before);
            }
        });
    EXPECT_GE(loadFailures, 1);
    EXPECT_EQ(values(), (std::vector<double>{0, 2, 5, 4, 5, 6.125, 0.5, 5, 0}));
}

TEST_F(HostTest, ActivationFailsCleanlyWhenMemoryRunsOut)
{
    const int failures = underEveryFailure(
        [&] {
            const bool ok = activate(inst, 48000, 1, 256);
            if (ok) deactivate(inst);
            return ok;
        },
        [](bool ok, bool failed) { EXPECT_EQ(ok, !failed); });
    EXPECT_GE(failures, 10) << "the engine allocates its lines one by one";
    ASSERT_TRUE(activate(inst, 48000, 1, 256));
    ASSERT_TRUE(startProcessing(inst));
    Block b;
    b.frames = 256;
    qrvtest::fillSine(b, 0.5);
    process(inst, b);
    EXPECT_FALSE(qrvtest::silent(b));
}

}  // namespace
