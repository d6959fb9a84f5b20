/*
 * Small models with hand-written sparsity are filled by the element scatter and compared with
 * dense matrices summed in plain loops. The scatter writes into global records (k11, the k12 and
 * k22 families, load_case_rhs), so a test first sets the model counts, then builds the structures
 * and dof tables, then calls the scatter and reads the globals back. Random symmetric element
 * matrices are cut into the block layout the scatter takes, while the expected sum uses the uncut
 * matrix. The fixture saves the model counts and clears the records between tests. Fatal paths run
 * in a child process, so what they change does not reach the test that follows them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "elements/element_records.h"
#include "sparse/globals.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

using dense_reference::Dense;
using dense_reference::DenseK11;

// The dofs of an element's functions, looked up as the element loop does before its scatter.
struct ElementDofs {
    // Needs s.element and s.n set beforehand, and the global dof tables filled. Afterwards s
    // points into this object, so it has to live until the last scatter of s; if the tables
    // change, the lookup must be repeated, since the numbers here are copies.
    void lookUp(element_scatter_t& s)
    {
        LookUpElementDofs(s.element, s.n, dofs, levels);
        s.dofs = dofs;
        s.levels = levels;
    }
    // Indexed by local function. The longest ladder exercised below, a tetrahedron at p_cycle 3,
    // has 34 functions, which leaves room to spare.
    int32_t dofs[64];
    int32_t levels[64];
};

using Rows = std::vector<std::vector<int32_t>>;

// The seed fixes the sequence, so a failing entry comes back with the same values on the next run.
// Callers give each element its own seed, so that a block taken from the wrong element shows up in
// the sum.
Dense RandomSymmetric(int32_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense m(n, n);
    // One draw serves both (i, j) and (j, i), which makes the symmetry exact to the last bit. The
    // scatter is handed the upper blocks alone, so the lower half of the expected sum is right
    // only because of this.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i; j < n; ++j)
            m(i, j) = m(j, i) = u(gen);
    return m;
}

// The element blocks of a dense element matrix: upper triangle over the functions, by rows.
std::vector<Mat3d> Blocks3(const Dense& m)
{
    std::vector<Mat3d> blocks;
    // Three rows per function: a 12 x 12 matrix has 4 functions and gives 10 blocks, in the order
    // (0,0), (0,1), (0,2), (0,3), (1,1) and so on. Diagonal blocks are passed whole, with all nine
    // entries.
    const int32_t f = m.rows / 3;
    for (int32_t i = 0; i < f; ++i)
        for (int32_t j = i; j < f; ++j) {
            Mat3d b;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    b.a[3 * r + c] = m(3 * i + r, 3 * j + c);
            blocks.push_back(b);
        }
    return blocks;
}

// The same cut with six rows per function: the 18 x 18 matrix of a shell triangle gives 3
// functions and 6 blocks.
std::vector<Mat6d> Blocks6(const Dense& m)
{
    std::vector<Mat6d> blocks;
    const int32_t f = m.rows / 6;
    for (int32_t i = 0; i < f; ++i)
        for (int32_t j = i; j < f; ++j) {
            Mat6d b;
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c)
                    b.a[6 * r + c] = m(6 * i + r, 6 * j + c);
            blocks.push_back(b);
        }
    return blocks;
}

std::vector<Vec3d> RandomLoads(int32_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec3d> loads(static_cast<size_t>(n));
    for (Vec3d& v : loads)
        v = {u(gen), u(gen), u(gen)};
    return loads;
}

// Turns lists of columns into compressed rows: row i occupies adjncy[xadj[i]] up to, but not
// including, adjncy[xadj[i + 1]]. The rows {2}, {}, {} give xadj 0, 1, 1, 1 and adjncy 2. Both
// pointers are overwritten without being freed, so the caller has to release any earlier arrays
// first.
void SetRows(int32_t*& xadj, int32_t*& adjncy, const Rows& rows)
{
    // One entry more than there are rows. The loop below writes from xadj[1] on, so the first
    // entry has to be zero from the allocation.
    xadj = Zeroed<int32_t>(static_cast<int32_t>(rows.size()) + 1);
    int32_t total = 0;
    for (const auto& r : rows)
        total += static_cast<int32_t>(r.size());
    adjncy = Zeroed<int32_t>(total);
    int32_t k = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int32_t c : rows[i])
            adjncy[k++] = c;
        // Written for an empty row too: it repeats the previous end, which is how the row gets
        // length zero.
        xadj[i + 1] = k;
    }
}

// k11 with the given structure and zero values.
void SetK11(const Rows& rows, uint8_t half)
{
    // Releases the arrays of an earlier call, as a test may set up k11 twice; SetRows would
    // otherwise drop the pointers.
    k11.freeArrays();
    k11.n = static_cast<int32_t>(rows.size());
    SetRows(k11.xadj, k11.adjncy, rows);
    k11.n_adj = k11.xadj[k11.n];
    // Has to agree with the rows passed in: nonzero when they list just the columns above the
    // diagonal, zero when they list both sides. Nothing here checks it.
    k11.half = half;
    AllocGraphValues(&k11);
    // The flag picks 6 x 6 or 3 x 3 arrays, so Model() must have run before. The scatter adds to
    // what it finds, hence the explicit zeros.
    if (six_dof_model) {
        std::memset(k11.offdiag6, 0, sizeof(Mat6d) * k11.n_adj);
        std::memset(k11.diag6, 0, sizeof(SymMat6d) * k11.n);
        std::memset(k11.rhs6, 0, sizeof(Vec6f) * k11.n);
    } else {
        // Without couplings there may be no off-diagonal array, and memset must not be given a
        // null pointer even for zero bytes.
        if (k11.n_adj)
            std::memset(k11.offdiag, 0, sizeof(Mat3d) * k11.n_adj);
        std::memset(k11.diag, 0, sizeof(SymMat3d) * k11.n);
        std::memset(k11.rhs, 0, sizeof(Vec3d) * k11.n);
    }
}

// Every pair of the given groups of rows coupled; half keeps the columns above the row.
Rows CoupledRows(int32_t n, const std::vector<std::vector<int32_t>>& groups, bool half)
{
    // A table of flags removes duplicates: two elements sharing an edge ask for the same entry,
    // which may appear once in a row. With the tetrahedra {0, 1, 2, 3} and {3, 1, 2, 4} and half
    // set, the rows are {1, 2, 3}, {2, 3, 4}, {3, 4}, {4} and {}. The diagonal is left out because
    // it is stored apart.
    std::vector<std::vector<bool>> on(n, std::vector<bool>(n, false));
    for (const auto& g : groups)
        for (int32_t a : g)
            for (int32_t b : g)
                if (a != b && (!half || b > a))
                    on[a][b] = true;
    // Scanning j upwards leaves each row's columns in ascending order, whatever the order of the
    // nodes in the groups.
    Rows rows(n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            if (on[i][j])
                rows[i].push_back(j);
    return rows;
}

// A failed ASSERT leaves this helper but not the test that called it, so later checks still run. A
// tolerance of 0.0 asks for equal values.
void ExpectNear(const Dense& got, const Dense& expected, double tolerance)
{
    ASSERT_EQ(got.rows, expected.rows);
    for (int32_t i = 0; i < got.rows; ++i)
        for (int32_t j = 0; j < got.rows; ++j)
            ASSERT_NEAR(got(i, j), expected(i, j), tolerance) << "entry (" << i << ", " << j << ")";
}

// An element record placed by hand in a buffer of integers, with room for ELEM_MAX_SLOTS slots and
// three more integers. e points into storage, so a copy of this struct would still refer to the
// buffer of the original; keep it as a local and pass e on.
struct ElementRecord {
    std::vector<int32_t> storage = std::vector<int32_t>(ELEM_MAX_SLOTS + 3, 0);
    elem_t* e;
    ElementRecord(ElemType type, const std::vector<int32_t>& slots)
    {
        // Constructed in place, so the vector keeps ownership of the memory and e must not be
        // deleted.
        e = new (storage.data()) elem_t();
        e->type = type;
        for (size_t i = 0; i < slots.size(); ++i)
            e->slots[i] = slots[i];
        e->n_slots = static_cast<uint32_t>(slots.size());
    }
};

// Common ground for tests that overwrite solver globals. The model counts and type are put back to
// what they were before the test; the matrices, dof tables and load vectors are emptied, and the
// remaining switches go to fixed values. A test that changes a further global has to add it to
// TearDown, or the change leaks into whichever test runs next.
class ScatterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_nodes = n_vertex_nodes;
        saved_edges = n_edges;
        saved_faces = n_faces;
        saved_entities = n_entities;
        saved_type = model_type;
    }
    void TearDown() override
    {
        k11.freeArrays();
        k11.n = k11.n_adj = 0;
        // Memory is released while the record still holds its pointers and sizes; the reset comes
        // after, so that the next test starts from an empty record.
        for (k12_matrix_t* k : {&k12, &k12_faces, &k22_edge_levels, &k22_edge_faces, &k22_face_levels}) {
            FreeK12Matrix(k);
            k->reset();
        }
        for (k22_matrix_t* k : {&k22, &k22_faces}) {
            FreeK22Matrix(k);
            k->reset();
        }
        // The view merely points at arrays owned by the test, some of them vectors local to its
        // body that are gone by now, so it must not survive into the next test.
        hierarchic_dofs = hierarchic_dofs_view_t();
        load_case_rhs.clear();
        load_case_rhs6.clear();
        entity_dof_nodes.clear();
        entity_dof_class.clear();
        n_vertex_nodes = saved_nodes;
        n_edges = saved_edges;
        n_faces = saved_faces;
        n_entities = saved_entities;
        model_type = saved_type;
        // These four are not saved in SetUp: they return to fixed values, so a test cannot rely on
        // a setting made before the fixture.
        six_dof_model = false;
        solution_type = ST_STRESS;
        p_cycle = 0;
        n_active_edges = 0;
    }

    // Call it before SetK11, which chooses its block size from six_dof_model. That flag is set for
    // MT_6D alone: a mixed model keeps 3 x 3 blocks and gives its rotations rows of their own.
    void Model(int32_t nodes, int32_t edges, int32_t faces, int32_t type)
    {
        n_vertex_nodes = nodes;
        n_edges = edges;
        n_faces = faces;
        // Faces are not counted in here, though their slot numbers do follow those of the nodes
        // and edges.
        n_entities = nodes + edges;
        model_type = type;
        six_dof_model = type == MT_6D;
    }

    int32_t saved_nodes = 0, saved_edges = 0, saved_faces = 0, saved_entities = 0, saved_type = -1;
};

// Two tetrahedra sharing a face, assembled into k11 over its full and its upper structure:
// the assembled matrix is the dense sum of the element matrices, the right-hand side and
// the internal force the sums of the element vectors.
struct PatchCase {
    bool vertex_system; // AssembleVertexSystem, else AssembleMatrix
    // 1 stores the columns above the diagonal, 0 both sides. The dense result has to be the same
    // for either.
    uint8_t half;
};

class TwoTetPatch : public ScatterTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(TwoTetPatch, AssemblesTheDenseSum)
{
    const PatchCase pc = GetParam();
    Model(5, 0, 0, MT_3D);
    // The second tetrahedron lists node 3 before nodes 1 and 2. Its local block (0, 1) is
    // therefore the pair (3, 1), which the upper structure can take only as (1, 3), transposed.
    const std::vector<std::vector<int32_t>> tets = {{0, 1, 2, 3}, {3, 1, 2, 4}};
    SetK11(CoupledRows(5, tets, pc.half != 0), pc.half);
    std::vector<Vec3f> internal(5, Vec3f{0, 0, 0});

    Dense expected(15, 15);
    std::vector<Vec3d> expected_rhs(5, Vec3d{0, 0, 0});
    std::vector<Vec3f> expected_internal(5, Vec3f{0, 0, 0});
    for (size_t t = 0; t < tets.size(); ++t) {
        const Dense ke = RandomSymmetric(12, 7 + static_cast<uint32_t>(t));
        const std::vector<Mat3d> blocks = Blocks3(ke);
        const std::vector<Vec3d> loads = RandomLoads(4, 11 + static_cast<uint32_t>(t));
        const std::vector<Vec3d> force = RandomLoads(4, 19 + static_cast<uint32_t>(t));
        ElementRecord rec(ET_TETRAHEDRON, tets[t]);
        element_scatter_t s;
        s.n = 4;
        s.element = rec.e;
        s.blocks = blocks.data();
        s.loads = loads.data();
        s.internal_force = force.data();
        s.internal_force_target = &internal;
        // The lookup follows the assignments to s.n and s.element, which it reads, and precedes
        // the scatter, which is given its result through s.
        ElementDofs dofs;
        dofs.lookUp(s);
        if (pc.vertex_system)
            AssembleVertexSystem(s);
        else
            AssembleMatrix(s);
        // The expected matrix takes all 16 node pairs, lower ones included, so it is complete for
        // both structures and never goes through the ordering of pairs under test.
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        expected(3 * tets[t][a] + r, 3 * tets[t][b] + c) += ke(3 * a + r, 3 * b + c);
            AddAssignVec3d(&expected_rhs[tets[t][a]], &loads[a]);
            expected_internal[tets[t][a]].addAssignVec3d(&force[a]);
        }
    }
    // Shared nodes sum two draws from -1 to 1, so entries stay below 2 in size and the tolerance
    // leaves room for little more than rounding. The vectors below are compared exactly, as they
    // are summed in the same element order.
    ExpectNear(DenseK11(), expected, 1e-14);
    for (int32_t v = 0; v < 5; ++v) {
        EXPECT_EQ(k11.rhs[v].x, expected_rhs[v].x);
        EXPECT_EQ(k11.rhs[v].y, expected_rhs[v].y);
        EXPECT_EQ(k11.rhs[v].z, expected_rhs[v].z);
        EXPECT_EQ(internal[v].x, expected_internal[v].x);
        EXPECT_EQ(internal[v].z, expected_internal[v].z);
    }
}

INSTANTIATE_TEST_SUITE_P(Scatter, TwoTetPatch,
                         ::testing::Values(PatchCase{true, 0}, PatchCase{true, 1}, PatchCase{false, 0},
                                           PatchCase{false, 1}));

// Shell triangles of a 6-dof model go in 6x6 blocks.
TEST_F(ScatterTest, ShellPatchAssemblesTheDenseSum)
{
    Model(4, 0, 0, MT_6D);
    // The triangles share the edge 1-2. The second lists node 3 before node 2, so its pair (3, 2)
    // has to be turned round to fit the upper structure.
    const std::vector<std::vector<int32_t>> tris = {{0, 1, 2}, {1, 3, 2}};
    SetK11(CoupledRows(4, tris, true), 1);
    Dense expected(24, 24);
    std::vector<Vec6d> rhs(4, Vec6d{0, 0, 0, 0, 0, 0});
    for (size_t t = 0; t < tris.size(); ++t) {
        const Dense ke = RandomSymmetric(18, 31 + static_cast<uint32_t>(t));
        const std::vector<Mat6d> blocks = Blocks6(ke);
        std::vector<Vec6d> loads(3);
        // Values differ by node and by triangle, so a load sent to the wrong row changes a sum.
        // Node 1 collects tx = 2 from the first triangle and 1 from the second, 3 in all; node 2
        // collects rz = 0.5 twice.
        for (int a = 0; a < 3; ++a)
            loads[a] = {1.0 + a, 2.0, 3.0 * t, -1.0, 0.5, 0.25 * a};
        ElementRecord rec(ET_SHELL_TRIANGLE, tris[t]);
        element_scatter_t s;
        s.n = 3;
        s.shell = true;
        s.element = rec.e;
        s.blocks6 = blocks.data();
        s.loads6 = loads.data();
        ElementDofs dofs;
        dofs.lookUp(s);
        AssembleMatrix(s);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                for (int r = 0; r < 6; ++r)
                    for (int c = 0; c < 6; ++c)
                        expected(6 * tris[t][a] + r, 6 * tris[t][b] + c) += ke(6 * a + r, 6 * b + c);
            rhs[tris[t][a]].tx += loads[a].tx;
            rhs[tris[t][a]].rz += loads[a].rz;
        }
    }
    ExpectNear(DenseK11(), expected, 1e-14);
    // The 6-dof right-hand side is held in single precision, so the double sum is narrowed before
    // the comparison.
    EXPECT_FLOAT_EQ(k11.rhs6[1].tx, static_cast<float>(rhs[1].tx));
    EXPECT_FLOAT_EQ(k11.rhs6[2].rz, static_cast<float>(rhs[2].rz));
}

// In a mixed model a shell triangle's 6x6 blocks split into the translation and rotation
// rows of its nodes; node 2 has no rotations, so its blocks add their translation part only.
TEST_F(ScatterTest, MixedShellBlocksSplitOverDofNodes)
{
    Model(3, 0, 0, MT_MIXED);
    // Two entries per node, translation then rotation: node 0 has dof nodes 0 and 1, node 1 has 2
    // and 3, node 2 has 4 and no rotation (-1). That makes five dof nodes and a 15 x 15 system.
    entity_dof_nodes = {0, 1, 2, 3, 4, -1};
    entity_dof_class = {DOF_CLASS_SIX | 0, DOF_CLASS_SIX | 1, 0};
    SetK11(CoupledRows(5, {{0, 1, 2, 3, 4}}, false), 0);
    const Dense ke = RandomSymmetric(18, 43);
    const std::vector<Mat6d> blocks = Blocks6(ke);
    std::vector<Vec6d> loads = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
    ElementRecord rec(ET_SHELL_TRIANGLE, {0, 1, 2});
    element_scatter_t s;
    s.n = 3;
    s.shell = true;
    s.element = rec.e;
    s.blocks6 = blocks.data();
    s.loads6 = loads.data();
    AssembleVertexSystem(s);

    Dense expected(15, 15);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int qa = 0; qa < 2; ++qa)
                for (int qb = 0; qb < 2; ++qb) {
                    // A quarter that touches a rotation is kept only if both nodes of the pair
                    // rotate. This also drops the coupling between the rotations of nodes 0 and 1
                    // and the translations of node 2, although rows exist for both sides of it.
                    const bool both_rotate = a < 2 && b < 2;
                    if ((qa == 1 || qb == 1) && !both_rotate)
                        continue;
                    // For a = 1, qa = 1 this is dof node 3, so the quarter that starts at row 9 of
                    // the element matrix lands at row 9 of the system.
                    const int32_t ra = EntityToDofNode(a, qa == 1), rb = EntityToDofNode(b, qb == 1);
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c)
                            expected(3 * ra + r, 3 * rb + c) += ke(6 * a + 3 * qa + r, 6 * b + 3 * qb + c);
                }
    ExpectNear(DenseK11(), expected, 1e-14);
    EXPECT_EQ(k11.rhs[1].x, 4.0f);  // rotation half of node 0
    EXPECT_EQ(k11.rhs[4].z, 15.0f); // translation of node 2; its rotation half goes nowhere
}

TEST_F(ScatterTest, AddMatrixOrdersPairsAndKeepsTheUpperDiagonal)
{
    Model(3, 0, 0, MT_3D);
    // The structure has the single coupling (0, 2), so any other off-diagonal pair must be
    // refused. The entries of b count from 1 to 9 by rows, which makes a transposed block easy to
    // tell: entry 1 then holds 4 and entry 3 holds 2.
    SetK11({{2}, {}, {}}, 1);
    Mat3d b;
    for (int i = 0; i < 9; ++i)
        b.a[i] = i + 1;
    AddMatrix(&b, 2, nullptr, 0); // given as (2, 0): lands transposed in row 0
    EXPECT_EQ(k11.offdiag[0].a[1], 4.0);
    EXPECT_EQ(k11.offdiag[0].a[3], 2.0);
    AddMatrix(&b, 1, nullptr, 1); // unsymmetric diagonal: its lower triangle is ignored
    const SymMat3d& d = k11.diag[1];
    EXPECT_EQ(d.xx, 1.0);
    EXPECT_EQ(d.yy, 5.0);
    EXPECT_EQ(d.zz, 9.0);
    EXPECT_EQ(d.xy, 2.0);
    EXPECT_EQ(d.xz, 3.0);
    EXPECT_EQ(d.yz, 6.0);

    // The pair (1, 0) is ordered to (0, 1), which row 0 does not hold. Output is redirected first
    // because a death test matches its pattern against stderr, and the whole expression runs in
    // the child, so k11 here keeps its values.
    EXPECT_EXIT((StdoutToStderr(), AddMatrix(&b, 0, nullptr, 1)), ::testing::ExitedWithCode(FatalStatus(8)), "");
    // With three vertex nodes, index 3 is the first beyond k11. One index outside is reported as a
    // k12 pair, two outside as a k22 pair.
    EXPECT_EXIT((StdoutToStderr(), AddMatrix(&b, 3, nullptr, 1)), ::testing::ExitedWithCode(FatalStatus(1)),
                "AddMatrix is used with k12");
    EXPECT_EXIT((StdoutToStderr(), AddMatrix(&b, 3, nullptr, 4)), ::testing::ExitedWithCode(FatalStatus(1)),
                "AddMatrix is used with k22");
    EXPECT_EXIT((StdoutToStderr(), AddMatrix(&b, -1, nullptr, 1)), ::testing::ExitedWithCode(FatalStatus(8)), "");
}

// The 6x6 pair takes the same path: order, upper diagonal, and the same checks of its rows.
TEST_F(ScatterTest, AddMatrix6OrdersPairsAndKeepsTheUpperDiagonal)
{
    Model(3, 0, 0, MT_6D);
    SetK11({{2}, {}, {}}, 1);
    Mat6d b;
    for (int i = 0; i < 36; ++i)
        b.a[i] = i + 1;
    // The arguments stand in another order than in AddMatrix: row and column come together and the
    // optional pointer is last.
    AddMatrix6(&b, 2, 0, nullptr); // given as (2, 0): lands transposed in row 0
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(k11.offdiag6[0].a[6 * r + c], b.a[6 * c + r]);
    // For the packed entry of (4, 1) the expected value is the one from the upper side, row 1 and
    // column 4: b.a[10], which is 11.
    AddMatrix6(&b, 1, 1, nullptr); // unsymmetric diagonal: its lower triangle is ignored
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(k11.diag6[1].a[SYM6_INDEX[r][c]], b.a[6 * std::min(r, c) + std::max(r, c)]);

    EXPECT_EXIT((StdoutToStderr(), AddMatrix6(&b, 0, 1, nullptr)), ::testing::ExitedWithCode(FatalStatus(8)), "");
    EXPECT_EXIT((StdoutToStderr(), AddMatrix6(&b, 3, 1, nullptr)), ::testing::ExitedWithCode(FatalStatus(1)),
                "AddMatrix is used with k12");
    EXPECT_EXIT((StdoutToStderr(), AddMatrix6(&b, -1, 1, nullptr)), ::testing::ExitedWithCode(FatalStatus(8)), "");
}

TEST_F(ScatterTest, AddRhsGoesToTheLoadCaseVectors)
{
    Model(2, 0, 0, MT_3D);
    SetK11({{1}, {}}, 1);
    // Three load cases over two nodes. Case -1 means the last one, so the first call below lands
    // in load_case_rhs[2]. While these vectors exist, k11.rhs stays untouched.
    load_case_rhs.assign(3, std::vector<Vec3f>(2, Vec3f{0, 0, 0}));
    const Vec3d v{1.0, 2.0, 3.0};
    AddRHS(-1, 1, &v);
    AddRHS(1, 0, &v);
    EXPECT_EQ(load_case_rhs[2][1].y, 2.0f);
    EXPECT_EQ(load_case_rhs[1][0].z, 3.0f);
    EXPECT_EQ(load_case_rhs[0][0].x, 0.0f);
    EXPECT_EQ(k11.rhs[1].x, 0.0f);
    // Case 3 of three and, in the next check, node 2 of two: each is the first index out of range.
    EXPECT_EXIT((StdoutToStderr(), AddRHS(3, 0, &v)), ::testing::ExitedWithCode(FatalStatus(1)), "Out of array size in AddRHS");
    EXPECT_EXIT((StdoutToStderr(), AddRHS(0, 2, &v)), ::testing::ExitedWithCode(FatalStatus(1)), "Out of array size in AddRHS");
    // Without load cases the node number still has to be checked, first for the 3-dof and then for
    // the 6-dof right-hand side.
    load_case_rhs.clear();
    EXPECT_EXIT((StdoutToStderr(), AddRHS(-1, 2, &v)), ::testing::ExitedWithCode(FatalStatus(1)), "Out of array size in AddRHS");
    six_dof_model = true;
    EXPECT_EXIT((StdoutToStderr(), AddRHS(-1, 2, &v)), ::testing::ExitedWithCode(FatalStatus(1)), "Out of array size in AddRHS");
}

// Level records with the given level starts and rows, zero values.
void K12(k12_matrix_t& k, const std::vector<int32_t>& starts, const Rows& rows)
{
    // starts holds the first row of each level group and, at its end, the total: {0, 2, 4} means
    // two groups of two rows. Stored with a closing -1 it reads 0, 2, 4, -1, so starts may have at
    // most ten entries.
    k.group_count = static_cast<int32_t>(starts.size()) - 1;
    k.level_start = Zeroed<int32_t>(11);
    for (size_t g = 0; g < starts.size(); ++g)
        k.level_start[g] = starts[g];
    k.level_start[starts.size()] = -1;
    k.row_capacity = static_cast<int32_t>(rows.size());
    SetRows(k.xadj, k.adjncy, rows);
    k.nnz = k.xadj[rows.size()];
    k.mat = Zeroed<LevelBlock>(k.nnz);
}

// Like K12, but the square record also has diagonal blocks and a right-hand side, sized by dofs,
// not by the number of couplings. The level table has six entries, so starts may have at most
// five.
void K22(k22_matrix_t& k, const std::vector<int32_t>& starts, const Rows& rows, int32_t dofs)
{
    k.group_count = static_cast<int32_t>(starts.size()) - 1;
    k.level_start = Zeroed<int32_t>(6);
    for (size_t g = 0; g < starts.size(); ++g)
        k.level_start[g] = starts[g];
    k.level_start[starts.size()] = -1;
    k.n = static_cast<int32_t>(rows.size());
    SetRows(k.xadj, k.adjncy, rows);
    k.n_adj = k.xadj[k.n];
    k.diag_count = dofs;
    k.mat = Zeroed<LevelBlock>(k.n_adj);
    k.diag = Zeroed<LevelDiagBlock>(dofs);
    k.rhs = Zeroed<Vec3d>(dofs);
    // mat2 and diag2 mirror the shape of mat and diag and take the second matrix, which
    // AddMatrixHierarchic receives through its last argument.
    k.mat2 = Zeroed<LevelBlock>(k.n_adj);
    k.diag2 = Zeroed<LevelDiagBlock>(dofs);
}

// A level at p_cycle 2 over two vertex nodes, two edges and one face:
//   edge dofs level 0: 2 (edge 0), 3 (edge 1); level 1: 4, 5; face dof 6 (face 0).
class HierarchicFixture : public ScatterTest {
protected:
    void SetUp() override
    {
        // The base class has to save the globals before Model() overwrites them.
        ScatterTest::SetUp();
        Model(2, 2, 1, MT_3D);
        p_cycle = 2;
        SetK11({{1}, {}}, 1);
        // Stored edge by edge, with the levels side by side: edge 0 has dofs 2 and 4, edge 1 has 3
        // and 5. The arrays are static because hierarchic_dofs keeps pointers to them after SetUp
        // returns.
        static const int32_t edge_dofs[] = {2, 4, 3, 5};
        static const int32_t face_dofs[] = {6};
        // Gives the edge or face of each dof, counted from the first dof after the two vertex
        // nodes: dof 4 is entry 2, which is edge 0. Dofs from first_face_dof on are faces.
        static const int32_t entities[] = {0, 1, 0, 1, 0};
        hierarchic_dofs.first_face_dof = 6;
        hierarchic_dofs.dof_entity = entities;
        hierarchic_dofs.dof_entity_count = 5;
        hierarchic_dofs.edge_dofs = edge_dofs;
        hierarchic_dofs.edge_levels = 2;
        hierarchic_dofs.face_dofs = face_dofs;
        hierarchic_dofs.face_levels = 1;
        // Vertex rows by column level (R = 2): level 0 rows 0-1, level 1 rows 2-3.
        K12(k12, {0, 2, 4}, {{2, 3}, {2, 3}, {4, 5}, {4, 5}});
        K12(k12_faces, {0, 2}, {{6}, {6}});
        // Edge rows of level pair (0, 1).
        K12(k22_edge_levels, {0, 2}, {{4, 5}, {4, 5}});
        // Edge rows by (edge level + 3 face level).
        K12(k22_edge_faces, {0, 4}, {{6}, {6}, {6}, {6}});
        // Rows are grouped by level: rows 0 and 1 are the edges at level 0, rows 2 and 3 the same
        // edges at level 1. Each level couples edge 0 with edge 1 once, in the upper triangle.
        K22(k22, {0, 2, 4}, {{3}, {}, {5}, {}}, 4);
        K22(k22_faces, {0, 1}, {{}}, 1);
    }
};

// Nine different entries without symmetry, so a transposed or shifted block cannot pass. The added
// 0.1 has no exact binary form: a value rounded to single precision would no longer compare equal.
Mat3d Counting(double scale)
{
    Mat3d b;
    for (int i = 0; i < 9; ++i)
        b.a[i] = scale * (i + 1) + 0.1;
    return b;
}

struct HierarchicCase {
    const char* name;
    // Row dof and its level, then column dof and its level. Level -1 marks a vertex function.
    int32_t r, lr, c, lc;
    k12_matrix_t* k12_target; // the record that takes the block, or
    k22_matrix_t* k22_target; // this one
    int32_t position;         // entry; -1: the diagonal block of dof index diag
    int32_t diag;
    bool transposed;
};

class HierarchicTargets : public HierarchicFixture, public ::testing::WithParamInterface<HierarchicCase> {};

TEST_P(HierarchicTargets, BlockLandsInItsRecord)
{
    const HierarchicCase hc = GetParam();
    const Mat3d b = Counting(1.0);
    // Zero reports that the pair was handled; the checks below look at where it went.
    ASSERT_EQ(AddMatrixHierarchic(&b, hc.r, hc.lr, hc.c, hc.lc, nullptr), 0);
    if (hc.position < 0) {
        // A diagonal block keeps its upper triangle, so xy and yz are compared with entries 1 and
        // 5 of the given block.
        const LevelDiagBlock& d = hc.k22_target->diag[hc.diag];
        EXPECT_EQ(d.xx, b.a[0]);
        EXPECT_EQ(d.xy, b.a[1]);
        EXPECT_EQ(d.yz, b.a[5]);
        return;
    }
    const LevelBlock& m = hc.k12_target ? hc.k12_target->mat[hc.position] : hc.k22_target->mat[hc.position];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.a[3 * r + c], hc.transposed ? b.a[3 * c + r] : b.a[3 * r + c]);
}

// How the positions come about: for VertexEdgeLevel1, vertex 1 at column level 1 is row 2 + 1 = 3
// of k12. Three rows of two entries precede it and dof 5 is its second column, hence 7. For
// EdgeLevel1Face, dof 5 is edge 1 at level 1, row 3 of k22_edge_faces; rows there have one entry,
// hence 3, transposed since the face was given as the row.
INSTANTIATE_TEST_SUITE_P(
    Scatter, HierarchicTargets,
    ::testing::Values(HierarchicCase{"VertexEdge", 0, -1, 3, 0, &k12, nullptr, 1, 0, false},
                      HierarchicCase{"VertexEdgeLevel1", 1, -1, 5, 1, &k12, nullptr, 7, 0, false},
                      HierarchicCase{"VertexFace", 1, -1, 6, 0, &k12_faces, nullptr, 1, 0, false},
                      HierarchicCase{"EdgeDiagonal", 3, 0, 3, 0, nullptr, &k22, -1, 1, false},
                      HierarchicCase{"EdgeEdgeReversed", 3, 0, 2, 0, nullptr, &k22, 0, 0, true},
                      HierarchicCase{"EdgeEdgeLevel1", 4, 1, 5, 1, nullptr, &k22, 1, 0, false},
                      HierarchicCase{"EdgeLevels", 3, 0, 4, 1, &k22_edge_levels, nullptr, 2, 0, false},
                      HierarchicCase{"EdgeFace", 2, 0, 6, 0, &k22_edge_faces, nullptr, 0, 0, false},
                      HierarchicCase{"EdgeLevel1Face", 6, 0, 5, 1, &k22_edge_faces, nullptr, 3, 0, true},
                      HierarchicCase{"FaceDiagonal", 6, 0, 6, 0, nullptr, &k22_faces, -1, 0, false}),
    [](const ::testing::TestParamInfo<HierarchicCase>& info) { return std::string(info.param.name); });

TEST_F(HierarchicFixture, PairsItDoesNotHandleReturnOne)
{
    const Mat3d b = Counting(1.0);
    EXPECT_EQ(AddMatrixHierarchic(&b, 0, -1, 1, -1, nullptr), 1); // vertex pair
    // A vertex has to be given as the row. This pair is not turned round, unlike the face-edge
    // pair of HierarchicTargets.
    EXPECT_EQ(AddMatrixHierarchic(&b, 2, 0, 1, -1, nullptr), 1);  // column function a vertex
    // The records still have room for these pairs; it is p_cycle alone that makes the call decline
    // them.
    p_cycle = 1;
    EXPECT_EQ(AddMatrixHierarchic(&b, 2, 0, 4, 1, nullptr), 1);   // level pairs from p_cycle 2 on
    EXPECT_EQ(AddMatrixHierarchic(&b, 2, 0, 6, 0, nullptr), 1);   // edge-face pairs likewise
    EXPECT_EQ(AddMatrixHierarchic(&b, 6, 0, 6, 0, nullptr), 1);   // faces likewise
}

TEST_F(HierarchicFixture, SecondBlocksOnlyUpToP2)
{
    const Mat3d b = Counting(1.0), s = Counting(-2.0);
    ASSERT_EQ(AddMatrixHierarchic(&b, 2, 0, 3, 0, &s), 0);
    // The second block takes the same position as the first, but in mat2: entry 4 is -2 * 5 + 0.1
    // = -9.9.
    EXPECT_EQ(k22.mat2[0].a[4], s.a[4]);
    EXPECT_EXIT((StdoutToStderr(), AddMatrixHierarchic(&b, 2, 0, 4, 1, &s)), ::testing::ExitedWithCode(FatalStatus(1)),
                "The initial stress matrix exists only up to p2");
    EXPECT_EXIT((StdoutToStderr(), AddMatrixHierarchic(&b, 6, 0, 6, 0, &s)), ::testing::ExitedWithCode(FatalStatus(1)),
                "The initial stress matrix exists only up to p2");
}

// A block whose column is not in its row's structure stops the run with the record's code.
TEST_F(HierarchicFixture, MissingEntriesAreFatal)
{
    const Mat3d b = Counting(1.0);
    // Called inside EXPECT_EXIT, so both the redirection and the add happen in the child process.
    auto add = [&](int32_t r, int32_t lr, int32_t c, int32_t lc) {
        StdoutToStderr();
        AddMatrixHierarchic(&b, r, lr, c, lc, nullptr);
    };
    // Dof 4 belongs to level 1 but is passed as level 0, so row 0 is searched among the columns 2
    // and 3 and the entry is not found.
    EXPECT_EXIT(add(0, -1, 4, 0), ::testing::ExitedWithCode(FatalStatus(202)),
                "Cannot find the element of the stiffness matrix: i = 0, j = 4");
    EXPECT_EXIT(add(2, 0, 5, 0), ::testing::ExitedWithCode(FatalStatus(206)), "^i : 2, j : 5\n");
    // The column list is altered within the child, so the parent's structure stays whole for the
    // lines below. Row 0 then reads {5, 5}, and dof 4 is missing from it.
    EXPECT_EXIT((k22_edge_levels.adjncy[0] = 5, add(2, 0, 4, 1)), ::testing::ExitedWithCode(FatalStatus(208)), "");
    EXPECT_EXIT(add(2, 1, 4, 0), ::testing::ExitedWithCode(FatalStatus(201)), "");
    EXPECT_EXIT((k22_edge_faces.adjncy[0] = 5, add(2, 0, 6, 0)), ::testing::ExitedWithCode(FatalStatus(210)), "");
    EXPECT_EXIT((k12_faces.adjncy[0] = 5, add(0, -1, 6, 0)), ::testing::ExitedWithCode(FatalStatus(204)), "");
    // With no diagonal blocks counted, index 0 of face dof 6 is already out of range.
    EXPECT_EXIT((k22_faces.diag_count = 0, add(6, 0, 6, 0)), ::testing::ExitedWithCode(FatalStatus(212)), "");
}

// The ladder of a tetrahedron's 34 local functions at p_cycle 3.
TEST_F(ScatterTest, ElementDofsFollowTheLocalOrder)
{
    Model(4, 6, 4, MT_3D);
    p_cycle = 3;
    std::vector<int32_t> edge_dofs, face_dofs;
    // A dof spells out its origin: 100 + 10 * edge + level, and 200 + 10 * face + level for the
    // faces. Edge 5 lacks level 1 but keeps 152 in the table at level 2, which is what tests the
    // rule that a gap hides the higher levels.
    for (int32_t e = 0; e < 6; ++e)
        for (int32_t l = 0; l < 3; ++l)
            edge_dofs.push_back(e == 5 && l == 1 ? -1 : 100 + 10 * e + l);
    for (int32_t f = 0; f < 4; ++f)
        for (int32_t l = 0; l < 3; ++l)
            face_dofs.push_back(200 + 10 * f + l);
    hierarchic_dofs.edge_dofs = edge_dofs.data();
    hierarchic_dofs.edge_levels = 3;
    hierarchic_dofs.face_dofs = face_dofs.data();
    hierarchic_dofs.face_levels = 3;
    // Vertices are listed backwards, so a lookup that returned the local index instead of the slot
    // would fail. Slots 4 to 9 are edges 0 to 5, and 10 to 13 are faces 0 to 3, after four nodes
    // and six edges.
    ElementRecord rec(ET_TETRAHEDRON, {3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});

    struct Expect {
        int32_t dof, level;
    };
    // The order is 4 vertices, 6 edges at each of levels 0 and 1, 4 faces at level 0, 6 edges at
    // level 2, and 4 faces at each of levels 1 and 2: 4 + 12 + 4 + 6 + 8 = 34.
    std::vector<Expect> expected = {{3, -1}, {2, -1}, {1, -1}, {0, -1}};
    for (int32_t l : {0, 1})
        for (int32_t e = 0; e < 6; ++e)
            expected.push_back({e == 5 && l == 1 ? -1 : 100 + 10 * e + l, l});
    for (int32_t f = 0; f < 4; ++f)
        expected.push_back({200 + 10 * f, 0});
    // Edge 5 lacks its p3 mode, so its p4 mode counts as missing as well.
    for (int32_t e = 0; e < 6; ++e)
        expected.push_back({e == 5 ? -1 : 100 + 10 * e + 2, 2});
    for (int32_t l : {1, 2})
        for (int32_t f = 0; f < 4; ++f)
            expected.push_back({200 + 10 * f + l, l});
    ASSERT_EQ(expected.size(), 34u);
    for (int32_t i = 0; i < 34; ++i) {
        // A value no function has, so a call that leaves the level unwritten is noticed. The level
        // is expected even where the dof is missing.
        int32_t level = 99;
        EXPECT_EQ(GetElementDof(i, &level, rec.e), expected[i].dof) << "function " << i;
        EXPECT_EQ(level, expected[i].level) << "function " << i;
    }
    int32_t level = 0;
    EXPECT_EXIT((StdoutToStderr(), GetElementDof(34, &level, rec.e)), ::testing::ExitedWithCode(FatalStatus(1)),
                "Wrong local dof index");
    // One face with its three vertices and edges.
    const int32_t face_entities[] = {0, 1, 2, 4, 5, 7, 11};
    // Entities 4, 5 and 7 are edges 0, 1 and 3, and 11 is face 1. Functions 0 to 2 are vertices, 3
    // to 5 edges at level 0, 6 to 8 at level 1, 9 the face at level 0, 10 to 12 edges at level 2,
    // then 13 and 14 the face at levels 1 and 2. Function 12 is thus edge 3 at level 2, dof 132.
    EXPECT_EQ(GetLocalDofByCounts(6, &level, 3, 3, face_entities), 101);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(GetLocalDofByCounts(9, &level, 3, 3, face_entities), 210);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(GetLocalDofByCounts(12, &level, 3, 3, face_entities), 132);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(GetLocalDofByCounts(14, &level, 3, 3, face_entities), 212);
}

// One tetrahedron at p_cycle 1 (vertex functions and the six p2 edge modes): the full
// scatter fills k11, k12 and k22 with the element matrix; the scatter of the level's blocks
// fills k12 and k22 alone, with the same values, and the edge loads.
TEST_F(ScatterTest, QuadraticTetrahedronFillsTheLevelBlocks)
{
    Model(4, 6, 4, MT_3D);
    p_cycle = 1;
    SetK11(CoupledRows(4, {{0, 1, 2, 3}}, true), 1);
    static const int32_t edge_dofs[] = {4, 5, 6, 7, 8, 9};
    static const int32_t entities[] = {0, 1, 2, 3, 4, 5};
    hierarchic_dofs.edge_dofs = edge_dofs;
    hierarchic_dofs.edge_levels = 1;
    hierarchic_dofs.dof_entity = entities;
    hierarchic_dofs.dof_entity_count = 6;
    Rows vertex_rows(4, std::vector<int32_t>{4, 5, 6, 7, 8, 9});
    K12(k12, {0, 4}, vertex_rows);
    Rows edge_rows(6);
    // Row e holds the edge dofs above its own dof 4 + e: five columns in row 0, none in row 5.
    for (int32_t e = 0; e < 6; ++e)
        for (int32_t d = 5 + e; d < 10; ++d)
            edge_rows[e].push_back(d);
    K22(k22, {0, 6}, edge_rows, 6);

    const Dense ke = RandomSymmetric(30, 57);
    const std::vector<Mat3d> blocks = Blocks3(ke);
    const std::vector<Vec3d> loads = RandomLoads(10, 61);
    // Slots count up from 0, so the local function number equals the dof number and the checks can
    // index ke by dof directly.
    ElementRecord rec(ET_TETRAHEDRON, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    rec.e->refine_marks = 1;
    element_scatter_t s;
    s.n = 10;
    s.element = rec.e;
    s.blocks = blocks.data();
    s.loads = loads.data();
    ElementDofs dofs;
    dofs.lookUp(s);

    // Shared by both scatters, to show that they leave identical level blocks. Exact comparison is
    // possible because a single element adds into zeros.
    auto check_level_blocks = [&] {
        for (int32_t v = 0; v < 4; ++v)
            for (int32_t k = k12.xadj[v]; k < k12.xadj[v + 1]; ++k)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(k12.mat[k].a[3 * r + c], ke(3 * v + r, 3 * k12.adjncy[k] + c));
        for (int32_t e = 0; e < 6; ++e) {
            const int32_t d = 4 + e;
            EXPECT_EQ(k22.diag[e].xx, ke(3 * d, 3 * d));
            EXPECT_EQ(k22.diag[e].yz, ke(3 * d + 1, 3 * d + 2));
            EXPECT_EQ(k22.rhs[e].y, loads[d].y);
            for (int32_t k = k22.xadj[e]; k < k22.xadj[e + 1]; ++k)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(k22.mat[k].a[3 * r + c], ke(3 * d + r, 3 * k22.adjncy[k] + c));
        }
    };

    AssembleMatrix(s);
    Dense expected(12, 12);
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 12; ++j)
            expected(i, j) = ke(i, j);
    ExpectNear(DenseK11(), expected, 0.0);
    EXPECT_EQ(k11.rhs[2].z, loads[2].z);
    check_level_blocks();

    // Everything filled by the first scatter goes back to zero, since the second one adds and
    // would double what was left.
    SetK11(CoupledRows(4, {{0, 1, 2, 3}}, true), 1);
    std::memset(k12.mat, 0, sizeof(LevelBlock) * k12.nnz);
    std::memset(k22.mat, 0, sizeof(LevelBlock) * k22.n_adj);
    std::memset(k22.diag, 0, sizeof(LevelDiagBlock) * 6);
    std::memset(k22.rhs, 0, sizeof(Vec3d) * 6);
    AssembleHierarchicBlocks(s);
    // The level scatter must leave the vertex system alone, both its matrix and its right-hand
    // side.
    ExpectNear(DenseK11(), Dense(12, 12), 0.0);
    EXPECT_EQ(k11.rhs[2].z, 0.0f);
    check_level_blocks();

    // An element with a refinement mark must have every dof of the level.
    static const int32_t missing[] = {4, 5, 6, -1, 8, 9};
    hierarchic_dofs.edge_dofs = missing;
    // s still holds the numbers copied by the first lookup, so the gap at edge 3 reaches the
    // scatter only after a second one.
    dofs.lookUp(s);
    EXPECT_EXIT((StdoutToStderr(), AssembleHierarchicBlocks(s)), ::testing::ExitedWithCode(FatalStatus(8)), "");
}

} // namespace
