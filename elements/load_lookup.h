#pragma once

// The load records attached to the model's entities through their labels.

#include <cstdint>

class VariableLoad;

struct attached_load_t {
    const VariableLoad* load;  // null: the label carries no load of the kinds asked for
    int32_t record;            // index in press_bcs or thermal_bcs: the load case
    uint32_t flags;            // the label's flag word
};

// The load of a 0-based label: a force-type load, or with temperatures also a temperature
// load. A record index past its table is an internal error.
attached_load_t AttachedLoad(int32_t label, bool with_temperatures);

// The entity (vertex node, n_vertex_nodes + edge, n_entities + face) takes part in a
// contact of the active library.
bool IsContactEntity(int32_t entity);
