#include "elements/block_scatter.h"

#include <algorithm>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/rhs_sums.h"
#include "sparse/curved_fixes.h"
#include "sparse/globals.h"

hierarchic_dofs_view_t hierarchic_dofs;
std::vector<std::vector<Vec3f>> load_case_rhs;
std::vector<std::vector<Vec6f>> load_case_rhs6;

namespace {

constexpr const char* INITIAL_STRESS_LIMIT = "The initial stress matrix exists only up to p2";

void AddAssign(Mat3d& a, const Mat3d& b)
{
    for (int i = 0; i < 9; ++i)
        a.a[i] += b.a[i];
}

void AddAssign(SymMat3d& a, const SymMat3d& b)
{
    a.xx += b.xx;
    a.yy += b.yy;
    a.zz += b.zz;
    a.xy += b.xy;
    a.xz += b.xz;
    a.yz += b.yz;
}

Mat3d Transposed(const Mat3d& a)
{
    Mat3d t = a;
    t.transpose();
    return t;
}

// Quarter (qi, qj) of a 6x6 block: translation rows / columns 0, rotation 1.
Mat3d Quarter(const Mat6d& a, int qi, int qj)
{
    Mat3d q;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            q.a[3 * r + c] = a.a[(3 * qi + r) * 6 + 3 * qj + c];
    return q;
}

// The initial-stress copies exist only in buckling runs, which alone pass second blocks.
template <typename T>
T* SecondTarget(T* array)
{
    if (!array)
        InternalError("No initial stress matrix is allocated");
    return array;
}

// Entry position of column col in row row, -1 when the row is outside the record, empty or
// does not hold the column. Rows are searched by halving as the builders sort them; a row
// not in order is still found by the plain walk after it.
int32_t FindColumn(const int32_t* xadj, const int32_t* adjncy, int32_t rows, int32_t row, int32_t col)
{
    if (!xadj || row < 0 || row >= rows)
        return -1;
    int32_t low = xadj[row], high = xadj[row + 1];
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (adjncy[mid] < col)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < xadj[row + 1] && adjncy[low] == col)
        return low;
    for (int32_t k = xadj[row]; k < xadj[row + 1]; ++k)
        if (adjncy[k] == col)
            return k;
    return -1;
}

int32_t K12Rows(const k12_matrix_t& k)
{
    return k.level_start && k.group_count >= 0 && k.group_count <= 10 ? k.level_start[k.group_count] : 0;
}

int32_t FindInK12(const k12_matrix_t& k, int32_t row, int32_t col)
{
    return FindColumn(k.xadj, k.adjncy, K12Rows(k), row, col);
}

int32_t FindInK22(const k22_matrix_t& k, int32_t row, int32_t col)
{
    return FindColumn(k.xadj, k.adjncy, k.n, row, col);
}

// Edge or face of hierarchic dof d, -1 when the map does not reach it.
int32_t DofEntity(int32_t d)
{
    const int32_t i = d - k11.n;
    if (!hierarchic_dofs.dof_entity || i < 0 || i >= hierarchic_dofs.dof_entity_count)
        return -1;
    return hierarchic_dofs.dof_entity[i];
}

// Row entity(a) + group * stride of a level record, -1 when a has no entity.
int32_t LevelRow(int32_t a, int32_t group, int32_t stride)
{
    const int32_t entity = DofEntity(a);
    return entity < 0 ? -1 : entity + group * stride;
}

int32_t LevelPairIndex(int32_t la, int32_t lj) { return la * (p_cycle - 1) + lj - la * (la + 1) / 2 - 1; }

void AddLevelBlock(LevelBlock* mat, int32_t pos, const Mat3d* block) { AddAssign(mat[pos], *block); }

void AddLevelDiagonal(LevelDiagBlock* diag, int32_t index, const Mat3d* block)
{
    SymMat3d packed;
    PackSymMat3d(&packed, block);
    AddAssign(diag[index], packed);
}

