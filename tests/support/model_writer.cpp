/*
 * Builds test models in memory and writes them as the binary files the solver reads. A
 * ModelBuilder collects points, tetrahedra and triangles with 0-based nodes; build() derives the
 * shared edges and faces and returns a ModelFile, whose references are 1-based and carry a sign
 * for direction. Groups, loads, contacts and tagged records are then added to that ModelFile, and
 * Serialise turns it into bytes in a fixed section order. The mesh helpers compare coordinates
 * exactly, so parts meant to meet must produce identical doubles. Thermal and displacement files
 * are made from the same model.
 */
#include "tests/support/model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

// Appends values in the host's byte order with no padding between them, so any alignment bytes a
// format needs must be written explicitly.
class ByteWriter {
public:
    void i32(int32_t v) { raw(&v, 4); }
    void f64(double v) { raw(&v, 8); }
    void f32(float v) { raw(&v, 4); }
    void vec3(const Vec3d& v)
    {
        f64(v.x);
        f64(v.y);
        f64(v.z);
    }
    void u8(uint8_t v) { raw(&v, 1); }
    void raw(const void* data, size_t n) { _bytes.append(static_cast<const char*>(data), n); }
    size_t size() const { return _bytes.size(); }
    const std::string& bytes() const { return _bytes; }

private:
    std::string _bytes;
};

// Writes no count of its own: the lengths of these lists stand in the counts block ahead of them.
// WriteRangeList, in contrast, puts its count first.
void WriteRanges(ByteWriter& w, const std::vector<ModelRange>& ranges)
{
    for (const ModelRange& r : ranges) {
        w.i32(r.label);
        w.i32(r.first);
        w.i32(r.last);
    }
}

// Codes up to 2 are complete in themselves, so an origin and two axes follow only for larger
// codes.
void WriteCoordSys(ByteWriter& w, const ModelCoordSys& cs)
{
    if (cs.code <= 2)
        return;
    w.vec3(cs.origin);
    w.vec3(cs.axis1);
    w.vec3(cs.axis2);
}

// Type 1 is a constraint and returns early with its own layout; every other type takes the load
// layout below, whose length depends on file_kind, has_gradient and the coordinate system code.
void WriteLoad(ByteWriter& w, const ModelLoad& l)
{
    w.i32(l.label);
    w.i32(0);
    w.u8(l.type);
    w.i32(l.id);
    if (l.type == 1) {
        w.u8(l.has_values ? 1 : 0);
        w.i32(l.cs.code);
        w.u8(l.dof_mask);
        // Without values a single zero stands in place of the masked list, and no coordinate
        // system follows, whatever its code.
        if (!l.has_values) {
            w.f64(0.0);
            return;
        }
        // Only components whose bit is set are written: mask 0x7 gives three doubles, values[0] to
        // values[2], and mask 0x4 gives values[2] alone.
        for (int k = 0; k < 6; ++k)
            if (l.dof_mask & (1u << k))
                w.f64(l.values[k]);
        WriteCoordSys(w, l.cs);
        return;
    }
    w.u8(l.file_kind);
    w.u8(l.use_extent ? 1 : 0);
    w.i32(l.cs.code);
    w.u8(l.has_gradient ? 1 : 0);
    // The kind decides how many doubles follow: three for kinds 1 to 3, six for kind 5 (value,
    // then moment), otherwise one. That single number is taken from value.y, where PressureLoad
    // puts it.
    switch (l.file_kind) {
    case 1:
    case 2:
    case 3:
        w.vec3(l.value);
        break;
    case 5:
        w.vec3(l.value);
        w.vec3(l.moment);
        break;
    default:
        w.f64(l.value.y);
        break;
    }
    if (l.has_gradient)
        for (double g : l.gradient)
            w.f64(g);
    WriteCoordSys(w, l.cs);
    // Kind 2 ends before the two units and the factor; writing them would shift all that follows.
    if (l.file_kind != 2) {
        w.f64(l.length_unit);
        w.f64(l.angle_unit);
        w.f64(l.factor);
    }
}

// Mode 0 is a single constant; any other mode is written as a counted table of pairs.
void WriteAttr(ByteWriter& w, const ModelAttr& a)
{
    w.u8(a.mode);
    if (a.mode == 0) {
        w.f64(a.value);
        return;
    }
    w.i32(static_cast<int32_t>(a.table.size()));
    for (const auto& [x, y] : a.table) {
        w.f64(x);
        w.f64(y);
    }
}

void WriteRangeList(ByteWriter& w, const ModelRanges& ranges)
{
    w.i32(static_cast<int32_t>(ranges.size()));
    for (const auto& [first, last] : ranges) {
        w.i32(first);
        w.i32(last);
    }
}

// Runs of consecutive 0-based entities as 1-based ranges.
std::vector<ModelRange> Runs(int32_t label, std::vector<int32_t> entities)
{
    // Sorting first lets the input come in any order. Entities {4, 0, 1, 1} become the numbers 1,
    // 2, 2, 5 and give the ranges 1-2 and 5-5.
    std::sort(entities.begin(), entities.end());
    std::vector<ModelRange> runs;
    for (int32_t e : entities) {
        const int32_t number = e + 1;
        // A repeated entity is already covered by the last range, so duplicates neither break a
        // run nor start a new one.
        if (!runs.empty() && runs.back().last >= number)
            continue;
        if (!runs.empty() && runs.back().last + 1 == number)
            runs.back().last = number;
        else
            runs.push_back({label, number, number});
    }
    return runs;
}

using SectionEnds = std::vector<std::pair<std::string, size_t>>;

