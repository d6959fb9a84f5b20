/*
 * Walks the element list once, counting the solids above the distortion limit and keeping their
 * largest ratio, then issues one warning if there were any.
 */
#include "dynamic/thin_wall_warning.h"

#include <algorithm>
#include <cstdint>

#include "control/base/messages.h"
#include "control/model/model.h"
#include "elements/element_records.h"

void WarnOfThinSolidWalls()
{
    int32_t thin = 0;
    uint32_t largest = 0;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i) {
        if (e->type <= ET_WEDGE && e->aspect_ratio > DISTORTION_LIMIT) {
            ++thin;
            largest = std::max<uint32_t>(largest, e->aspect_ratio);
        }
        // The step starts from the current element, so it is left out after the last.
        if (i + 1 < n_elems)
            NextElement(e);
    }
    if (thin > 0)
        Warning(1,
                "%d solid elements have aspect ratios above %g (up to %u): a thin wall meshed with solids locks in "
                "bending and its frequencies come out too high; model the wall with shells",
                thin, DISTORTION_LIMIT, largest);
}