// The ladder of local functions over V vertices, E edges and F faces in slots.
int32_t LocalDof(int32_t local, int32_t* level, int32_t V, int32_t E, int32_t F, const int32_t* slots)
{
    const int32_t* edges = slots + V;
    const int32_t* faces = slots + V + E;
    int32_t i = local;
    if (i < 0)
        FatalError(FATAL_INTERNAL, "Wrong local dof index");
    if (i < V) {
        *level = -1;
        return slots[i];
    }
    i -= V;
    for (int32_t edge_level = 0; edge_level < 2; ++edge_level, i -= E)
        if (i < E) {
            *level = edge_level;
            return GetEdgeDof(edge_level, edges[i]);
        }
    if (i < F) {
        *level = 0;
        return GetFaceDof(0, faces[i]);
    }
    i -= F;
    if (i < E) {
        *level = 2;
        return GetEdgeDof(2, edges[i]);
    }
    i -= E;
    for (int32_t face_level = 1; face_level < 3; ++face_level, i -= F)
        if (i < F) {
            *level = face_level;
            return GetFaceDof(face_level, faces[i]);
        }
    FatalError(FATAL_INTERNAL, "Wrong local dof index");
}

// Entries of one entity at levels 0 .. level; the first level without a dof ends the list.
int32_t LevelDof(const int32_t* table, int32_t per_entity, int32_t entity, int32_t count, int32_t level)
{
    if (!table || entity < 0 || entity >= count || level < 0 || level >= per_entity)
        return -1;
    for (int32_t l = 0; l <= level; ++l)
        if (table[static_cast<int64_t>(entity) * per_entity + l] < 0)
            return -1;
    return table[static_cast<int64_t>(entity) * per_entity + level];
}

int32_t VertexRow(int32_t d, int32_t level) { return level < 0 && d >= 0 ? EntityToDofNode(d, false) : d; }

// A pair of vertex functions (entities r, c).
void AddVertexBlock(const element_scatter_t& s, int32_t k, int32_t r, int32_t c)
{
    if (six_dof_model) {
        AddMatrix6(&s.blocks6[k], r, c, s.second6 ? &s.second6[k] : nullptr);
        return;
    }
    if (s.shell && model_type == MT_MIXED) {
        const Mat6d& b = s.blocks6[k];
        const Mat6d* second = s.second6 ? &s.second6[k] : nullptr;
        auto add = [&](int qi, int qj, int32_t row, int32_t col) {
            const Mat3d q = Quarter(b, qi, qj);
            Mat3d q2;
            if (second)
                q2 = Quarter(*second, qi, qj);
            AddMatrix(&q, row, second ? &q2 : nullptr, col);
        };
        add(0, 0, EntityToDofNode(r, false), EntityToDofNode(c, false));
        if (EntityDofClass(r).six_dof && EntityDofClass(c).six_dof) {
            add(1, 1, EntityToDofNode(r, true), EntityToDofNode(c, true));
            add(0, 1, EntityToDofNode(r, false), EntityToDofNode(c, true));
            if (r != c)
                add(1, 0, EntityToDofNode(r, true), EntityToDofNode(c, false));
        }
        return;
    }
    AddMatrix(&s.blocks[k], EntityToDofNode(r, false), OptionalMat3dAt(k, s.second), EntityToDofNode(c, false));
}

// The loads and the internal force of local function i at dof r (a vertex entity or a
// hierarchic dof).
void AddRowLoads(const element_scatter_t& s, int32_t i, int32_t r)
{
    if (ScatteredLoads()) {
        AddNodeRHS(s.loads6, i, s.loads, r, s.shell, -1);
        for (int32_t b = 0; b < s.n_body_loads; ++b)
            AddNodeRHS(s.body_loads6 ? s.body_loads6[b] : nullptr, i, s.body_loads ? s.body_loads[b] : nullptr, r,
                       s.shell, s.first_body_load_case + b);
    }
    if (!six_dof_model && s.internal_force_target && s.internal_force) {
        const int32_t row = r < n_vertex_nodes ? EntityToDofNode(r, false) : r;
        std::vector<Vec3f>& target = *s.internal_force_target;
        if (row < 0 || static_cast<size_t>(row) >= target.size())
            FatalError(FATAL_INTERNAL, "Out of array size in AssembleMatrix");
        target[row].addAssignVec3d(&s.internal_force[i]);
    }
}

// The k11 arrays a vertex pair of 3x3 or of 6x6 blocks goes to, with the initial-stress
// copies, and the block arithmetic of the pair.
struct K11Blocks3 {
    using Block = Mat3d;
    static SymMat3d* diag(bool second) { return second ? SecondTarget(k11.diag2) : k11.diag; }
    static Mat3d* offdiag(bool second) { return second ? SecondTarget(k11.offdiag2) : k11.offdiag; }
    static Mat3d transposed(const Mat3d& b) { return Transposed(b); }
    static void addDiagonal(SymMat3d& d, const Mat3d& b)
    {
        SymMat3d packed;
        AddAssign(d, *PackSymMat3d(&packed, &b));
    }
    static void addOffDiagonal(Mat3d& o, const Mat3d& b) { AddAssign(o, b); }
};