// Writes the whole model in the order the reader takes it. When ends is given, the byte offset
// after each section is noted under its name; the bytes are the same either way.
std::string Serialise(const ModelFile& m, SectionEnds* ends)
{
    ByteWriter w;
    auto mark = [&](const char* name) {
        if (ends)
            ends->emplace_back(name, w.size());
    };
    w.i32(m.version);
    // Six counts follow the version, in the order of the sections they announce, so the list here
    // and the loops below must stay in step.
    for (size_t n : {m.nodes.size(), m.mid_nodes.size(), m.edges.size(), m.faces.size(), m.solids.size(),
                     m.shells.size()})
        w.i32(static_cast<int32_t>(n));
    mark("header");
    for (const std::vector<ModelNode>* list : {&m.nodes, &m.mid_nodes}) {
        for (const ModelNode& n : *list) {
            w.f64(n.xyz.x);
            w.f64(n.xyz.y);
            w.f64(n.xyz.z);
            w.i32(n.file_id);
        }
    }
    mark("nodes");
    for (const ModelEdge& e : m.edges) {
        w.u8(e.curved ? 1 : 0);
        w.i32(e.first);
        w.i32(e.second);
        // Curve values are present only for a curved edge, as its leading flag byte tells; the
        // extra value of a face depends on its flag in the same way.
        if (e.curved)
            for (int32_t c : e.curve)
                w.i32(c);
        w.i32(e.file_id);
    }
    mark("edges");
    for (const ModelFace& f : m.faces) {
        w.u8(f.flag);
        for (int32_t r : f.edges)
            w.i32(r);
        if (f.flag)
            w.i32(f.extra);
        w.i32(f.file_id);
    }
    mark("faces");
    for (const ModelSolid& s : m.solids) {
        for (int32_t r : s.faces)
            w.i32(r);
        w.i32(s.file_id);
    }
    mark("solids");
    for (const ModelShell& s : m.shells) {
        w.i32(s.face);
        w.i32(s.file_id);
    }
    mark("shells");
    // The nonconforming byte exists from version 2 on. A version 1 file takes the branch with
    // separate counts even if the flag is set.
    if (m.version >= 2)
        w.u8(m.contacts.nonconforming ? 1 : 0);
    if (m.version < 2 || !m.contacts.nonconforming) {
        for (int32_t c : m.contacts.counts)
            w.i32(c);
    } else {
        w.i32(m.contacts.n_pairs);
    }
    // Contact records are already serialised, so they are copied as they are; the counts just
    // written must agree with them.
    w.raw(m.contacts.records.data(), m.contacts.records.size());
    mark("contacts");
    // These counts cover the groups, material ranges, loads and materials that follow, and so have
    // to precede them all.
    for (int32_t c : m.countsBlock())
        w.i32(c);
    mark("counts");
    for (const ModelNodeGroup& g : m.node_groups) {
        w.i32(g.label);
        w.i32(g.node);
    }
    for (const std::vector<ModelRange>* list : {&m.edge_groups, &m.face_groups})
        WriteRanges(w, *list);
    mark("groups");
    WriteRanges(w, m.material_ranges);
    mark("material_ranges");
    for (const ModelLoad& l : m.loads)
        WriteLoad(w, l);
    mark("loads");
    for (const ModelMaterial& mat : m.materials) {
        w.i32(mat.label);
        w.i32(0);
        for (const ModelAttr& a : mat.attrs)
            WriteAttr(w, a);
    }
    mark("materials");
    // The thickness section, its count included, is left out entirely when the model has no
    // shells.
    if (!m.shells.empty()) {
        w.i32(static_cast<int32_t>(m.thicknesses.size()));
        for (const ModelThickness& t : m.thicknesses) {
            w.i32(t.first);
            w.i32(t.last);
            w.f64(t.thickness);
        }
        mark("thicknesses");
    }
    for (size_t i = 0; i < m.tagged.size(); ++i) {
        w.u8(m.tagged[i].tag);
        w.raw(m.tagged[i].body.data(), m.tagged[i].body.size());
        mark(("tagged_record_" + std::to_string(i)).c_str());
    }
    // A zero tag ends the list of tagged records, so it is written even when there are none.
    w.u8(0);
    mark("tags");
    return w.bytes();
}

// Derives edges and faces while elements are added; a face keeps the run of the element
// that named it first.
class TopologyBuilder {
public:
    // Keeps a reference to the model and appends to its edges and faces, so the model must outlive
    // the builder and nothing else should add entities meanwhile.
    explicit TopologyBuilder(ModelFile& m) : _m(m) {}

    // Signed reference of the edge run x -> y.
    int32_t edgeRef(int32_t x, int32_t y)
    {
        // The key ignores direction, so both runs of an edge find the same entry; the direction is
        // expressed only in the sign of the result.
        const std::pair<int32_t, int32_t> key(std::min(x, y), std::max(x, y));
        auto it = _edges.find(key);
        if (it == _edges.end()) {
            const int32_t id = static_cast<int32_t>(_m.edges.size()) + 1;
            ModelEdge e;
            e.first = x + 1;
            e.second = y + 1;
            e.file_id = id;
            _m.edges.push_back(e);
            it = _edges.emplace(key, id).first;
        }
        const ModelEdge& e = _m.edges[it->second - 1];
        // Positive when the asked run starts at the edge's stored first node. If 3 -> 5 was stored
        // as edge 7, asking for 5 -> 3 returns -7.
        return e.first == x + 1 ? it->second : -it->second;
    }

    // Signed reference of the face run x -> y -> z.
    int32_t faceRef(int32_t x, int32_t y, int32_t z)
    {
        // Sorted corners make all six orders of the same three nodes find one face.
        std::array<int32_t, 3> key = {x, y, z};
        std::sort(key.begin(), key.end());
        auto it = _faces.find(key);
        if (it == _faces.end()) {
            const int32_t id = static_cast<int32_t>(_m.faces.size()) + 1;
            ModelFace f;
            // The edges are made in the order of the run, so the tail of edge k is corner k;
            // storedCycle and facesWhere rely on that.
            f.edges = {edgeRef(x, y), edgeRef(y, z), edgeRef(z, x)};
            f.file_id = id;
            _m.faces.push_back(f);
            _faces.emplace(key, id);
            return id;
        }
        // The stored run matches if x is followed by y at any starting point. With a face stored
        // as 1, 2, 3, the run 2, 3, 1 gives the positive reference and 1, 3, 2 the negative one.
        const std::array<int32_t, 3> stored = storedCycle(it->second - 1);
        for (int r = 0; r < 3; ++r)
            if (stored[r] == x && stored[(r + 1) % 3] == y)
                return it->second;
        return -it->second;
    }

    // The nodes of the oriented run of face reference s.
    std::array<int32_t, 3> cycle(int32_t s) const
    {
        // Swapping the last two corners reverses the run but keeps its first corner, so 1, 2, 3
        // becomes 1, 3, 2.
        std::array<int32_t, 3> c = storedCycle(std::abs(s) - 1);
        if (s < 0)
            std::swap(c[1], c[2]);
        return c;
    }

private:
    // A positive reference starts at the edge's first node and a negative one at its second; the
    // result is 0-based.
    int32_t tail(int32_t r) const
    {
        const ModelEdge& e = _m.edges[std::abs(r) - 1];
        return (r > 0 ? e.first : e.second) - 1;
    }
    std::array<int32_t, 3> storedCycle(int32_t f) const
    {
        const ModelFace& face = _m.faces[f];
        return {tail(face.edges[0]), tail(face.edges[1]), tail(face.edges[2])};
    }

