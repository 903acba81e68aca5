// Loads random bytes as a saved state, delivered in random chunk sizes, with
// short reads and read errors, into an instance whose parameters were set
// first. What must hold afterwards:
// - no crash, every parameter finite and in range;
// - a read error gives false; a failed load changes no value and asks no rescan;
// - a successful load asks the host once to rescan values (from the main-thread
//   callback it requests), gives the same values
//   as the same bytes delivered in one piece, and save -> load -> save gives
//   the same bytes with the same values.
#include "fuzz_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qrvfuzz;

std::string save(const Rig& r)
{
    qrvhost::OutStream out;
    FUZZ_CHECK(r.state->save(r.inst.plugin, &out.stream));
    return out.bytes;
}

size_t rescans(Rig& r)
{
    std::lock_guard<std::mutex> g(r.host.lock);
    for (auto f : r.host.rescans) FUZZ_CHECK(f == CLAP_PARAM_RESCAN_VALUES);
    return r.host.rescans.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider d(data, size);
    const bool offerParams = d.ConsumeBool();
    auto r = makeRig(offerParams);
    presetParams(*r, d);

    // Reads deliver a schedule of chunk sizes; sometimes a read fails from a
    // byte on.
    std::vector<uint64_t> chunks;
    const int nChunks = d.ConsumeIntegralInRange<int>(1, 8);
    for (int k = 0; k < nChunks; ++k) chunks.push_back(d.ConsumeIntegralInRange<uint32_t>(1, 300));
    uint64_t errorAt = UINT64_MAX;
    if (d.ConsumeIntegralInRange<int>(0, 3) == 0)
        errorAt = d.ConsumeIntegralInRange<uint64_t>(0, 2000);
    const std::string bytes = d.ConsumeRemainingBytesAsString();
    qrvhost::InStream in(bytes);
    in.chunks = chunks;
    in.errorAt = errorAt;

    double before[NUM_PARAMS];
    values(*r, before);
    const size_t rescansBefore = rescans(*r);
    const bool ok = r->state->load(r->inst.plugin, &in.stream);
    checkParams(*r);
    double after[NUM_PARAMS];
    values(*r, after);

    // The rescan comes from the main-thread callback the load asks for.
    const bool calledBack = qrvhost::runCallback(r->host, r->inst.plugin);
    if (in.errors > 0) FUZZ_CHECK(!ok);
    if (!ok) {
        FUZZ_CHECK(sameBits(before, after));
        FUZZ_CHECK(!calledBack);
        FUZZ_CHECK(rescans(*r) == rescansBefore);
        return 0;
    }
    FUZZ_CHECK(calledBack == offerParams);
    FUZZ_CHECK(rescans(*r) == rescansBefore + (offerParams ? 1 : 0));

    // The same bytes in one piece load the same values.
    {
        auto whole = makeRig();
        qrvhost::InStream once(bytes);
        FUZZ_CHECK(whole->state->load(whole->inst.plugin, &once.stream));
        double v[NUM_PARAMS];
        values(*whole, v);
        FUZZ_CHECK(sameBits(v, after));
    }

    // What is saved loads back to the same values and saves the same bytes.
    const std::string first = save(*r);
    qrvhost::InStream back(first);
    back.maxPerRead = in.chunks[0];
    FUZZ_CHECK(r->state->load(r->inst.plugin, &back.stream));
    double reloaded[NUM_PARAMS];
    values(*r, reloaded);
    FUZZ_CHECK(sameBits(reloaded, after));
    FUZZ_CHECK(save(*r) == first);
    return 0;
}
