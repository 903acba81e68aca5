// The state extension: the saved text, written and read independently of
// the process locale, and its loading, which changes nothing unless the
// whole stream arrived.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "qrvplugin.h"

namespace {

// printf and strtod follow the process locale, which a host may have set to
// one with a decimal comma; saved states and their parsing must not.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

struct CLocaleScope {
    locale_t saved = static_cast<locale_t>(nullptr);
    CLocaleScope()
    {
        if (cLocale()) saved = uselocale(cLocale());
    }
    ~CLocaleScope()
    {
        if (saved) uselocale(saved);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// State: one line "id=value" per parameter, the value with 17 significant
// digits so that it reads back bit-identical. Always written and read with a
// decimal point.

constexpr size_t STATE_LIMIT = 65536;

std::string stateText(const Plugin& p)
{
    CLocaleScope c;
    char text[1024];
    int n = 0;
    for (int i = 0; i < NUM_PARAMS; ++i)
        n += std::snprintf(text + n, sizeof text - n, "%d=%.17g\n", i, p.param[i].load());
    return std::string(text, static_cast<size_t>(n));
}

void parseStateText(const char* text, size_t size, double (&values)[NUM_PARAMS])
{
    CLocaleScope c;
    std::string buf(text, size);  // owned and terminated, so lines can be cut in place
    bool seen[NUM_PARAMS] = {};
    size_t pos = 0;
    while (pos <= buf.size()) {
        size_t end = buf.find('\n', pos);
        if (end == std::string::npos) end = buf.size();
        buf[end] = '\0';  // buf.size() is the terminator itself
        char* line = &buf[pos];
        if (char* eq = std::strchr(line, '=')) {
            *eq = '\0';
            const long key = std::strtol(line, nullptr, 10);
            const double value = std::strtod(eq + 1, nullptr);
            if (key >= 0 && key < NUM_PARAMS && std::isfinite(value)) {
                values[key] = clampToRange(static_cast<int>(key), value);
                seen[key] = true;
            }
        }
        pos = end + 1;
    }
    for (int i = 0; i < NUM_PARAMS; ++i)
        if (!seen[i]) values[i] = PD[i].defValue;
}

namespace {

// [main-thread]
bool st_save(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    if (!stream || !stream->write) return false;
    try {
        const std::string text = stateText(self(plugin));
        size_t done = 0;
        while (done < text.size()) {
            const int64_t n = stream->write(stream, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += std::min(static_cast<size_t>(n), text.size() - done);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// [main-thread]. Only a complete stream is applied: a read error, a state
// too large or memory running out changes no value.
bool st_load(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    if (!stream || !stream->read) return false;
    Plugin& p = self(plugin);
    try {
        std::string text;
        char piece[256];
        for (;;) {
            const int64_t n = stream->read(stream, piece, sizeof piece);
            if (n == 0) break;        // the end of the stream
            if (n < 0) return false;  // a read error: what came so far may be a part only
            // A stream claiming more than it was asked for is not trusted further.
            text.append(piece, std::min(static_cast<size_t>(n), sizeof piece));
            if (text.size() > STATE_LIMIT) return false;
        }
        double values[NUM_PARAMS];
        parseStateText(text.data(), text.size(), values);
        for (int i = 0; i < NUM_PARAMS; ++i) p.param[i].exchange(values[i]);
        p.dirty.exchange(true);
    } catch (...) {
        return false;
    }
    // Hosts that keep their own copy of the values (generic views,
    // automation lanes, remote controls) learn that they changed.
    requestRescan(p);
    echoLoad(p);
    return true;
}

const clap_plugin_state_t EXT_STATE = {st_save, st_load};

}  // namespace

const clap_plugin_state_t* stateExtension() { return &EXT_STATE; }