    ModelFile& _m;
    // Both maps hold 1-based numbers, because a sign could not be put on an entity numbered 0.
    std::map<std::pair<int32_t, int32_t>, int32_t> _edges;
    std::map<std::array<int32_t, 3>, int32_t> _faces;
};

// The triple product of the three edges from a: six times the signed volume. It is 1 for the unit
// tetrahedron and changes sign when two corners are swapped.
double Orientation(const Vec3d& a, const Vec3d& b, const Vec3d& c, const Vec3d& d)
{
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double w[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
           u[2] * (v[0] * w[1] - v[1] * w[0]);
}

bool HasEdge(const std::array<int32_t, 3>& cycle, int32_t x, int32_t y)
{
    const bool has_x = std::find(cycle.begin(), cycle.end(), x) != cycle.end();
    const bool has_y = std::find(cycle.begin(), cycle.end(), y) != cycle.end();
    return has_x && has_y;
}

} // namespace

ModelLoad FixedConstraint(int32_t label, int32_t id, uint8_t dof_mask, std::array<double, 6> values)
{
    ModelLoad l;
    l.label = label;
    l.type = 1;
    l.id = id;
    l.dof_mask = dof_mask;
    l.values = values;
    return l;
}

// Writes an empty mask and has_values off, so WriteLoad puts out the short form of a constraint
// with one zero.
ModelLoad NormalConstraint(int32_t label, int32_t id)
{
    ModelLoad l = FixedConstraint(label, id, 0);
    l.has_values = false;
    return l;
}

// The pressure goes into the y component, because the scalar branch of WriteLoad takes its number
// from there.
ModelLoad PressureLoad(int32_t label, int32_t id, double pressure)
{
    ModelLoad l;
    l.label = label;
    l.type = 2;
    l.id = id;
    l.file_kind = 0;
    l.value = {0.0, pressure, 0.0};
    return l;
}

// Reuses the pressure load's label, type and id and replaces kind and value; kind 1 makes
// WriteLoad put out all three components.
ModelLoad ForceLoad(int32_t label, int32_t id, Vec3d force, bool use_extent)
{
    ModelLoad l = PressureLoad(label, id, 0.0);
    l.file_kind = 1;
    l.value = force;
    l.use_extent = use_extent;
    return l;
}

ModelAttr ConstantAttr(double value)
{
    ModelAttr a;
    a.value = value;
    return a;
}

ModelAttr TableAttr(uint8_t mode, std::vector<std::pair<double, double>> table)
{
    ModelAttr a;
    a.mode = mode;
    a.table = std::move(table);
    return a;
}

ModelMaterial IsotropicMaterial(int32_t label, double young, double poisson, double density, double yield)
{
    ModelMaterial m;
    m.label = label;
    // The isotropic relation G = E / (2 (1 + nu)): for E = 2.1e11 and nu = 0.3 it gives about
    // 8.08e10. All three planes get it, so the orthotropic attributes describe an isotropic
    // material.
    const double shear = young / (2.0 * (1.0 + poisson));
    for (int i : {MA_E1, MA_E2, MA_E3})
        m.attrs[i] = ConstantAttr(young);
    for (int i : {MA_NU12, MA_NU13, MA_NU23})
        m.attrs[i] = ConstantAttr(poisson);
    for (int i : {MA_G12, MA_G13, MA_G23})
        m.attrs[i] = ConstantAttr(shear);
    m.attrs[MA_DENSITY] = ConstantAttr(density);
    m.attrs[MA_PRINCIPAL_STRENGTH] = ConstantAttr(yield);
    m.attrs[MA_YIELD_STRENGTH] = ConstantAttr(yield);
    return m;
}

// Starts from the isotropic material with 2.5e8 in both strengths, then raises the principal
// strength to 4.0e8 and leaves the yield strength as it was.
ModelMaterial SteelMaterial(int32_t label)
{
    ModelMaterial m = IsotropicMaterial(label, 2.1e11, 0.3, 7850.0, 2.5e8);
    m.attrs[MA_ALPHA] = ConstantAttr(1.2e-5);
    m.attrs[MA_PRINCIPAL_STRENGTH] = ConstantAttr(4.0e8);
    return m;
}

// The kind selects the fields: 1 carries only the acceleration, 2 only the rotation block and 3
// both. For a kind of 0 or less, the body is the kind alone.
ModelTaggedRecord BodyLoadRecord(const ModelBodyLoad& load)
{
    ByteWriter w;
    w.i32(load.kind);
    if (load.kind > 0) {
        w.i32(load.value);
        w.u8(load.complement ? 1 : 0);
        w.i32(static_cast<int32_t>(load.element_ids.size()));
        for (int32_t id : load.element_ids)
            w.i32(id);
        if (load.kind == 1 || load.kind == 3)
            w.vec3(load.acceleration);
        if (load.kind >= 2) {
            w.vec3(load.omega);
            w.vec3(load.alpha);
            w.i32(load.frame_flag);
            w.vec3(load.centre);
            // The two frame vectors follow only for flag 1; with another flag the record ends at
            // the centre.
            if (load.frame_flag == 1) {
                w.vec3(load.u);
                w.vec3(load.v);
            }
        }
    }
    return {5, w.bytes()};
}

// The four range lists are told apart by position alone, so an empty one still writes its zero
// count.
ModelTaggedRecord AdaptivityRecord(int32_t mask, double setting, const ModelRanges& nodes, const ModelRanges& edges,
                                   const ModelRanges& observed_elements, const ModelRanges& excluded_elements)
{
    ByteWriter w;
    w.i32(mask);
    w.f64(setting);
    for (const ModelRanges* list : {&nodes, &edges, &observed_elements, &excluded_elements})
        WriteRangeList(w, *list);
    return {6, w.bytes()};
}

ModelTaggedRecord UniformFieldRecord(Vec3d field)
{
    ByteWriter w;
    w.vec3(field);
    return {7, w.bytes()};
}

