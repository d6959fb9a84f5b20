/*
 * Applies the lumped mass to a field entry by entry, without transforming whole fields first.
 * build records, for the current level, the end rows of each edge mode, the edge modes that each
 * row gathers and the masks of held rows. image and products then mask the entries, form nodal
 * values and weight them with the mass; image also carries the result back through the transposed
 * transform and the mask. The layout is tied to the level it was built on, and both products index
 * it unchecked, so they may run only while serves() is true.
 */
#include "dynamic/level_mass_product.h"

#include <vector>

#include "dynamic/eigen_vectors.h"
#include "dynamic/field_team.h"
#include "dynamic/modal_path.h"
#include "elements/integrator/shape_functions.h"

namespace {

template <class V>
V Scaled(const V& v, double s)
{
    V r = v;
    double* c = ComponentsOf(&r);
    for (int k = 0; k < NodalComponents<V>; ++k)
        c[k] *= s;
    return r;
}

template <class V>
void Add(V& y, const V& v)
{
    double* yc = ComponentsOf(&y);
    const double* vc = ComponentsOf(&v);
    for (int k = 0; k < NodalComponents<V>; ++k)
        yc[k] = yc[k] + vc[k];
}

} // namespace

template <int NDOF>
void LevelMassProduct<NDOF>::build()
{
    using P = modal_path<NDOF>;
    // Dropping the old layout first means that each early return below leaves serves() false,
    // which sends the callers to the general operations.
    release();
    const bool contacts = P::manager() && P::manager()->hasContacts(false);
    if (contacts || !concentrated_masses.empty() || solution_type == ST_BUCKLING)
        return;
    _n = P::length();
    // P::mass is later asked for each index below _n, so the stored masses must cover the whole
    // field.
    if (_n <= 0 || P::massLength() < _n)
        return;
    _ends.assign(static_cast<size_t>(_n), {-1, -1});
    _edge_start.assign(static_cast<size_t>(_n) + 1, 0);
    if constexpr (NDOF == 3) {
        if (n_edges > 0 && !edge_nodes)
            return;
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t d = lib3::EdgeModeRow(e);
            // A negative row marks an edge without a mode on this level.
            if (d < 0)
                continue;
            const int32_t a = EntityToDofNode(edge_nodes[e][0], false);
            const int32_t b = EntityToDofNode(edge_nodes[e][1], false);
            // The general transforms take what they find; this one stays out of fields it
            // cannot lay out.
            if (d >= _n || a < 0 || a >= _n || b < 0 || b >= _n || _ends[d][0] >= 0)
                return;
            _ends[d] = {a, b};
            // Counts go in one place ahead, so that the running sum below turns them into start
            // offsets. Example with _n = 5: edge mode 3 between rows 0 and 1, and mode 4 between
            // rows 1 and 2, give counts 1, 2, 1, then _edge_start = 0, 1, 3, 4, 4, 4 and _edges =
            // 3, 3, 4, 4.
            ++_edge_start[static_cast<size_t>(a) + 1];
            ++_edge_start[static_cast<size_t>(b) + 1];
        }
        for (int32_t i = 0; i < _n; ++i) {
            // This test must precede the addition: until then _edge_start[i + 1] is still the
            // row's own count, afterwards it is an offset.
            if (_ends[i][0] >= 0 && _edge_start[static_cast<size_t>(i) + 1] > 0)
                return; // an edge mode that ends another: its entry would be read half transformed
            _edge_start[static_cast<size_t>(i) + 1] += _edge_start[static_cast<size_t>(i)];
        }
        _edges.resize(static_cast<size_t>(_edge_start.back()));
        // fill holds the next free place of each row. Walking the edges upward again keeps each
        // row's list in edge order, and image adds in that order, so another order could change
        // the last bits of the result.
        std::vector<int32_t> fill(_edge_start.begin(), _edge_start.end() - 1);
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t d = lib3::EdgeModeRow(e);
            if (d < 0)
                continue;
            // No range checks are needed here, since the first pass has already returned on any
            // row outside the field.
            for (const int32_t end : _ends[d])
                _edges[static_cast<size_t>(fill[static_cast<size_t>(end)]++)] = d;
        }
    }
    buildMasks();
    // Set last, so that a partly built layout is never offered.
    _serves = true;
}

// Column k of a row's mask is the masked unit vector e_k: NDOF passes of the general masks.
template <int NDOF>
void LevelMassProduct<NDOF>::buildMasks()
{
    using P = modal_path<NDOF>;
    std::vector<std::vector<V>> columns(NDOF, std::vector<V>(static_cast<size_t>(_n), V{}));
    for (int k = 0; k < NDOF; ++k) {
        for (V& v : columns[k])
            ComponentsOf(&v)[k] = 1.0;
        P::constraintMasks(_n, columns[k].data());
    }
    _mask_of.assign(static_cast<size_t>(_n), -1);
    for (int32_t i = 0; i < _n; ++i) {
        std::array<double, NDOF * NDOF> q{};
        bool held = false;
        for (int k = 0; k < NDOF; ++k) {
            const double* c = ComponentsOf(&columns[k][i]);
            for (int r = 0; r < NDOF; ++r) {
                // Row-major storage: for NDOF = 3, component 2 of pass 1 goes to q[7].
                q[r * NDOF + k] = c[r];
                // The comparison is exact because a row the masks leave alone still holds the very
                // 1.0 and 0.0 put in. Such a row stores no matrix and keeps place -1.
                held = held || c[r] != (r == k ? 1.0 : 0.0);
            }
        }
        if (held) {
            _mask_of[i] = static_cast<int32_t>(_masks.size());
            _masks.push_back(q);
        }
    }
}

