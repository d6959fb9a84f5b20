#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/element_fixtures.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

using element_fixtures::Times;
using element_fixtures::Turn;

// The cantilever of 8 x 2 x 2 hexahedra over 4 x 1 x 1, clamped at x = 0 and under nothing but
// a thermal field: heated uniformly by 100 degrees, or by 60 to 160 degrees along its length
// and 40 across its depth, so that it bends too. Its answer must not depend on the frame the
// model stands in, the stiffness it is made of (the displacements stay, the stresses scale) or
// the order of its elements.
constexpr double HEATED_LENGTH = 4.0, BEAM_REFERENCE = 20.0, STIFFER = 37.0;

enum class BeamField { UNIFORM, LINEAR };

struct BeamVariant {
    bool turned = false;
    bool stiffer = false;
    bool reversed = false; // the elements in the opposite order
};

double BeamHeating(BeamField field, const Vec3d& x)
{
    return field == BeamField::UNIFORM ? 100.0 : 60.0 + 25.0 * x.x + 40.0 * (x.z - 0.5);
}

struct HeatedBeam {
    ModelFile model;
    ThermalLoadFile thermal;
};

HeatedBeam HeatedCantilever(BeamField field, const BeamVariant& v)
{
    ModelBuilder b = BoxMesh(8, 2, 2, {HEATED_LENGTH, 1.0, 1.0});
    if (v.reversed) {
        ModelBuilder r;
        for (int32_t i = 0; i < b.nodeCount(); ++i)
            r.addNode(b.node(i));
        for (auto t = b.tets().rbegin(); t != b.tets().rend(); ++t)
            r.addTet((*t)[0], (*t)[1], (*t)[2], (*t)[3]);
        b = r;
    }
    HeatedBeam c{b.build(), {}};
    ModelFile& m = c.model;
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(BEAM_REFERENCE);
    if (v.stiffer)
        for (int a : {MA_E1, MA_E2, MA_E3, MA_G12, MA_G13, MA_G23})
            m.materials[0].attrs[a].value *= STIFFER;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    c.thermal = UniformThermalLoad(m, 0.0f);
    const std::vector<Vec3d> points = EntityPoints(m);
    for (size_t k = 0; k < points.size(); ++k) {
        std::array<float, 4>& r = k < m.nodes.size() ? c.thermal.nodes[k] : c.thermal.edges[k - m.nodes.size()];
        r[3] = static_cast<float>(BEAM_REFERENCE + BeamHeating(field, points[k]));
    }
    if (v.turned) {
        const Mat3d q = Turn();
        for (std::vector<ModelNode>* nodes : {&m.nodes, &m.mid_nodes})
            for (ModelNode& n : *nodes)
                n.xyz = Times(q, n.xyz);
    }
    return c;
}

// The displacements and stresses of the vertex nodes in the cantilever's own axes, the
// stresses divided by the stiffness factor.
struct VertexField {
    std::vector<Vec3d> u;
    std::vector<std::array<double, 6>> stress; // xx, yy, zz, xy, xz, yz
};

VertexField SolvedField(BeamField field, const BeamVariant& v, int p)
{
    const HeatedBeam c = HeatedCantilever(field, v);
    const SolvedRun run =
        SolveThermal(c.model, c.thermal, {"/p:" + std::to_string(p), "/omp:2", "/epsCG:1e-12"});
    VertexField f;
    const Mat3d q = Turn();
    const double scale = v.stiffer ? 1.0 / STIFFER : 1.0;
    for (size_t i = 0; i < c.model.nodes.size() && i < run.results.entities3.size(); ++i) {
        const EntityResult& e = run.results.entities3[i];
        const Vec3d u{e.displacement[0], e.displacement[1], e.displacement[2]};
        // Stored xx, xy, xz, yy, yz, zz.
        const double s[3][3] = {{e.stress[0], e.stress[1], e.stress[2]},
                                {e.stress[1], e.stress[3], e.stress[4]},
                                {e.stress[2], e.stress[4], e.stress[5]}};
        double back[3][3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        // Q^T S Q turns a stress of the turned model back.
                        const double qa = v.turned ? q.a[3 * k + a] : (k == a ? 1.0 : 0.0);
                        const double qb = v.turned ? q.a[3 * l + b] : (l == b ? 1.0 : 0.0);
                        back[a][b] += qa * s[k][l] * qb;
                    }
        f.u.push_back(v.turned ? Vec3d{q.a[0] * u.x + q.a[3] * u.y + q.a[6] * u.z,
                                       q.a[1] * u.x + q.a[4] * u.y + q.a[7] * u.z,
                                       q.a[2] * u.x + q.a[5] * u.y + q.a[8] * u.z}
                               : u);
        f.stress.push_back({scale * back[0][0], scale * back[1][1], scale * back[2][2], scale * back[0][1],
                            scale * back[0][2], scale * back[1][2]});
    }
    return f;
}