ModelTaggedRecord PinContactsRecord(const std::vector<ModelPin>& pins)
{
    ByteWriter w;
    w.i32(static_cast<int32_t>(pins.size()));
    for (const ModelPin& pin : pins) {
        for (float c : pin.point)
            w.f32(c);
        w.u8(pin.flag);
    }
    return {8, w.bytes()};
}

ModelTaggedRecord VariableLoadRecord(std::array<double, 4> params)
{
    ByteWriter w;
    for (double v : params)
        w.f64(v);
    return {9, w.bytes()};
}

// Coordinates and mass are narrowed to single precision here, though the arguments are doubles.
ModelTaggedRecord ConcentratedMassRecord(Vec3d point, double mass, const std::vector<int32_t>& face_ids)
{
    ByteWriter w;
    for (double v : {point.x, point.y, point.z, mass})
        w.f32(static_cast<float>(v));
    w.i32(static_cast<int32_t>(face_ids.size()));
    for (int32_t id : face_ids)
        w.i32(id);
    return {13, w.bytes()};
}

ModelTaggedRecord CfdDataRecord(uint8_t kind, const std::vector<ModelCfdSample>& samples)
{
    ByteWriter w;
    w.u8(kind);
    // Kind 1 has one extra integer ahead of the sample count.
    if (kind == 1)
        w.i32(0);
    w.i32(static_cast<int32_t>(samples.size()));
    // A sample takes 40 bytes: the face (4), six floats (24), 4 of padding and the value (8),
    // which thus starts at offset 32 of its sample.
    for (const ModelCfdSample& s : samples) {
        w.i32(s.face);
        for (double v : {s.coordinates[0], s.coordinates[1], s.coordinates[2], s.xyz.x, s.xyz.y, s.xyz.z})
            w.f32(static_cast<float>(v));
        w.i32(0); // the padding that aligns the value
        w.f64(s.value);
    }
    return {14, w.bytes()};
}

// Turns a 0-based edge round and negates each face reference to it, so the faces keep the same
// runs of corners.
void ModelFile::flipEdge(int32_t e)
{
    std::swap(edges[e].first, edges[e].second);
    for (ModelFace& f : faces)
        for (int32_t& r : f.edges)
            if (std::abs(r) == e + 1)
                r = -r;
}

void ModelFile::reverseFace(int32_t f)
{
    std::array<int32_t, 3>& r = faces[f].edges;
    // Reversing a run needs both the opposite order and opposite signs. Edges a->b, b->c, c->a
    // become a->c, c->b, b->a, which still starts at a.
    r = {-r[2], -r[1], -r[0]};
    // Solids and shells refer to the face with a sign, so their references are negated too and
    // each element sees the run it saw before.
    for (ModelSolid& s : solids)
        for (int32_t& ref : s.faces)
            if (std::abs(ref) == f + 1)
                ref = -ref;
    for (ModelShell& s : shells)
        if (std::abs(s.face) == f + 1)
            s.face = -s.face;
}

// Mid-side nodes are numbered on after the vertices. With 8 vertices and no mid-side node yet, the
// new one has index 8, is stored as 9 in the curve and gets file id 5008. Adding vertices
// afterwards would make these numbers wrong.
int32_t ModelFile::curveEdge(int32_t e, Vec3d point)
{
    const int32_t number = static_cast<int32_t>(nodes.size() + mid_nodes.size());
    mid_nodes.push_back({point, 5000 + number});
    // The first and third curve values carry no meaning for the reader.
    edges[e].curved = true;
    edges[e].curve = {7, number + 1, 9};
    return number;
}

std::string ModelFile::bytes() const { return Serialise(*this, nullptr); }

// Takes 0-based nodes and writes one entry for each, in the given order. Unlike the edge and face
// groups, nodes are not merged into ranges and duplicates are kept.
void ModelFile::addNodeGroup(int32_t label, const std::vector<int32_t>& group)
{
    for (int32_t n : group)
        node_groups.push_back({label, n + 1});
}

void ModelFile::addEdgeGroup(int32_t label, const std::vector<int32_t>& group)
{
    for (const ModelRange& r : Runs(label, group))
        edge_groups.push_back(r);
}

void ModelFile::addFaceGroup(int32_t label, const std::vector<int32_t>& group)
{
    for (const ModelRange& r : Runs(label, group))
        face_groups.push_back(r);
}

// Selects 0-based faces whose three corners all pass the test. Each corner is read as the tail of
// one edge of the run; mid-side nodes play no part, so a curved face is judged by its corners
// only.
std::vector<int32_t> ModelFile::facesWhere(const std::function<bool(const Vec3d&)>& test) const
{
    std::vector<int32_t> found;
    for (size_t f = 0; f < faces.size(); ++f) {
        bool all = true;
        for (int32_t r : faces[f].edges) {
            const ModelEdge& e = edges[std::abs(r) - 1];
            all = all && test(nodes[(r > 0 ? e.first : e.second) - 1].xyz);
        }
        if (all)
            found.push_back(static_cast<int32_t>(f));
    }
    return found;
}

// An edge counts when both end nodes pass; its mid-side node is not looked at.
std::vector<int32_t> ModelFile::edgesWhere(const std::function<bool(const Vec3d&)>& test) const
{
    std::vector<int32_t> found;
    for (size_t e = 0; e < edges.size(); ++e)
        if (test(nodes[edges[e].first - 1].xyz) && test(nodes[edges[e].second - 1].xyz))
            found.push_back(static_cast<int32_t>(e));
    return found;
}

std::vector<int32_t> ModelFile::nodesWhere(const std::function<bool(const Vec3d&)>& test) const
{
    std::vector<int32_t> found;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (test(nodes[i].xyz))
            found.push_back(static_cast<int32_t>(i));
    return found;
}

// The order is that of the sections in Serialise, with two zeros between the loads and the
// materials. Material ranges and materials are counted separately.
std::array<int32_t, 8> ModelFile::countsBlock() const
{
    auto count = [](size_t n) { return static_cast<int32_t>(n); };
    return {count(node_groups.size()), count(edge_groups.size()), count(face_groups.size()),
            count(material_ranges.size()), count(loads.size()), 0, 0, count(materials.size())};
}

// The stream is checked after writing, so a path that could not be opened is reported here as
// well, by an exception.
void ModelFile::write(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string b = bytes();
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (!out)
        throw std::runtime_error("cannot write the model file " + path);
}