struct K11Blocks6 {
    using Block = Mat6d;
    static SymMat6d* diag(bool second) { return second ? SecondTarget(k11.diag6_2) : k11.diag6; }
    static Mat6d* offdiag(bool second) { return second ? SecondTarget(k11.offdiag6_2) : k11.offdiag6; }
    static Mat6d transposed(const Mat6d& b) { return *TransposeMat6dTmp(&b); }
    static void addDiagonal(SymMat6d& d, const Mat6d& b)
    {
        SymMat6d packed;
        AddAssignSymMat6d(&d, PackSymMat6d(&packed, &b));
    }
    static void addOffDiagonal(Mat6d& o, const Mat6d& b) { AddAssignMat6d(&o, &b); }
};

// A block between k11 rows i and j: stored in the row of the lower one, transposed when it
// is given the other way round; a diagonal block adds its upper triangle only.
template <class B>
void AddVertexPair(const typename B::Block* block, int32_t i, int32_t j, const typename B::Block* second)
{
    typename B::Block b = *block;
    typename B::Block second_block{};
    if (second)
        second_block = *second;
    if (j < i) {
        b = B::transposed(b);
        if (second)
            second_block = B::transposed(second_block);
        std::swap(i, j);
    }
    if (i >= k11.n)
        FatalError(FATAL_INTERNAL, "AddMatrix is used with k22");
    if (j >= k11.n)
        FatalError(FATAL_INTERNAL, "AddMatrix is used with k12");
    // A row outside k11 has no entry either.
    if (i < 0)
        FatalErrorCode(FATAL_ELEMENT_BLOCK_MISSING);
    if (i == j) {
        B::addDiagonal(B::diag(false)[i], b);
        if (second)
            B::addDiagonal(B::diag(true)[i], second_block);
        return;
    }
    const int32_t pos = FindColumn(k11.xadj, k11.adjncy, k11.n, i, j);
    if (pos < 0)
        FatalErrorCode(FATAL_ELEMENT_BLOCK_MISSING);
    B::addOffDiagonal(B::offdiag(false)[pos], b);
    if (second)
        B::addOffDiagonal(B::offdiag(true)[pos], second_block);
}

// Whether a dof of the current level takes part; a marked element must have it.
bool CurrentLevelDof(const elem_t* e, int32_t c)
{
    if (c >= 0)
        return true;
    if (e->markGroupA() != 0)
        FatalErrorCode(FATAL_ELEMENT_BLOCK_MISSING);
    return false;
}

} // namespace

bool ScatteredLoads() { return solution_type != ST_DYNAMIC && solution_type != ST_BUCKLING; }

int32_t GetEdgeDof(int32_t level, int32_t edge_entity)
{
    return LevelDof(hierarchic_dofs.edge_dofs, hierarchic_dofs.edge_levels, edge_entity - n_vertex_nodes, n_edges,
                    level);
}

int32_t GetFaceDof(int32_t level, int32_t face_entity)
{
    return LevelDof(hierarchic_dofs.face_dofs, hierarchic_dofs.face_levels, face_entity - n_entities, n_faces,
                    level);
}

int32_t GetElementDof(int32_t local, int32_t* level, const elem_t* e)
{
    const elem_type_t& t = elem_types[e->type];
    return LocalDof(local, level, t.n_vertices, t.n_edges, t.n_faces, e->slots);
}

void LookUpElementDofs(const elem_t* e, int32_t n, int32_t* dofs, int32_t* levels)
{
    for (int32_t i = 0; i < n; ++i) {
        levels[i] = -1;
        dofs[i] = GetElementDof(i, &levels[i], e);
    }
}

int32_t GetLocalDofByCounts(int32_t local, int32_t* level, int32_t n_vertices, int32_t n_edges_of_face,
                            const int32_t* entities)
{
    return LocalDof(local, level, n_vertices, n_edges_of_face, 1, entities);
}

void AddMatrix(const Mat3d* block, int32_t i, const Mat3d* second, int32_t j)
{
    AddVertexPair<K11Blocks3>(block, i, j, second);
}

