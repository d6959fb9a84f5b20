/*
 * Resolves a label to its load record through the flag word, which yields both the load type and
 * the index, and asks the active contact library about an entity.
 */
#include "elements/load_lookup.h"

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"

attached_load_t AttachedLoad(int32_t label, bool with_temperatures)
{
    attached_load_t a{nullptr, -1, 0};
    if (!label_table)
        return a;
    // Set before the type is tested, so callers get the flags even when no load is returned.
    a.flags = label_table->flagsOf(label);
    const uint32_t type = LabelTypeOf(a.flags);
    const int32_t record = LabelRecordOf(a.flags);
    if (type == LABEL_FORCE) {
        // The cast turns a negative record into a huge number, so one comparison catches both ends
        // of the range.
        if (static_cast<size_t>(record) >= press_bcs.size())
            InternalError("Label %d refers to the missing force load %d", label + 1, record);
        a.load = &press_bcs[record];
        a.record = record;
    } else if (type == LABEL_TEMPERATURE && with_temperatures) {
        if (static_cast<size_t>(record) >= thermal_bcs.size())
            InternalError("Label %d refers to the missing temperature load %d", label + 1, record);
        a.load = &thermal_bcs[record];
        a.record = record;
    }
    return a;
}

bool IsContactEntity(int32_t entity)
{
    return WithActiveManager([&](auto& manager) { return manager.isContactEntity(entity); });
}