// Runs the full serialisation just for its offsets, so a test can cut or alter the bytes at a
// section's end.
std::vector<std::pair<std::string, size_t>> ModelFile::sectionEnds() const
{
    SectionEnds ends;
    Serialise(*this, &ends);
    return ends;
}

int32_t ModelBuilder::addNode(Vec3d xyz)
{
    _nodes.push_back(xyz);
    return static_cast<int32_t>(_nodes.size()) - 1;
}

// Swaps the last two corners when the volume is negative, so stored tetrahedra are not negatively
// oriented; build() relies on this for the direction of its faces. The nodes must already have
// been added, as their coordinates are read here.
void ModelBuilder::addTet(int32_t a, int32_t b, int32_t c, int32_t d)
{
    if (Orientation(_nodes[a], _nodes[b], _nodes[c], _nodes[d]) < 0.0)
        std::swap(c, d);
    _tets.push_back({a, b, c, d});
}

void ModelBuilder::addTriangle(int32_t a, int32_t b, int32_t c) { _triangles.push_back({a, b, c}); }

// Reflects the tetrahedra in the plane where the coordinate of the axis equals the given value.
// Nodes exactly on the plane are shared with the image, which joins the halves; the others get a
// copy, such as 0.25 going to 1.75 for a plane at 1. Triangles are not copied.
void ModelBuilder::addMirrorImage(int axis, double plane)
{
    const int32_t count = nodeCount();
    std::vector<int32_t> image(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        Vec3d x = _nodes[i];
        double& c = axis == 0 ? x.x : (axis == 1 ? x.y : x.z);
        image[i] = i;
        if (c != plane) {
            c = 2.0 * plane - c;
            image[i] = addNode(x);
        }
    }
    // A copy is walked because addTet appends to _tets. Reflection turns the orientation round,
    // and addTet turns it back.
    const std::vector<std::array<int32_t, 4>> tets = _tets;
    for (const std::array<int32_t, 4>& t : tets)
        addTet(image[t[0]], image[t[1]], image[t[2]], image[t[3]]);
}

// Numbers solids first and then shells, and creates edges and faces as the elements name them, so
// the order of adding elements fixes all entity numbers. Loads, groups and contacts are left for
// the caller.
ModelFile ModelBuilder::build() const
{
    ModelFile m;
    for (size_t i = 0; i < _nodes.size(); ++i)
        m.nodes.push_back({_nodes[i], static_cast<int32_t>(i) + 1});
    TopologyBuilder topology(m);
    for (const std::array<int32_t, 4>& v : _tets) {
        // The faces of a positively oriented tetrahedron, each run so that its right-hand
        // normal points into the element.
        const std::array<std::array<int32_t, 3>, 3> others = {{{v[0], v[3], v[1]}, {v[1], v[3], v[2]}, {v[0], v[2], v[3]}}};
        ModelSolid solid;
        // If a neighbour made this face first, the reference is negative or the stored run starts
        // at another corner. The faces below are therefore matched to the run read back through
        // cycle() and not to v[0], v[1], v[2].
        solid.faces[0] = topology.faceRef(v[0], v[1], v[2]);
        // Faces 1, 2 and 3 are those through the first, second and third edge of face 0's run.
        const std::array<int32_t, 3> run = topology.cycle(solid.faces[0]);
        for (int k = 0; k < 3; ++k) {
            const int32_t x = run[k], y = run[(k + 1) % 3];
            // Each edge of face 0 belongs to exactly one of the other three faces, so each of the
            // slots 1 to 3 is filled once.
            for (const std::array<int32_t, 3>& o : others)
                if (HasEdge(o, x, y))
                    solid.faces[k + 1] = topology.faceRef(o[0], o[1], o[2]);
        }
        solid.file_id = static_cast<int32_t>(m.solids.size()) + 1;
        m.solids.push_back(solid);
    }
    std::vector<int32_t> shell_faces;
    for (const std::array<int32_t, 3>& t : _triangles) {
        ModelShell shell;
        shell.face = topology.faceRef(t[0], t[1], t[2]);
        shell.file_id = static_cast<int32_t>(m.shells.size()) + 1;
        m.shells.push_back(shell);
        // The sign is dropped and the face made 0-based, as Runs expects; thicknesses are given by
        // ranges of faces and not of shells.
        shell_faces.push_back(std::abs(shell.face) - 1);
    }
    // One range of material 1 spans all elements, shells included. It is left out for a model
    // without elements, since the range 1 to 0 would be empty.
    const int32_t n_elems = static_cast<int32_t>(m.solids.size() + m.shells.size());
    if (n_elems > 0)
        m.material_ranges.push_back({1, 1, n_elems});
    m.materials.push_back(SteelMaterial(1));
    // Neighbouring shell faces merge into one range, and a face used by two triangles is listed
    // once. The label passed to Runs is not used.
    for (const ModelRange& r : Runs(0, shell_faces))
        m.thicknesses.push_back({r.first, r.last, DEFAULT_SHELL_THICKNESS});
    return m;
}

ModelBuilder BoxMesh(int32_t nx, int32_t ny, int32_t nz, Vec3d size)
{
    ModelBuilder b;
    AddBoxMesh(b, nx, ny, nz, {0.0, 0.0, 0.0}, size);
    return b;
}

namespace {

// The box's tetrahedra over its grid points, each point's node made by node_at (its point and
// whether it is the lowest corner).
void AddBoxTets(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin, Vec3d size,
                const std::function<int32_t(const Vec3d&, bool)>& node_at)
{
    // Points are made with x running fastest, then y, then z. The second argument of node_at is
    // true only for the first point, while the list is still empty.
    std::vector<int32_t> nodes;
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i <= nx; ++i)
                nodes.push_back(node_at({origin.x + size.x * i / nx, origin.y + size.y * j / ny,
                                         origin.z + size.z * k / nz},
                                        nodes.empty()));
    // With nx = ny = 2, grid point (1, 2, 1) is entry 1 + 3 * (2 + 3 * 1) = 16.
    auto node = [&](int32_t i, int32_t j, int32_t k) { return nodes[i + (nx + 1) * (j + (ny + 1) * k)]; };
    // Each order of the three axes gives one tetrahedron, six to a cell, all sharing the diagonal
    // from the lowest to the highest corner. Face diagonals also run from low to high in every
    // cell, so neighbouring cells split their common face alike.
    static const int32_t axis_orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                for (const int32_t* order : axis_orders) {
                    // Walk from the lowest corner to the highest, one axis at a time.
                    int32_t c[3] = {i, j, k};
                    int32_t v[4];
                    v[0] = node(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s) {
                        // Order {0, 2, 1} visits (i, j, k), (i+1, j, k), (i+1, j, k+1) and (i+1,
                        // j+1, k+1).
                        ++c[order[s]];
                        v[s + 1] = node(c[0], c[1], c[2]);
                    }
                    // Three of the six orders are odd permutations and come out negatively
                    // oriented; addTet corrects them.
                    b.addTet(v[0], v[1], v[2], v[3]);
                }
}

} // namespace

