// Random values (non-finite and out of range among them), ids and capacities
// into value-to-text, random strings into text-to-value. What must hold:
// - nothing is written outside the capacity (guard bytes on both sides);
// - value-to-text fails for an unknown id, a null buffer or no room (and then
//   writes nothing); otherwise it succeeds with a terminated text that is the
//   start of the text a large buffer gets;
// - text-to-value fails for an unknown id and leaves the output untouched when
//   it fails; when it succeeds the value is finite;
// - a text typed back gives a value whose text is the same text.
#include "fuzz_common.h"

#include <string>
#include <vector>

namespace {

using namespace qrvfuzz;

constexpr size_t GUARD = 32;
constexpr unsigned char FILL = 0xA5;
constexpr uint32_t LARGE = 4096;

// A buffer of `capacity` bytes with guard bytes before and after it.
struct Guarded {
    std::vector<unsigned char> bytes;
    uint32_t capacity;
    explicit Guarded(uint32_t c) : bytes(c + 2 * GUARD, FILL), capacity(c) {}
    char* data() { return reinterpret_cast<char*>(bytes.data() + GUARD); }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < GUARD; ++i)
            if (bytes[i] != FILL || bytes[GUARD + capacity + i] != FILL) return false;
        return true;
    }
    bool untouched() const
    {
        for (unsigned char b : bytes)
            if (b != FILL) return false;
        return true;
    }
};

// value-to-text into a buffer of the given capacity, with the checks that
// hold for any call; the text when it succeeded.
bool toText(const Rig& r, uint32_t id, double v, uint32_t capacity, std::string& text)
{
    Guarded g(capacity);
    const bool ok = r.params->value_to_text(r.inst.plugin, id, v, g.data(), capacity);
    FUZZ_CHECK(g.guardsIntact());
    if (!ok) {
        FUZZ_CHECK(g.untouched());
        return false;
    }
    FUZZ_CHECK(capacity > 0);
    const size_t len = strnlen(g.data(), capacity);
    FUZZ_CHECK(len < capacity);
    text.assign(g.data(), len);
    return true;
}

// text-to-value with the checks that hold for any call.
bool toValue(const Rig& r, uint32_t id, const char* text, double& out)
{
    const uint64_t sentinel = 0x7ff4dead0000beefull;  // a NaN no parser produces
    double v;
    std::memcpy(&v, &sentinel, sizeof v);
    const bool ok = r.params->text_to_value(r.inst.plugin, id, text, &v);
    if (!ok) {
        FUZZ_CHECK(std::memcmp(&v, &sentinel, sizeof v) == 0);
        return false;
    }
    FUZZ_CHECK(std::isfinite(v));
    out = v;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider d(data, size);
    auto r = makeRig();
    presetParams(*r, d);

    const int calls = d.ConsumeIntegralInRange<int>(1, 8);
    for (int k = 0; k < calls && d.remaining_bytes() > 0; ++k) {
        // Mostly the nine ids, sometimes any.
        const uint32_t id = d.ConsumeBool() ? d.ConsumeIntegralInRange<uint32_t>(0, NUM_PARAMS)
                                            : d.ConsumeIntegral<uint32_t>();
        const bool known = id < NUM_PARAMS;
        if (d.ConsumeBool()) {
            const double v = anyDouble(d);
            const uint32_t capacity = d.ConsumeBool() ? d.ConsumeIntegralInRange<uint32_t>(0, 80)
                                                      : d.ConsumeIntegralInRange<uint32_t>(0, LARGE);
            if (d.ConsumeIntegralInRange<int>(0, 15) == 0) {
                // No buffer at all.
                FUZZ_CHECK(!r->params->value_to_text(r->inst.plugin, id, v, nullptr, capacity));
                continue;
            }
            std::string text, full;
            const bool ok = toText(*r, id, v, capacity, text);
            FUZZ_CHECK(ok == (known && capacity > 0));
            if (!ok) continue;
            FUZZ_CHECK(toText(*r, id, v, LARGE, full));
            FUZZ_CHECK(full.compare(0, text.size(), text) == 0);
            FUZZ_CHECK(text.size() == std::min<size_t>(full.size(), capacity - 1));
            // A text typed back gives a value whose text is the same.
            double back = 0;
            if (std::isfinite(v) && v >= r->min[id] && v <= r->max[id]) {
                FUZZ_CHECK(toValue(*r, id, full.c_str(), back));
                std::string again;
                FUZZ_CHECK(toText(*r, id, back, LARGE, again));
                FUZZ_CHECK(again == full);
            }
        } else {
            std::string text = d.ConsumeRandomLengthString(300);
            if (d.ConsumeIntegralInRange<int>(0, 15) == 0) {
                double out = 0;
                FUZZ_CHECK(!r->params->text_to_value(r->inst.plugin, id, nullptr, &out));
                FUZZ_CHECK(!r->params->text_to_value(r->inst.plugin, id, text.c_str(), nullptr));
                continue;
            }
            double v = 0;
            const bool ok = toValue(*r, id, text.c_str(), v);
            if (!known) FUZZ_CHECK(!ok);
            if (ok) {
                std::string shown;
                FUZZ_CHECK(toText(*r, id, v, LARGE, shown));
            }
        }
    }
    checkParams(*r);
    return 0;
}