void AddMatrix6(const Mat6d* block, int32_t a, int32_t b, const Mat6d* second)
{
    AddVertexPair<K11Blocks6>(block, a, b, second);
}

const Mat3d* OptionalMat3dAt(int32_t k, const Mat3d* list) { return list ? &list[k] : nullptr; }

void CheckNoInitialStress(const Mat3d* second)
{
    if (second)
        FatalError(FATAL_INTERNAL, "%s", INITIAL_STRESS_LIMIT);
}

int32_t AddMatrixHierarchic(const Mat3d* block, int32_t r, int32_t lr, int32_t c, int32_t lc, const Mat3d* second)
{
    if (lc < 0)
        return 1;
    Mat3d b = *block;
    Mat3d second_block;
    const Mat3d* s = nullptr;
    if (second) {
        second_block = *second;
        s = &second_block;
    }
    int32_t a = r, la = lr, j = c, lj = lc;
    if (c < r) {
        std::swap(a, j);
        std::swap(la, lj);
        b = Transposed(b);
        if (s)
            second_block = Transposed(second_block);
    }
    const int32_t W = k11.n;
    const int32_t F = hierarchic_dofs.first_face_dof;
    const int32_t R = n_vertex_nodes + n_active_edges;
    const bool j_face = F != 0 && j >= F;

    if (a >= W && (F == 0 || a < F)) { // an edge dof
        if (a == j) {
            if (a - W >= k22.diag_count || !k22.diag)
                FatalErrorCode(FATAL_K22_EDGE_ENTRY_MISSING);
            AddLevelDiagonal(k22.diag, a - W, &b);
            if (s)
                AddLevelDiagonal(SecondTarget(k22.diag2), a - W, s);
            return 0;
        }
        if (j_face) {
            if (p_cycle < 2 || (p_cycle == 2 && lj > 0))
                return 1;
            CheckNoInitialStress(s);
            const int32_t pos = FindInK12(k22_edge_faces, LevelRow(a, la + 3 * lj, n_edges), j);
            if (pos < 0)
                FatalErrorCode(FATAL_K22_EDGE_FACES_ENTRY_MISSING);
            AddLevelBlock(k22_edge_faces.mat, pos, &b);
            return 0;
        }
        if (la == lj) {
            const int32_t pos = FindInK22(k22, LevelRow(a, la, n_edges), j);
            if (pos < 0) {
                Message("i : %d, j : %d\n", a, j);
                FatalErrorCode(FATAL_K22_EDGE_ENTRY_MISSING);
            }
            AddLevelBlock(k22.mat, pos, &b);
            if (s)
                AddLevelBlock(SecondTarget(k22.mat2), pos, s);
            return 0;
        }
        if (p_cycle == 1 || la == 2)
            return 1;
        if (la > lj)
            FatalErrorCode(FATAL_EDGE_LEVEL_PAIR_ORDER);
        CheckNoInitialStress(s);
        const int32_t pos = FindInK12(k22_edge_levels, LevelRow(a, LevelPairIndex(la, lj), n_edges), j);
        if (pos < 0)
            FatalErrorCode(FATAL_K22_EDGE_LEVELS_ENTRY_MISSING);
        AddLevelBlock(k22_edge_levels.mat, pos, &b);
        return 0;
    }

    if (F != 0 && a >= F) { // a face dof; so is j
        if (p_cycle <= 1)
            return 1;
        if (a == j) {
            CheckNoInitialStress(s);
            if (a - F >= k22_faces.diag_count || !k22_faces.diag)
                FatalErrorCode(FATAL_K22_FACE_ENTRY_MISSING);
            AddLevelDiagonal(k22_faces.diag, a - F, &b);
            return 0;
        }
        if (la != lj) {
            if (p_cycle <= 2 || la == 2 || la >= lj)
                return 1;
            CheckNoInitialStress(s);
            const int32_t pos = FindInK12(k22_face_levels, LevelRow(a, LevelPairIndex(la, lj), n_faces), j);
            if (pos < 0)
                FatalErrorCode(FATAL_K22_FACE_LEVELS_ENTRY_MISSING);
            AddLevelBlock(k22_face_levels.mat, pos, &b);
            return 0;
        }
        CheckNoInitialStress(s);
        const int32_t pos = FindInK22(k22_faces, LevelRow(a, la, n_faces), j);
        if (pos < 0)
            FatalErrorCode(FATAL_K22_FACE_ENTRY_MISSING);
        AddLevelBlock(k22_faces.mat, pos, &b);
        return 0;
    }

    // a is a vertex-system row.
    if (j_face) {
        CheckNoInitialStress(s);
        const int32_t pos = FindInK12(k12_faces, a + lj * R, j);
        if (pos < 0)
            FatalErrorCode(FATAL_K12_FACES_ENTRY_MISSING);
        AddLevelBlock(k12_faces.mat, pos, &b);
        return 0;
    }
    if (j >= W) {
        const int32_t pos = FindInK12(k12, a + lj * R, j);
        if (pos < 0)
            FatalError(FATAL_K12_ENTRY_MISSING, "Cannot find the element of the stiffness matrix: i = %d, j = %d", a,
                       j);
        AddLevelBlock(k12.mat, pos, &b);
        if (s)
            AddLevelBlock(SecondTarget(k12.mat2), pos, s);
        return 0;
    }
    return 1;
}