// A lowest_corner of 0 or more reuses that existing node for the first grid point, which ties the
// box to another part at one node; its position is not compared with the origin. A negative value
// gives the box nodes of its own throughout.
void AddBoxMesh(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin, Vec3d size, int32_t lowest_corner)
{
    AddBoxTets(b, nx, ny, nz, origin, size, [&](const Vec3d& xyz, bool lowest) {
        return lowest && lowest_corner >= 0 ? lowest_corner : b.addNode(xyz);
    });
}

// Shares a node wherever an earlier one has exactly the same coordinates, without a tolerance.
// Only nodes present before the call are searched, since the box's own grid points are distinct.
void AddBoxMeshOnPoints(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin, Vec3d size)
{
    const int32_t before = b.nodeCount();
    AddBoxTets(b, nx, ny, nz, origin, size, [&](const Vec3d& xyz, bool) {
        for (int32_t j = 0; j < before; ++j)
            if (b.node(j).x == xyz.x && b.node(j).y == xyz.y && b.node(j).z == xyz.z)
                return j;
        return b.addNode(xyz);
    });
}

ModelFile UnitBox() { return BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build(); }

ModelBuilder PlateMesh(int32_t nx, int32_t ny, double lx, double ly, double z0)
{
    ModelBuilder b;
    AddPlateMesh(b, nx, ny, {0.0, 0.0, z0}, lx, ly);
    return b;
}

// The node numbers start at the builder's current count, so a plate can be added to a builder that
// already holds other parts. It shares no nodes with them, even where points coincide.
void AddPlateMesh(ModelBuilder& b, int32_t nx, int32_t ny, Vec3d origin, double lx, double ly)
{
    const int32_t first = b.nodeCount();
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i)
            b.addNode({origin.x + lx * i / nx, origin.y + ly * j / ny, origin.z});
    auto node = [&](int32_t i, int32_t j) { return first + i + (nx + 1) * j; };
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            // Both triangles share the diagonal from the lowest to the highest corner and run the
            // same way, so for positive lengths their normals point along +z.
            b.addTriangle(node(i, j), node(i + 1, j), node(i + 1, j + 1));
            b.addTriangle(node(i, j), node(i + 1, j + 1), node(i, j + 1));
        }
}

ModelBuilder UnitTetrahedron()
{
    ModelBuilder b;
    b.addNode({0, 0, 0});
    b.addNode({1, 0, 0});
    b.addNode({0, 1, 0});
    b.addNode({0, 0, 1});
    b.addTet(0, 1, 2, 3);
    return b;
}

// The grid has 9 x 3 x 3 = 81 nodes and 32 cells, hence 192 tetrahedra. The end x = 0 is held in
// three directions and the end x = 4 pulled down.
ModelFile CantileverExample()
{
    ModelFile m = BoxMesh(8, 2, 2, {4.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.loads.push_back(FixedConstraint(1, 1, 0x7));
    m.loads.push_back(ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true));
    return m;
}

void TurnModel(ModelFile& m, const Mat3d& rotation)
{
    auto turn = [&rotation](Vec3d& v) {
        // The old vector is copied first, because all three new components need all three old
        // ones. The matrix is read row by row.
        const Vec3d x = v;
        const double* r = rotation.a;
        v = {r[0] * x.x + r[1] * x.y + r[2] * x.z, r[3] * x.x + r[4] * x.y + r[5] * x.z,
             r[6] * x.x + r[7] * x.y + r[8] * x.z};
    };
    for (ModelNode& n : m.nodes)
        turn(n.xyz);
    for (ModelNode& n : m.mid_nodes)
        turn(n.xyz);
    // Only vector loads given in the built-in systems turn with the model. Kinds 0 and 4 hold a
    // scalar in value.y, which a rotation would spoil; constraints and loads with a frame of their
    // own stay as they are.
    for (ModelLoad& l : m.loads)
        if (l.type == 2 && l.cs.code <= 2 && l.file_kind != 0 && l.file_kind != 4) {
            turn(l.value);
            turn(l.moment);
        }
}

// The counts are written as they stand and not taken from the lists, so a caller who changes nodes
// or edges must adjust them too.
std::string ThermalLoadFile::bytes() const
{
    ByteWriter w;
    w.raw("QZTres", 6);
    w.i32(2);
    w.i32(kind);
    w.u8(0);
    w.i32(1);
    for (int32_t c : counts)
        w.i32(c);
    for (const std::array<float, 4>& r : nodes)
        for (float v : r)
            w.f32(v);
    // Each edge record is led by a marker integer, unlike the node records, so it takes 20 bytes
    // against 16.
    for (const std::array<float, 4>& r : edges) {
        w.i32(edge_marker);
        for (float v : r)
            w.f32(v);
    }
    return w.bytes();
}

// Gives one record per vertex and one per edge, in the model's order, all at the same temperature.
// The edge point is the middle of the straight line between the ends, also for a curved edge.
ThermalLoadFile UniformThermalLoad(const ModelFile& m, float temperature)
{
    ThermalLoadFile t;
    t.counts = {static_cast<int32_t>(m.nodes.size()), static_cast<int32_t>(m.edges.size()), 0, 0};
    for (const ModelNode& n : m.nodes)
        t.nodes.push_back({static_cast<float>(n.xyz.x), static_cast<float>(n.xyz.y), static_cast<float>(n.xyz.z),
                           temperature});
    for (const ModelEdge& e : m.edges) {
        const Vec3d& a = m.nodes[e.first - 1].xyz;
        const Vec3d& b = m.nodes[e.second - 1].xyz;
        t.edges.push_back({static_cast<float>(0.5 * (a.x + b.x)), static_cast<float>(0.5 * (a.y + b.y)),
                           static_cast<float>(0.5 * (a.z + b.z)), temperature});
    }
    return t;
}

// Lists the vertices first and then one point for each edge: its mid-side node when it has one,
// otherwise the middle of its ends.
std::vector<Vec3d> EntityPoints(const ModelFile& m)
{
    std::vector<Vec3d> points;
    for (const ModelNode& n : m.nodes)
        points.push_back(n.xyz);
    for (const ModelEdge& e : m.edges) {
        const Vec3d& a = m.nodes[e.first - 1].xyz;
        const Vec3d& b = m.nodes[e.second - 1].xyz;
        // Mid-side points are numbered after the vertex nodes.
        points.push_back(e.curve[1] > 0 ? m.mid_nodes[e.curve[1] - 1 - m.nodes.size()].xyz
                                        : Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)});
    }
    return points;
}

