// The URID map and unmap a test host gives an LV2 plugin: each URI's number
// is its place in the list, from 1.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace qrvlv2test {

struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, mapUri};
    LV2_URID_Unmap unmap{this, unmapUri};

    static LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri)
    {
        auto& m = *static_cast<UridMap*>(h);
        for (size_t i = 0; i < m.uris.size(); ++i)
            if (m.uris[i] == uri) return LV2_URID(i + 1);
        m.uris.emplace_back(uri);
        return LV2_URID(m.uris.size());
    }
    static const char* unmapUri(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto& m = *static_cast<UridMap*>(h);
        return id >= 1 && id <= m.uris.size() ? m.uris[id - 1].c_str() : nullptr;
    }
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }
};

}  // namespace qrvlv2test