template <int NDOF>
typename LevelMassProduct<NDOF>::V LevelMassProduct<NDOF>::masked(const V* v, int32_t i) const
{
    const int32_t place = _mask_of[i];
    if (place < 0)
        return v[i];
    const std::array<double, NDOF * NDOF>& q = _masks[place];
    const double* vc = ComponentsOf(&v[i]);
    // The product is built in a separate value because image masks y[i] in place; writing straight
    // into the source would spoil components still to be read.
    V r;
    double* rc = ComponentsOf(&r);
    for (int a = 0; a < NDOF; ++a) {
        double sum = 0.0;
        for (int b = 0; b < NDOF; ++b)
            sum += q[a * NDOF + b] * vc[b];
        rc[a] = sum;
    }
    return r;
}

template <int NDOF>
void LevelMassProduct<NDOF>::release()
{
    _serves = false;
    _n = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not promise.
    std::vector<std::array<int32_t, 2>>().swap(_ends);
    std::vector<int32_t>().swap(_edge_start);
    std::vector<int32_t>().swap(_edges);
    std::vector<int32_t>().swap(_mask_of);
    std::vector<std::array<double, NDOF * NDOF>>().swap(_masks);
}

namespace {

// The nodal value of entry i from the masked entries read by at(j): an edge mode's
// mid-point value from its ends, as HierarchicToNodalEdges forms it.
template <class V, class At>
V NodalValue(At&& at, int32_t i, const std::array<int32_t, 2>& ends)
{
    if (ends[0] < 0)
        return at(i);
    const V vi = at(i), va = at(ends[0]), vb = at(ends[1]);
    V r;
    double* rc = ComponentsOf(&r);
    const double* ic = ComponentsOf(&vi);
    const double* ac = ComponentsOf(&va);
    const double* bc = ComponentsOf(&vb);
    // The mode's entry is an addition to the average of the ends: with entry 0 and end values 2
    // and 4 the mid-point value is 3.
    for (int k = 0; k < NodalComponents<V>; ++k)
        rc[k] = edge_mode_mid * ic[k] + (ac[k] + bc[k]) / 2;
    return r;
}

} // namespace

template <int NDOF>
double LevelMassProduct<NDOF>::image(V* y, const V* x, V* work) const
{
    using P = modal_path<NDOF>;
    double xMx = 0.0;
    FieldTeam::Run(_n, [&](FieldTeam::Member& me) {
        double mine = 0.0;
        auto at = [&](int32_t j) { return masked(x, j); };
        for (int64_t i = me.lo; i < me.hi; ++i) {
            const V nodal = NodalValue<V>(at, static_cast<int32_t>(i), _ends[i]);
            work[i] = P::mass(static_cast<int32_t>(i), nodal);
            // x' M x is summed from nodal values and their mass images, so it needs neither the
            // back transform nor the second mask.
            mine += EntryDot(work[i], nodal);
        }
        // The total needs the part of each thread, so it also separates the two loops: the gather
        // below reads work entries that other threads have written.
        const double total = me.sum<1>({mine})[0];
        // The transpose of the edge transform, NodalToHierarchicEdges, gathered per entry,
        // then the mask of the entry's own row.
        for (int64_t i = me.lo; i < me.hi; ++i) {
            if (_ends[i][0] >= 0) {
                // Transposed, the weights of NodalValue swap direction: the edge mode takes
                // edge_mode_mid times its image and each end takes half of it. An image of 6 adds
                // 3 to both end rows.
                y[i] = Scaled(work[i], edge_mode_mid);
            } else {
                V yi = work[i];
                for (int32_t e = _edge_start[i]; e < _edge_start[i + 1]; ++e)
                    Add(yi, Scaled(work[_edges[e]], 0.5));
                y[i] = yi;
            }
            if (_mask_of[i] >= 0)
                y[i] = masked(y, static_cast<int32_t>(i));
        }
#pragma omp master
        xMx = total;
    });
    return xMx;
}

template <int NDOF>
std::array<double, 2> LevelMassProduct<NDOF>::products(const V* x, const V* d) const
{
    using P = modal_path<NDOF>;
    // Both fields are taken to nodal values, where the mass acts on each entry alone, so no back
    // transform and no scratch field are needed.
    return FieldSums<2>(_n, [&](int64_t lo, int64_t hi) {
        std::array<double, 2> s{};
        auto at_x = [&](int32_t j) { return masked(x, j); };
        auto at_d = [&](int32_t j) { return masked(d, j); };
        for (int64_t i = lo; i < hi; ++i) {
            const V nx = NodalValue<V>(at_x, static_cast<int32_t>(i), _ends[i]);
            const V nd = NodalValue<V>(at_d, static_cast<int32_t>(i), _ends[i]);
            s[0] += EntryDot(P::mass(static_cast<int32_t>(i), nx), nd);
            s[1] += EntryDot(P::mass(static_cast<int32_t>(i), nd), nd);
        }
        return s;
    });
}

// The member bodies are visible in this source file alone, so both sizes must be instantiated here
// for other files to link.
template class LevelMassProduct<3>;
template class LevelMassProduct<6>;