// Evaluates the field at the points of EntityPoints and writes them after their count. The points
// themselves are not stored, so a reader must match the values by order.
std::string ExternalDisplacementFile(const ModelFile& m, const std::function<Vec3d(const Vec3d&)>& field)
{
    const std::vector<Vec3d> points = EntityPoints(m);
    ByteWriter w;
    w.i32(static_cast<int32_t>(points.size()));
    for (const Vec3d& x : points)
        w.vec3(field(x));
    return w.bytes();
}

namespace {

// The corners of a face: the tails of its edge run.
std::array<int32_t, 3> FaceCorners(const ModelFile& m, int32_t f)
{
    std::array<int32_t, 3> corners;
    for (int k = 0; k < 3; ++k) {
        const int32_t r = m.faces[f].edges[k];
        const ModelEdge& e = m.edges[std::abs(r) - 1];
        corners[k] = (r > 0 ? e.first : e.second) - 1;
    }
    return corners;
}

Vec3d Between(const Vec3d& a, const Vec3d& b) { return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)}; }

// Whether the point lies on the flat face (within 1e-9 of its size).
bool OnFace(const ModelFile& m, int32_t f, const Vec3d& x)
{
    const std::array<int32_t, 3> c = FaceCorners(m, f);
    const Vec3d a = m.nodes[c[0]].xyz, b = m.nodes[c[1]].xyz, d = m.nodes[c[2]].xyz;
    auto sub = [](const Vec3d& p, const Vec3d& q) { return Vec3d{p.x - q.x, p.y - q.y, p.z - q.z}; };
    auto cross = [](const Vec3d& p, const Vec3d& q) {
        return Vec3d{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
    };
    auto dot = [](const Vec3d& p, const Vec3d& q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
    const Vec3d n = cross(sub(b, a), sub(d, a));
    // n has twice the face's area as its length, so area2 is the square of that and its fourth
    // root is a length of the face's size. A right triangle with legs of 1 gives 1 and a tolerance
    // of 1e-9.
    const double area2 = dot(n, n);
    const double tol = 1e-9 * std::sqrt(std::sqrt(area2));
    // The product with n is the distance from the plane times |n|, so the tolerance is scaled by
    // |n| as well.
    if (std::fabs(dot(n, sub(x, a))) > tol * std::sqrt(area2))
        return false;
    // w0 and w1 are the barycentric weights of the first two corners and the third is what remains
    // to 1. None may be negative beyond rounding, so points on an edge or corner count as on the
    // face.
    const double w0 = dot(cross(sub(b, x), sub(d, x)), n) / area2;
    const double w1 = dot(cross(sub(d, x), sub(a, x)), n) / area2;
    return w0 >= -1e-9 && w1 >= -1e-9 && 1.0 - w0 - w1 >= -1e-9;
}

// Corner nodes (0-based) and edges (0-based, with their signs dropped) of the faces.
void SideEntities(const ModelFile& m, const std::vector<int32_t>& faces, std::vector<int32_t>& nodes,
                  std::vector<int32_t>& edges)
{
    // Adds to the lists in the order first met and skips what is already there, so corners and
    // edges shared by several faces appear once. For a single face this gives three of each.
    for (int32_t f : faces) {
        for (int32_t c : FaceCorners(m, f))
            if (std::find(nodes.begin(), nodes.end(), c) == nodes.end())
                nodes.push_back(c);
        for (int32_t r : m.faces[f].edges)
            if (std::find(edges.begin(), edges.end(), std::abs(r) - 1) == edges.end())
                edges.push_back(std::abs(r) - 1);
    }
}

void WriteGivenPoints(ByteWriter& w, const ModelFile& m, const std::vector<int32_t>& from,
                      const std::vector<int32_t>& onto)
{
    std::vector<int32_t> nodes, edges;
    SideEntities(m, from, nodes, edges);
    // The records go to a buffer of their own because their count has to come first and is known
    // only at the end.
    ByteWriter records;
    int32_t count = 0;
    // Records a point against the first face it lies on and returns, so a point on the edge
    // between two faces is written once. A point on no face of the other side is dropped.
    auto put = [&](bool edge, int32_t entity, const Vec3d& x) {
        for (int32_t f : onto)
            if (OnFace(m, f, x)) {
                records.u8(edge ? 1 : 0);
                records.u8(2);
                records.i32(entity + 1);
                records.i32(f + 1);
                for (int k = 0; k < 3; ++k)
                    records.f64(0.0);
                records.vec3(x);
                ++count;
                return;
            }
    };
    for (int32_t n : nodes)
        put(false, n, m.nodes[n].xyz);
    for (int32_t e : edges)
        put(true, e, Between(m.nodes[m.edges[e].first - 1].xyz, m.nodes[m.edges[e].second - 1].xyz));
    w.i32(count);
    w.raw(records.bytes().data(), records.size());
}

} // namespace

void AddContactPair(ModelFile& m, const ModelContactPair& pair)
{
    ByteWriter w;
    w.i32(pair.label);
    w.u8(pair.type);
    for (int side = 0; side < 2; ++side) {
        w.u8(2);
        w.i32(static_cast<int32_t>(pair.faces[side].size()));
    }
    w.u8(0);
    // Type 0 lists bare faces and adds the projected points of both sides afterwards; the other
    // types write six points with normal and gap for each face instead.
    const bool detailed = pair.type != 0;
    for (int side = 0; side < 2; ++side) {
        if (detailed)
            w.u8(0);
        for (int32_t f : pair.faces[side]) {
            w.i32(f + 1);
            if (!detailed)
                continue;
            std::vector<int32_t> nodes, edges;
            SideEntities(m, {f}, nodes, edges);
            for (int k = 0; k < 6; ++k) {
                // The first three points are the face's corners and the last three its edges, each
                // numbered within its own kind from 1.
                w.i32((k < 3 ? nodes[k] : edges[k - 3]) + 1);
                const Vec3d& n = pair.normals[side];
                for (double v : {n.x, n.y, n.z})
                    w.f32(static_cast<float>(v));
                w.f32(static_cast<float>(pair.gap));
            }
        }
    }
    // Both directions are written: the points of the first side on the second, then the reverse.
    if (!detailed)
        for (int side = 0; side < 2; ++side)
            WriteGivenPoints(w, m, pair.faces[side], pair.faces[1 - side]);
    w.f64(pair.distance);
    if (pair.type == 6) {
        w.f64(pair.stiffness[0]);
        w.f64(pair.stiffness[1]);
    }
    // Switches the model to pair records and appends, so several pairs can be added in turn.
    // Separate node and edge contact records must not be mixed in, since Serialise writes only the
    // pair count once the flag is set.
    m.contacts.nonconforming = true;
    ++m.contacts.n_pairs;
    m.contacts.records += w.bytes();
}

// Stacks two boxes of height 1 that meet at z = 1 without sharing nodes, so their grids may
// differ. The pair is taken by value because its face lists are filled here.
ModelFile TwoBoxesWithPair(int32_t lower, int32_t upper, ModelContactPair pair, int32_t* lowerNodes, double width,
                           int32_t layers)
{
    ModelBuilder b;
    AddBoxMesh(b, lower, lower, layers, {0, 0, 0}, {width, width, 1});
    const int32_t n_lower = b.nodeCount();
    AddBoxMesh(b, upper, upper, layers, {0, 0, 1}, {width, width, 1});
    ModelFile m = b.build();
    // The lower box's nodes were added first, so one corner's number tells which box a face
    // belongs to. With lower = 1 and layers = 1 there are 8 such nodes, 0 to 7.
    for (int32_t f : m.facesWhere([](const Vec3d& x) { return x.z == 1.0; }))
        pair.faces[FaceCorners(m, f)[0] < n_lower ? 0 : 1].push_back(f);
    AddContactPair(m, pair);
    if (lowerNodes)
        *lowerNodes = n_lower;
    return m;
}

// The solid has two layers so that a row of its nodes lies at half the height, where the shell's
// plane starts. The shell gets the solid's height as its thickness and is bonded to that row node
// by node.
ModelFile SolidBeamContinuedByShell(int32_t n, Vec3d size, int32_t* solidNodes)
{
    ModelBuilder b;
    AddBoxMesh(b, n, 1, 2, {0.0, 0.0, 0.0}, size);
    const int32_t n_solid = b.nodeCount();
    AddPlateMesh(b, n, 1, {size.x, 0.0, size.z / 2}, size.x, size.y);
    ModelFile m = b.build();
    for (ModelThickness& t : m.thicknesses)
        t.thickness = size.z;
    // Node contact records: slave, target (1-based), type 0 (bonded), label.
    ByteWriter w;
    int32_t count = 0;
    // Compares each shell node with all solid nodes by exact coordinates, the shell node being the
    // slave.
    for (int32_t s = n_solid; s < static_cast<int32_t>(m.nodes.size()); ++s)
        for (int32_t t = 0; t < n_solid; ++t)
            if (m.nodes[s].xyz.x == m.nodes[t].xyz.x && m.nodes[s].xyz.y == m.nodes[t].xyz.y &&
                m.nodes[s].xyz.z == m.nodes[t].xyz.z) {
                w.i32(s + 1);
                w.i32(t + 1);
                w.u8(0);
                w.i32(1);
                ++count;
            }
    // The count must equal the number of records gathered, as Serialise writes the two separately.
    m.contacts.counts = {count, 0, 0};
    m.contacts.records = w.bytes();
    if (solidNodes)
        *solidNodes = n_solid;
    return m;
}

void BondCoincidentInterface(ModelFile& m, int32_t first, double z0)
{
    BondCoincidentNodes(m, first, [z0](const Vec3d& p) { return p.z == z0; });
}

// Ties each node from first on to the lower node at exactly the same point, then does the same for
// the edges between tied nodes. The predicate is asked only of the lower nodes, as a coincident
// point would give the same answer.
void BondCoincidentNodes(ModelFile& m, int32_t first, const std::function<bool(const Vec3d&)>& on_interface)
{
    using Point = std::tuple<double, double, double>;
    auto key = [](const Vec3d& p) { return Point{p.x, p.y, p.z}; };
    std::map<Point, int32_t> lowerNodes;
    for (int32_t i = 0; i < first; ++i)
        if (on_interface(m.nodes[i].xyz))
            lowerNodes[key(m.nodes[i].xyz)] = i;
    std::map<int32_t, int32_t> target; // slave node -> its target
    ByteWriter nodes, edges;
    int32_t nodeCount = 0, edgeCount = 0;
    auto record = [](ByteWriter& w, int32_t slave, int32_t onto) {
        w.i32(slave + 1);
        w.i32(onto + 1);
        w.u8(0);
        w.i32(0);
    };
    for (int32_t i = first; i < static_cast<int32_t>(m.nodes.size()); ++i) {
        const auto at = lowerNodes.find(key(m.nodes[i].xyz));
        if (at == lowerNodes.end())
            continue;
        target[i] = at->second;
        record(nodes, i, at->second);
        ++nodeCount;
    }
    // Edges are looked up by their unordered end nodes, since the two sides may store the same
    // line in opposite directions.
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeOf;
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const int32_t a = m.edges[e].first - 1, c = m.edges[e].second - 1;
        edgeOf[{std::min(a, c), std::max(a, c)}] = static_cast<int32_t>(e);
    }
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const auto a = target.find(m.edges[e].first - 1), c = target.find(m.edges[e].second - 1);
        if (a == target.end() || c == target.end())
            continue;
        // An edge with both ends tied must have a counterpart between the two targets; otherwise
        // at() throws std::out_of_range. The meshes must therefore match in their edges, diagonals
        // included, and not only in their nodes.
        record(edges, static_cast<int32_t>(e), edgeOf.at({std::min(a->second, c->second), std::max(a->second, c->second)}));
        ++edgeCount;
    }
    // Replaces any contacts already in the model. Node records come before edge records, in the
    // order of their counts.
    m.contacts.counts = {nodeCount, edgeCount, 0};
    m.contacts.records = nodes.bytes() + edges.bytes();
}