void AddRHS(int32_t load_case, int32_t d, const Vec3d* v)
{
    if (six_dof_model) {
        if (d < 0 || d >= k11.n || !k11.rhs6)
            FatalError(FATAL_INTERNAL, "Out of array size in AddRHS");
        Vec6f& row = k11.rhs6[d];
        if (AddToRhsSum(&row.tx, &v->x, 3))
            return;
        row.tx += static_cast<float>(v->x);
        row.ty += static_cast<float>(v->y);
        row.tz += static_cast<float>(v->z);
        return;
    }
    if (!load_case_rhs.empty()) {
        const int32_t count = static_cast<int32_t>(load_case_rhs.size());
        const int32_t lc = load_case == -1 ? count - 1 : load_case;
        if (lc < 0 || lc >= count || d < 0 || static_cast<size_t>(d) >= load_case_rhs[lc].size())
            FatalError(FATAL_INTERNAL, "Out of array size in AddRHS");
        load_case_rhs[lc][d].addAssignVec3d(v);
        return;
    }
    const int32_t F = hierarchic_dofs.first_face_dof;
    Vec3d* rhs = nullptr;
    int32_t index = -1, count = 0;
    if (d >= 0 && d < k11.n) {
        rhs = k11.rhs;
        index = d;
        count = k11.n;
    } else if (F != 0 && d >= F) {
        rhs = k22_faces.rhs;
        index = d - F;
        count = k22_faces.diag_count;
    } else if (d >= k11.n) {
        rhs = k22.rhs;
        index = d - k11.n;
        count = k22.diag_count;
    }
    if (!rhs || index < 0 || index >= count)
        FatalError(FATAL_INTERNAL, "Out of array size in AddRHS");
    AddAssignVec3d(&rhs[index], v);
}

void AddRHS6(int32_t load_case, int32_t row, const Vec6d* v)
{
    if (row < 0 || row >= k11.n)
        FatalError(FATAL_INTERNAL, "Out of array size in AddRHS6");
    if (!load_case_rhs6.empty()) {
        const int32_t count = static_cast<int32_t>(load_case_rhs6.size());
        const int32_t lc = load_case == -1 ? count - 1 : load_case;
        if (lc < 0 || lc >= count || static_cast<size_t>(row) >= load_case_rhs6[lc].size())
            FatalError(FATAL_INTERNAL, "Out of array size in AddRHS6");
        load_case_rhs6[lc][row].addAssignVec6d(v);
        return;
    }
    if (!k11.rhs6)
        FatalError(FATAL_INTERNAL, "Out of array size in AddRHS6");
    if (!AddToRhsSum(&k11.rhs6[row].tx, &v->tx, 6))
        k11.rhs6[row].addAssignVec6d(v);
}

void AddNodeRHS(const Vec6d* loads6, int32_t i, const Vec3d* loads, int32_t d, bool shell, int32_t load_case)
{
    if (six_dof_model) {
        if (loads6)
            AddRHS6(load_case, d, &loads6[i]);
        return;
    }
    if (shell && model_type == MT_MIXED) {
        if (!loads6)
            return;
        const Vec6d& l = loads6[i];
        const Vec3d translation = {l.tx, l.ty, l.tz};
        const Vec3d rotation = {l.rx, l.ry, l.rz};
        AddRHS(load_case, EntityToDofNode(d, false), &translation);
        // A contact pair scattered as a shell may reach a node without rotations.
        if (EntityDofClass(d).six_dof)
            AddRHS(load_case, EntityToDofNode(d, true), &rotation);
        return;
    }
    if (loads)
        AddRHS(load_case, d < n_vertex_nodes ? EntityToDofNode(d, false) : d, &loads[i]);
}

