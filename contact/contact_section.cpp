#include "contact/contact_library.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"

namespace LIBNS {

namespace {

// The contacts of a version-1 section: plain lists of node, edge and face entities.
void ReadEntityLists(FILE* f, const int32_t counts[3], std::vector<int32_t>& entities)
{
    const int32_t tables[3] = {n_vertex_nodes, n_edges, n_faces};
    const int32_t offsets[3] = {0, n_vertex_nodes, n_vertex_nodes + n_edges};
    entities.clear();
    for (int kind = 0; kind < 3; ++kind)
        for (int32_t i = 0; i < counts[kind]; ++i) {
            const int32_t n = ReadInt(f);
            CheckContactEntity(static_cast<int64_t>(n) - 1, tables[kind]);
            entities.push_back(offsets[kind] + n - 1);
        }
}

// A node contact ties its slave node to its target node.
void CompleteNodeContact(TContact& c)
{
    CheckContactEntity(c._sDof, n_vertex_nodes);
    CheckContactEntity(c.tEntity, n_vertex_nodes);
    c.tDim = TARGET_NODE;
    c.targetNodes[0] = c.tDof();
}

// An edge contact ties the slave edge's mid-node to the mid-node of the target edge.
void CompleteEdgeContact(TContact& c)
{
    CheckContactEntity(c._sDof, n_edges);
    CheckContactEntity(c.tEntity, n_edges);
    c.tDim = TARGET_EDGE;
    c.slaveKind = 1;
    c._sDof += n_vertex_nodes;
    c.targetNodes[0] = edge_nodes[c.tEntity][0];
    c.targetNodes[1] = edge_nodes[c.tEntity][1];
    c.targetNodes[2] = n_vertex_nodes + c.tEntity;
    c.local = 0;
    c.ksi = Vec3d{0.0, 1.0, 0.0};
}

} // namespace

void ContactManager::readContacts(FILE* f)
{
    const bool old_form = mesh_header[MH_VERSION] < 2;
    if (!old_form)
        nonconforming = ReadBool(f) != 0;

    int32_t counts[3] = {0, 0, 0};
    if (old_form || !nonconforming) {
        ReadInts(f, counts, 3);
        for (int32_t c : counts)
            if (c < 0)
                FatalError(FATAL_BAD_MODEL_DATA, "Negative count in the contacts data");
    }
    if (old_form) {
        ReadEntityLists(f, counts, contactEntities);
        return;
    }
    newFormContacts = true;

    if (nonconforming) {
        nSpringPairs = 0;
        const int32_t n = ReadInt(f);
        Message("Number of contacts = %d\n", n);
        if (n < 1)
            return;
        for (int32_t i = 0; i < n; ++i) {
            pairs.emplace_back();
            ContactPair& pair = pairs.back();
            const bool kept = pair.read(f);
            pair.index = static_cast<int32_t>(pairs.size()) - 1;
            if (info > 0)
                pair.print();
            if (kept) {
                CheckContactLabel(pair.extLabel);
                if (pair.type == 6)
                    ++nSpringPairs;
            } else {
                Warning(1, "Negative or zero number of faces in contact: external label = %d", pair.extLabel);
                pair.freeSides();
                pairs.pop_back();
            }
        }
        return;
    }

    // Grown record by record, so that a count larger than the file ends as a short read.
    contacts.clear();
    const int64_t n_contacts = static_cast<int64_t>(counts[0]) + counts[1];
    for (int64_t i = 0; i < n_contacts; ++i) {
        TContact c;
        c.read(f);
        CheckContactLabel(c.externalLabel);
        if (i < counts[0])
            CompleteNodeContact(c);
        else
            CompleteEdgeContact(c);
        contacts.push_back(c);
    }
    // Face contact records have no use in a conforming model.
    TContact scratch;
    for (int32_t i = 0; i < counts[2]; ++i)
        scratch.read(f);
}

void ContactManager::arrangePairDofs(const int32_t (*faceNodes)[4], const int32_t (*faceEdges)[4])
{
    ArrangePairDofs(pairs, faceNodes, faceEdges);
}

} // namespace LIBNS
