#include <array>
#include <cstdlib>
#include <new>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/model_read_state.h"

namespace {

constexpr int32_t TET_SLOTS = 14;
constexpr int32_t SHELL_SLOTS = 7;

using Run = std::array<int32_t, 3>; // signed 1-based edge references in the order a face runs

// An edge reference r runs edge |r| - 1 from its first node to its second when r > 0, the
// other way round when r < 0.
int32_t EdgeOf(int32_t r) { return std::abs(r) - 1; }

// A face reference s > 0 runs the face's edges as given; s < 0 runs them backwards.
Run Oriented(const model_read_t& r, int32_t s)
{
    const Run& g = r.face_runs[std::abs(s) - 1];
    if (s > 0)
        return g;
    return {-g[2], -g[1], -g[0]};
}

int32_t FaceOf(int32_t s) { return std::abs(s) - 1; }

void SetFaceRow(int32_t face, int32_t n0, int32_t n1, int32_t n2, int32_t e0, int32_t e1, int32_t e2)
{
    face_nodes[face][0] = n0;
    face_nodes[face][1] = n1;
    face_nodes[face][2] = n2;
    face_nodes[face][3] = 0;
    face_edges[face][0] = e0;
    face_edges[face][1] = e1;
    face_edges[face][2] = e2;
    face_edges[face][3] = 0;
}

int32_t EqualSlotPairs(const int32_t* slots, int32_t n)
{
    int32_t pairs = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            pairs += slots[i] == slots[j];
    return pairs;
}

void PrintFaceLines(const model_read_t& r, int32_t s)
{
    Message("Face %d:\n", s);
    for (int32_t ref : r.face_runs[FaceOf(s)]) {
        const int32_t e = EdgeOf(ref);
        Message("\tEdge %d:\t %d\t %d\n", ref, edge_nodes[e][0], edge_nodes[e][1]);
    }
}

void PrintDegenerate(const model_read_t& r, bool shell, int32_t k, const int32_t* faces, int32_t n_faces_given,
                     const int32_t* slots, int32_t n_slots)
{
    Message(shell ? "Stop degenerate element, %d\n" : "Degenerate element, %d\n", k);
    for (int32_t i = 0; i < n_faces_given; ++i)
        PrintFaceLines(r, faces[i]);
    Message("Nodes: ");
    for (int32_t i = 0; i < n_slots; ++i)
        Message("  %d", slots[i]);
    Message("\n");
}

// The position of edge e in a face run; a face that lacks it does not belong to the element.
int32_t FindEdge(const Run& run, int32_t e, int32_t k)
{
    for (int32_t j = 0; j < 3; ++j)
        if (EdgeOf(run[j]) == e)
            return j;
    FatalError(FATAL_BAD_MODEL_DATA, "Faces of solid element %d do not share their edges", k);
}

class ElementBuilder {
public:
    explicit ElementBuilder(const model_read_t& r) : _r(r), _face_visited(static_cast<size_t>(n_faces), 0) {}

    void addTetrahedron(int32_t k);
    void addShell(int32_t k);
    int64_t usedBytes() const { return _end - reinterpret_cast<char*>(elems); }
    // A face that no element named has no row; everything that indexes by face rows
    // (node fixes, contact marks) would read garbage through it.
    bool hasHangingFace() const;

private:
    elem_t* startRecord(ElemType type, bool mid_nodes);
    void finishRecord(elem_t* e, int32_t n_slots);
    // Writes the face's row unless a solid element wrote it before.
    void visitFace(int32_t face, int32_t n0, int32_t n1, int32_t n2, int32_t e0, int32_t e1, int32_t e2);