void AssembleMatrix(const element_scatter_t& s)
{
    int32_t k = 0;
    for (int32_t i = 0; i < s.n; ++i) {
        const int32_t r = s.dofs[i], lr = s.levels[i];
        for (int32_t j = i; j < s.n; ++j, ++k) {
            const int32_t c = s.dofs[j], lc = s.levels[j];
            // A mode without a dof at this level carries no unknown.
            if (r < 0 || c < 0)
                continue;
            if (std::max(r, c) < n_vertex_nodes)
                AddVertexBlock(s, k, r, c);
            else if (AddMatrixHierarchic(&s.blocks[k], VertexRow(r, lr), lr, VertexRow(c, lc), lc,
                                         OptionalMat3dAt(k, s.second)) != 0)
                FatalErrorCode(FATAL_HIERARCHIC_BLOCK_MISSING);
        }
        if (r >= 0)
            AddRowLoads(s, i, r);
    }
}

void AssembleVertexRow(const element_scatter_t& s, int32_t i, int32_t& k)
{
    const int32_t r = s.element->slots[i];
    for (int32_t j = i; j < s.n; ++j, ++k) {
        const int32_t c = s.element->slots[j];
        // Contact pairs leave slots without an entity.
        if (r >= 0 && c >= 0)
            AddVertexBlock(s, k, r, c);
    }
}

void AssembleVertexSystem(const element_scatter_t& s)
{
    int32_t k = 0;
    for (int32_t i = 0; i < s.n; ++i) {
        const int32_t r = s.element->slots[i];
        if (r >= 0)
            AddRowLoads(s, i, r);
        AssembleVertexRow(s, i, k);
    }
}

namespace {

// An element at an edge whose fix the curved-fix transformation imposes (when the caller has
// the curved fixes in memory).
bool AtCurvedFix(const elem_t* e)
{
    if (curved_fixes.items.empty())
        return false;
    const elem_type_t& t = elem_types[e->type];
    for (int32_t k = 0; k < t.n_edges; ++k)
        if (IsCurvedFixEdge(e->slots[t.n_vertices + k], curved_fixes))
            return true;
    return false;
}

// The most functions of the lower levels an order-4 tetrahedron keeps: those of order 3.
constexpr int32_t MAX_LOWER_FUNCTIONS = 20;

// What the interior mode of an order-4 element changed in the blocks and loads of its lower
// levels' functions, which this cycle keeps as the cycles before assembled them: both
// triangles of the block changes and one load change at a time.
//
// On a straight element the mode does not couple to the linear functions, and the vertex
// system keeps its blocks. On a curved element it does, and at an edge of a curved fix the
// fix ties the p2 modes to the vertices: there the changes go through the rows x = C y + x0
// that fixed the vertex system and the curved edges' p2 modes at the first refined level,
// C^T dK C and C^T (df - dK x0), so that the fixed directions stay held; the vertex system
// takes its part, and the coarse model is factorised again.
class LowerChanges {
public:
    LowerChanges(const element_scatter_t& s, int32_t lower)
        : _s(s), _c(*s.interior), _n(lower), _through_fixes(s.interior->curved || AtCurvedFix(s.element))
    {
        if (_n > MAX_LOWER_FUNCTIONS)
            InternalError("An interior mode changes %d lower functions", _n);
        for (int32_t i = 0; i < _n; ++i)
            for (int32_t j = i; j < _n; ++j) {
                _k[i][j] = _c.blockChange(i, j);
                _k[j][i] = Transposed(_k[i][j]);
            }
        if (_through_fixes)
            setFixRows();
    }

    // The vertex system takes a part of the changes.
    bool reachesVertexSystem() const { return _through_fixes; }

    void addBlocks() const
    {
        const int32_t W = k11.n;
        for (int32_t i = 0; i < _n; ++i) {
            const int32_t lr = _s.levels[i], r = VertexRow(_s.dofs[i], lr);
            if (r < 0)
                continue;
            for (int32_t j = i; j < _n; ++j) {
                const int32_t lc = _s.levels[j], col = VertexRow(_s.dofs[j], lc);
                if (col < 0)
                    continue;
                if (std::max(r, col) < W) {
                    if (_through_fixes)
                        AddMatrix(&_k[i][j], r, nullptr, col);
                } else if (AddMatrixHierarchic(&_k[i][j], r, lr, col, lc, nullptr) != 0) {
                    FatalErrorCode(FATAL_HIERARCHIC_BLOCK_MISSING);
                }
            }
        }
    }

