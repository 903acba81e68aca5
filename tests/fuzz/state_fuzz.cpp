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

// A host stream whose reads deliver the next chunk size of a schedule (never
// more than asked for), and which fails with -1 from a given read on.
struct ChunkedStream {
    clap_istream_t stream{};
    const std::string* bytes = nullptr;
    std::vector<uint32_t> chunks{1};
    size_t errorAtRead = SIZE_MAX;
    size_t reads = 0;
    size_t position = 0;
    bool failed = false;  // a -1 was returned

    ChunkedStream() { stream.ctx = this; stream.read = read; }
    ChunkedStream(const ChunkedStream&) = delete;
    ChunkedStream& operator=(const ChunkedStream&) = delete;

    static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size)
    {
        auto* c = static_cast<ChunkedStream*>(s->ctx);
        const size_t k = c->reads++;
        if (k >= c->errorAtRead) {
            c->failed = true;
            return -1;
        }
        const uint64_t n = std::min<uint64_t>({size, c->chunks[k % c->chunks.size()], c->bytes->size() - c->position});
        std::memcpy(buffer, c->bytes->data() + c->position, n);
        c->position += n;
        return static_cast<int64_t>(n);
    }
};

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

    ChunkedStream in;
    in.chunks.clear();
    const int nChunks = d.ConsumeIntegralInRange<int>(1, 8);
    for (int k = 0; k < nChunks; ++k) in.chunks.push_back(d.ConsumeIntegralInRange<uint32_t>(1, 300));
    if (d.ConsumeIntegralInRange<int>(0, 3) == 0) in.errorAtRead = d.ConsumeIntegralInRange<size_t>(0, 40);
    const std::string bytes = d.ConsumeRemainingBytesAsString();
    in.bytes = &bytes;

    double before[NUM_PARAMS];
    values(*r, before);
    const size_t rescansBefore = rescans(*r);
    const bool ok = r->state->load(r->inst.plugin, &in.stream);
    checkParams(*r);
    double after[NUM_PARAMS];
    values(*r, after);

    // The rescan comes from the main-thread callback the load asks for.
    const bool calledBack = qrvhost::runCallback(r->host, r->inst.plugin);
    if (in.failed) FUZZ_CHECK(!ok);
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