    const model_read_t& _r;
    std::vector<uint8_t> _face_visited;
    char* _end = reinterpret_cast<char*>(elems);
};

elem_t* ElementBuilder::startRecord(ElemType type, bool mid_nodes)
{
    elem_t* e = new (_end) elem_t;
    e->type = type;
    e->mid_nodes = mid_nodes;
    e->order = 1;
    return e;
}

void ElementBuilder::finishRecord(elem_t* e, int32_t n_slots)
{
    e->n_slots = static_cast<uint32_t>(n_slots);
    _end += e->byteSize();
}

void ElementBuilder::visitFace(int32_t face, int32_t n0, int32_t n1, int32_t n2, int32_t e0, int32_t e1, int32_t e2)
{
    if (_face_visited[face])
        return;
    SetFaceRow(face, n0, n1, n2, e0, e1, e2);
    _face_visited[face] = 1;
}

// Face 0 gives vertices 0-2 and edges 0, 1, 3; the faces through edges 0, 3 and 1 follow
// in that order and give vertex 3 and edges 2, 4, 5. The local edges then run 0-1, 0-2,
// 0-3, 1-2, 1-3, 2-3 as in elem_types.
void ElementBuilder::addTetrahedron(int32_t k)
{
    const std::array<int32_t, 4>& s = _r.solid_faces[k];
    int32_t nodes[4];
    int32_t edges[6];

    const Run f0 = Oriented(_r, s[0]);
    const int32_t a = f0[0], b = f0[1], c = f0[2];
    nodes[0] = RunTail(a);
    nodes[1] = RunHead(a);
    nodes[2] = RunHead(b);
    edges[0] = EdgeOf(a);
    edges[1] = EdgeOf(c);
    edges[3] = EdgeOf(b);
    visitFace(FaceOf(s[0]), RunHead(b), RunHead(a), RunTail(a), EdgeOf(b), EdgeOf(c), EdgeOf(a));

    const Run f1 = Oriented(_r, s[1]);
    int32_t j = FindEdge(f1, EdgeOf(a), k);
    int32_t ej = f1[j], en = f1[(j + 1) % 3], ep = f1[(j + 2) % 3];
    nodes[3] = RunHead(en);
    edges[2] = EdgeOf(en);
    edges[4] = EdgeOf(ep);
    visitFace(FaceOf(s[1]), RunHead(ej), RunTail(ej), nodes[3], EdgeOf(ej), EdgeOf(en), EdgeOf(ep));

    const Run f2 = Oriented(_r, s[2]);
    j = FindEdge(f2, EdgeOf(b), k);
    ej = f2[j], en = f2[(j + 1) % 3], ep = f2[(j + 2) % 3];
    edges[5] = EdgeOf(ep);
    visitFace(FaceOf(s[2]), RunHead(ej), RunTail(ej), RunHead(en), EdgeOf(ej), EdgeOf(en), EdgeOf(ep));

    const Run f3 = Oriented(_r, s[3]);
    j = FindEdge(f3, EdgeOf(c), k);
    ej = f3[j], en = f3[(j + 1) % 3], ep = f3[(j + 2) % 3];
    visitFace(FaceOf(s[3]), RunTail(ej), RunHead(en), RunTail(en), EdgeOf(ep), EdgeOf(ej), EdgeOf(en));

    elem_t* e = startRecord(ET_TETRAHEDRON, true);
    for (int32_t i = 0; i < 4; ++i)
        e->slots[i] = nodes[i];
    for (int32_t i = 0; i < 6; ++i)
        e->slots[4 + i] = n_vertex_nodes + edges[i];
    for (int32_t i = 0; i < 4; ++i)
        e->slots[10 + i] = n_entities + FaceOf(s[i]);
    finishRecord(e, TET_SLOTS);

    // The uniform-field output needs no sound element, so it reports and goes on.
    const int32_t pairs = EqualSlotPairs(e->slots, TET_SLOTS);
    for (int32_t i = 0; i < pairs; ++i) {
        PrintDegenerate(_r, false, k, s.data(), 4, e->slots, TET_SLOTS);
        if (uniform == 0)
            FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    }
}

void ElementBuilder::addShell(int32_t k)
{
    const int32_t s = _r.shell_faces[k];
    const Run run = Oriented(_r, s);
    const int32_t g = run[0], h = run[1], i = run[2];
    const int32_t face = FaceOf(s);
    SetFaceRow(face, RunTail(g), RunHead(g), RunHead(h), EdgeOf(g), EdgeOf(i), EdgeOf(h));
    // Shells come after every solid, so the mark only records that the face has its row.
    _face_visited[face] = 1;

    elem_t* e = startRecord(ET_SHELL_TRIANGLE, false);
    e->slots[0] = RunTail(g);
    e->slots[1] = RunHead(g);
    e->slots[2] = RunHead(h);
    e->slots[3] = n_vertex_nodes + EdgeOf(g);
    e->slots[4] = n_vertex_nodes + EdgeOf(i);
    e->slots[5] = n_vertex_nodes + EdgeOf(h);
    e->slots[6] = n_entities + face;
    finishRecord(e, SHELL_SLOTS);

    if (EqualSlotPairs(e->slots, SHELL_SLOTS) > 0) {
        PrintDegenerate(_r, true, k, &s, 1, e->slots, SHELL_SLOTS);
        FatalErrorCode(FATAL_DEGENERATE_ELEMENT);
    }
}

bool ElementBuilder::hasHangingFace() const
{
    for (uint8_t visited : _face_visited)
        if (!visited)
            return true;
    return false;
}

} // namespace

void BuildElementRecords(const model_read_t& r)
{
    ElementBuilder builder(r);
    for (int32_t k = 0; k < mesh_header[MH_SOLID_ELEMS]; ++k)
        builder.addTetrahedron(k);
    for (int32_t k = 0; k < mesh_header[MH_SHELL_ELEMS]; ++k)
        builder.addShell(k);
    if (builder.hasHangingFace())
        FatalError(FATAL_BAD_MODEL_DATA, "Hanging face");
    elems_bytes = builder.usedBytes();
}
