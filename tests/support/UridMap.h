#pragma once

#include <lv2/urid/urid.h>

#include <algorithm>
#include <string>
#include <vector>

// A host's URI map (and unmap), as the test hosts offer it: URIDs count from 1 in the order the
// URIs were first asked for. It must stay where it was built: the features point at it.
struct UridMap
{
    std::vector<std::string> uris;

    LV2_URID map(const char* uri)
    {
        auto known = std::find(uris.begin(), uris.end(), uri);
        if (known == uris.end())
            known = uris.insert(uris.end(), uri);
        return static_cast<LV2_URID>(known - uris.begin() + 1);
    }

    LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* uri)
                            { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid)
                                {
                                    auto& uris = static_cast<UridMap*>(h)->uris;
                                    return urid > 0 && urid <= uris.size()
                                               ? uris[urid - 1].c_str()
                                               : static_cast<const char*>(nullptr);
                                }};
};