    // The change of the load whose interior entry is fm, to load case load_case.
    void addLoad(const Vec3d& fm, int32_t load_case)
    {
        for (int32_t i = 0; i < _n; ++i)
            _load[i] = _c.loadChange(i, fm);
        addRows(load_case);
    }

    // What the block changes move of the prescribed values to the right-hand side, -dK x0.
    void addPrescribedMotion()
    {
        if (!_prescribed)
            return;
        for (int32_t i = 0; i < _n; ++i) {
            _load[i] = Vec3d{0.0, 0.0, 0.0};
            for (int32_t j = 0; j < _n; ++j) {
                Vec3d v;
                MulMat3dVec3d(&v, &_k[i][j], &_rows[j].x0);
                _load[i] = _load[i] - v;
            }
        }
        addRows(-1);
    }

    // The blocks become C^T dK C; the loads' changes and the prescribed motion, which read
    // dK, come before.
    void transform()
    {
        if (!_through_fixes)
            return;
        // Columns, then rows, in ascending order: a vertex column takes the p2 columns of
        // the curved edges it ends before they are changed themselves.
        for (int32_t j = 0; j < _n; ++j)
            for (int32_t a = 0; a < _n; ++a) {
                Mat3d sum;
                MulMat3d(&sum, &_k[a][j], &_rows[j].own);
                for (int32_t e = 0; e < _n_curved; ++e)
                    for (int k = 0; k < 2; ++k)
                        if (_curved[e].ends[k] == j) {
                            Mat3d t;
                            MulMat3d(&t, &_k[a][_curved[e].function], &_rows[_curved[e].function].ends[k]);
                            AddAssign(sum, t);
                        }
                _k[a][j] = sum;
            }
        for (int32_t i = 0; i < _n; ++i)
            for (int32_t j = 0; j < _n; ++j) {
                Mat3d sum;
                MulMat3dTMat3dOut(&_rows[i].own, &_k[i][j], &sum);
                for (int32_t e = 0; e < _n_curved; ++e)
                    for (int k = 0; k < 2; ++k)
                        if (_curved[e].ends[k] == i) {
                            Mat3d t;
                            MulMat3dTMat3dOut(&_rows[_curved[e].function].ends[k], &_k[_curved[e].function][j],
                                              &t);
                            AddAssign(sum, t);
                        }
                _k[i][j] = sum;
            }
    }

private:
    struct curved_row_t {
        int32_t function; // the p2 mode of the curved edge
        int32_t ends[2];  // the local vertices at edge_nodes[edge][0] and [1]
    };

    void setFixRows()
    {
        const elem_t* e = _s.element;
        const elem_type_t& t = elem_types[e->type];
        const fix_row_t identity{Mat3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, {Mat3d{}, Mat3d{}}, Vec3d{0.0, 0.0, 0.0}};
        for (int32_t i = 0; i < _n; ++i)
            _rows[i] = identity;
        if (!node_fixes)
            return;
        for (int32_t i = 0; i < t.n_vertices && i < _n; ++i)
            _rows[i] = VertexFixRow(e->slots[i]);
        for (int32_t k = 0; k < t.n_edges && t.n_vertices + k < _n; ++k) {
            const int32_t entity = e->slots[t.n_vertices + k];
            if (!IsCurvedFixEdge(entity, curved_fixes))
                continue;
            const int32_t edge = entity - n_vertex_nodes, function = t.n_vertices + k;
            curved_row_t& c = _curved[_n_curved++];
            c.function = function;
            for (int end = 0; end < 2; ++end) {
                c.ends[end] = -1;
                for (int32_t v = 0; v < t.n_vertices; ++v)
                    if (e->slots[v] == edge_nodes[edge][end])
                        c.ends[end] = v;
                if (c.ends[end] < 0)
                    InternalError("Edge %d does not end at a vertex of its element", edge);
            }
            _rows[function] = CurvedEdgeFixRow(edge);
        }
        for (int32_t i = 0; i < _n; ++i)
            if (_rows[i].x0.x != 0.0 || _rows[i].x0.y != 0.0 || _rows[i].x0.z != 0.0)
                _prescribed = true;
    }

