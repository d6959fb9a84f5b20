#pragma once

// The lumped-mass product and inner products of the modal vector operations for the eigen
// iterations' steps, shared out between the threads and allocating nothing: the edge
// transforms around the mass are taken per entry (an edge mode's nodal value from its own
// entry and its two ends; a vertex row's image gathers the halves of its edges' images in
// edge order), so every thread writes only its own entries, and the products have the bits of
// the serial transforms. Their sums are the team's sums in thread order. Held directions carry
// no mass: the constraint masks stand on both sides of the mass, Q M Q, each held row's mask
// a small matrix taken once per layout. It serves modal and
// frequency-response runs of models without contacts and concentrated masses; the others take
// the general operations (dynamic/modal_vectors.h).

#include <array>
#include <cstdint>
#include <vector>

#include "elements/vectors.h"

template <int NDOF>
class LevelMassProduct {
public:
    using V = std::conditional_t<NDOF == 3, Vec3d, Vec6d>;

    // Lays out the current level's field; serves() tells whether it could.
    void build();
    void release();
    bool serves() const { return _serves; }

    // y = M x, returning x' M x; work: scratch of the field's length.
    double image(V* y, const V* x, V* work) const;
    // x' M d and d' M d.
    std::array<double, 2> products(const V* x, const V* d) const;

private:
    bool _serves = false;
    int32_t _n = 0;
    // Per entry: the rows of the ends of its edge mode, {-1, -1} for an entry of no edge.
    std::vector<std::array<int32_t, 2>> _ends;
    // Per entry: the edge-mode entries it ends, in edge order.
    std::vector<int32_t> _edge_start, _edges;
    // Per entry: its mask's place in _masks, -1 for a row without a held direction; each mask
    // NDOF x NDOF, row-major.
    std::vector<int32_t> _mask_of;
    std::vector<std::array<double, NDOF * NDOF>> _masks;

    void buildMasks();
    V masked(const V* v, int32_t i) const;
};