struct FieldDeviation {
    double u = 0.0, stress = 0.0; // relative to the largest of the reference field
};

FieldDeviation CompareFields(const VertexField& a, const VertexField& b)
{
    double u_max = 0.0, s_max = 0.0, du = 0.0, ds = 0.0;
    for (size_t i = 0; i < a.u.size() && i < b.u.size(); ++i) {
        u_max = std::max({u_max, std::fabs(a.u[i].x), std::fabs(a.u[i].y), std::fabs(a.u[i].z)});
        du = std::max({du, std::fabs(a.u[i].x - b.u[i].x), std::fabs(a.u[i].y - b.u[i].y),
                       std::fabs(a.u[i].z - b.u[i].z)});
        for (int c = 0; c < 6; ++c) {
            s_max = std::max(s_max, std::fabs(a.stress[i][c]));
            ds = std::max(ds, std::fabs(a.stress[i][c] - b.stress[i][c]));
        }
    }
    return {du / u_max, ds / s_max};
}

struct BeamFrameCase {
    const char* name;
    BeamField field;
    int p;
};

void PrintTo(const BeamFrameCase& c, std::ostream* os) { *os << c.name; }

class HeatedCantileverFrames : public ::testing::TestWithParam<BeamFrameCase> {};

// The thermal load's entries, E alpha dT h^2 at every surface node, are balanced only to the
// rounding of the right-hand side: a float one bent the beam by a few 1e-6 of its expansion,
// differently in every frame and at every stiffness. Summed and solved in double the variants
// agree to 1e-7 in u and 4e-7 in stress at /epsCG:1e-12. A different order of the elements
// changes only the order of the sums.
TEST_P(HeatedCantileverFrames, AnswerTurnsScalesAndIgnoresElementOrder)
{
    const BeamFrameCase& c = GetParam();
    const VertexField base = SolvedField(c.field, BeamVariant{}, c.p);
    ASSERT_EQ(base.u.size(), 81u);
    const struct {
        const char* name;
        BeamVariant v;
        double tolerance;
    } variants[] = {{"turned", {true, false, false}, 2e-6},
                    {"stiffer", {false, true, false}, 2e-6},
                    {"reversed", {false, false, true}, 2e-6},
                    {"all three", {true, true, true}, 2e-6}};
    for (const auto& variant : variants) {
        const VertexField other = SolvedField(c.field, variant.v, c.p);
        ASSERT_EQ(other.u.size(), base.u.size()) << variant.name;
        const FieldDeviation d = CompareFields(base, other);
        EXPECT_LT(d.u, variant.tolerance) << variant.name;
        EXPECT_LT(d.stress, variant.tolerance) << variant.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeatedCantileverFrames,
                         ::testing::Values(BeamFrameCase{"UniformP2", BeamField::UNIFORM, 2},
                                           BeamFrameCase{"LinearP2", BeamField::LINEAR, 2},
                                           BeamFrameCase{"UniformP3", BeamField::UNIFORM, 3},
                                           BeamFrameCase{"LinearP3", BeamField::LINEAR, 3},
                                           BeamFrameCase{"UniformP4", BeamField::UNIFORM, 4},
                                           BeamFrameCase{"LinearP4", BeamField::LINEAR, 4}),
                         [](const ::testing::TestParamInfo<BeamFrameCase>& info) { return info.param.name; });

} // namespace