    // The load change in _load, through the fixes where the vertex system takes its part.
    void addRows(int32_t load_case)
    {
        if (_through_fixes)
            transposedTimes(_load);
        const int32_t W = k11.n;
        for (int32_t i = 0; i < _n; ++i) {
            const int32_t r = VertexRow(_s.dofs[i], _s.levels[i]);
            if (r >= 0 && (r >= W || _through_fixes))
                AddRHS(load_case, r, &_load[i]);
        }
    }

    // g = C^T g in place: a vertex row takes the rows of the curved edges it ends before they
    // are changed themselves.
    void transposedTimes(Vec3d* g) const
    {
        for (int32_t i = 0; i < _n; ++i) {
            Vec3d sum = *MulMat3dTVec3dTmp(&_rows[i].own, &g[i]);
            for (int32_t e = 0; e < _n_curved; ++e)
                for (int k = 0; k < 2; ++k)
                    if (_curved[e].ends[k] == i) {
                        const Vec3d t = *MulMat3dTVec3dTmp(&_rows[_curved[e].function].ends[k], &g[_curved[e].function]);
                        sum = Vec3d{sum.x + t.x, sum.y + t.y, sum.z + t.z};
                    }
            g[i] = sum;
        }
    }

    const element_scatter_t& _s;
    const interior_condensation_t& _c;
    const int32_t _n;
    const bool _through_fixes;
    bool _prescribed = false;
    Mat3d _k[MAX_LOWER_FUNCTIONS][MAX_LOWER_FUNCTIONS];
    fix_row_t _rows[MAX_LOWER_FUNCTIONS];
    curved_row_t _curved[MAX_LOWER_FUNCTIONS];
    int32_t _n_curved = 0;
    Vec3d _load[MAX_LOWER_FUNCTIONS];
};

// Returns whether the vertex system changed.
bool AddInteriorChanges(const element_scatter_t& s, int32_t first)
{
    LowerChanges changes(s, std::min(first, s.interior->functions));
    if (ScatteredLoads()) {
        const int32_t m = s.interior->functions;
        changes.addPrescribedMotion();
        if (s.loads)
            changes.addLoad(s.loads[m], -1);
        for (int32_t b = 0; b < s.n_body_loads; ++b)
            if (s.body_loads)
                changes.addLoad(s.body_loads[b][m], s.first_body_load_case + b);
    }
    changes.transform();
    changes.addBlocks();
    return changes.reachesVertexSystem();
}

} // namespace

bool AssembleHierarchicBlocks(const element_scatter_t& s)
{
    const elem_type_t& t = elem_types[s.element->type];
    const int32_t V = t.n_vertices, E = t.n_edges, F = t.n_faces;
    const int32_t first = p_cycle >= 3 ? V + 2 * E + F : (p_cycle >= 2 ? V + E : V);
    const int32_t R = n_vertex_nodes + n_active_edges;

    int32_t k = 0;
    for (int32_t i = 0; i < s.n; ++i) {
        const int32_t lr = s.levels[i];
        const int32_t r = VertexRow(s.dofs[i], lr);
        for (int32_t j = i; j < s.n; ++j, ++k) {
            if (j < first)
                continue;
            const int32_t c = s.dofs[j], lc = s.levels[j];
            // Modes without a dof carry no unknown (elements of the second mark group 3 or 4
            // meet them at the edges of the refined zone).
            if (!CurrentLevelDof(s.element, c) || r < 0)
                continue;
            if ((r >= R || c >= R) &&
                AddMatrixHierarchic(&s.blocks[k], r, lr, c, lc, OptionalMat3dAt(k, s.second)) != 0)
                FatalErrorCode(FATAL_HIERARCHIC_BLOCK_MISSING);
        }
    }

    const bool vertex_system_changed = s.interior && AddInteriorChanges(s, first);

    if (!ScatteredLoads())
        return vertex_system_changed;
    for (int32_t j = first; j < s.n; ++j) {
        const int32_t c = s.dofs[j];
        if (!CurrentLevelDof(s.element, c) || c < R)
            continue;
        if (s.loads)
            AddRHS(-1, c, &s.loads[j]);
        for (int32_t b = 0; b < s.n_body_loads; ++b)
            if (s.body_loads)
                AddRHS(s.first_body_load_case + b, c, &s.body_loads[b][j]);
    }
    return vertex_system_changed;
}
