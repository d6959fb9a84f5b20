/*
 * Provides separate steps of the contact set-up: a material for each mesh component, an upper
 * bound on the contacts of the pairs, the weights of the contact dofs and their storage. A weight
 * compares the element size at sDof with the size interpolated from tDofs. Weights have to be set
 * before ParkContactDofs runs, since it sorts by them, stores the global list and leaves it empty
 * in memory.
 */
#include "contact/contact_setup_steps.h"

#include <algorithm>
#include <cmath>

#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/element_records.h"

double contact_dof_t::targetValue(const double* v) const
{
    double sum = 0.0;
    for (int32_t i = 0; i < nT; ++i)
        sum += k[i] * v[tDofs[i]];
    return sum;
}

// The first element in list order whose first node lies in a component decides its material, and a
// component without elements keeps -1. Component numbers must lie below nComponents, as they index
// the result.
std::vector<int32_t> ComponentMaterials(const std::vector<int32_t>& nodeComponent, int32_t nComponents)
{
    std::vector<int32_t> material(static_cast<size_t>(std::max(nComponents, 0)), -1);
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        const int32_t first = e->slots[0];
        if (first < 0 || static_cast<size_t>(first) >= nodeComponent.size())
            continue;
        int32_t& component_material = material[nodeComponent[first]];
        if (component_material < 0)
            component_material = static_cast<int32_t>(e->material_set);
    }
    return material;
}

// Face against face counts six per face of the smaller side: 10 and 4 faces give 24. Otherwise n
// entries count 2n + 1, which for edges is the vertices and midpoints of an open chain: 4 edges
// give 5 + 4 = 9. The sum runs in 64 bits and is cut to 0..n_entities.
size_t PairContactCapacity(const std::vector<ContactPair>& pairs)
{
    int64_t sum = 0;
    for (const ContactPair& pair : pairs) {
        const int64_t a = pair.nFaces[0], b = pair.nFaces[1];
        if (pair.dim[0] == 2 && pair.dim[1] == 2)
            sum += 6 * std::min(a, b);
        else if (pair.dim[0] == 1 && pair.dim[1] == 1)
            sum += 2 * std::max(a, b) + 1;
        else
            sum += 2 * (pair.dim[0] == 1 ? a : b) + 1;
    }
    return static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(sum, n_entities)));
}

namespace {

// Per vertex and edge entity the mean size of the elements that hold it: the cube root of
// six times a tetrahedron's volume, the square root of twice a shell triangle's area.
std::vector<double> EntitySizes()
{
    std::vector<double> size(static_cast<size_t>(n_entities), 0.0);
    std::vector<int32_t> count(size.size(), 0);
    auto point = [](int32_t entity) {
        const Vec3f& x = node_xyz[entity];
        return Vec3d{x.x, x.y, x.z};
    };
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        double measure = 0.0;
        if (e->type == ET_TETRAHEDRON || e->type == ET_SHELL_TRIANGLE) {
            const Vec3d x0 = point(e->slots[0]), x1 = point(e->slots[1]), x2 = point(e->slots[2]);
            const Vec3d a = x1 - x0, b = x2 - x0;
            const Vec3d n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
            if (e->type == ET_TETRAHEDRON) {
                const Vec3d x3 = point(e->slots[3]);
                // The triple product is six times the signed volume; its sign depends on the node
                // order, hence the fabs.
                const double v = n.x * (x3.x - x0.x) + n.y * (x3.y - x0.y) + n.z * (x3.z - x0.z);
                measure = std::pow(std::fabs(v), 0.333333);
            } else {
                // The cross product's length is twice the area, so legs of 2 at a right angle give
                // sqrt(4) = 2.
                measure = std::sqrt(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z));
            }
        }
        const int32_t slots = ElemVertexCount(e) + ElemEdgeCount(e);
        for (int32_t j = 0; j < slots; ++j) {
            const int32_t entity = e->slots[j];
            if (entity < 0 || entity >= n_entities)
                continue;
            size[entity] += measure;
            ++count[entity];
        }
    }
    // An entity in no element divides by 1 and stays 0.
    for (size_t i = 0; i < size.size(); ++i)
        size[i] /= count[i] > 0 ? count[i] : 1;
    return size;
}

} // namespace

void WeighContactDofs(std::vector<contact_dof_t>& dofs)
{
    if (dofs.empty())
        return;
    const std::vector<double> size = EntitySizes();
    for (contact_dof_t& r : dofs) {
        const double s = size[r.sDof], t = r.targetValue(size.data());
        // Sizes s = 1 and t = 3 give 0.75; without a size at sDof the weight is 1, and with
        // neither size it is an even 0.5.
        r.weight = s != 0.0 ? t / (t + s) : (t != 0.0 ? 1.0 : 0.5);
    }
}

void ParkContactDofs()
{
    std::vector<contact_dof_t>& dofs = contactDofs.items;
    std::stable_sort(dofs.begin(), dofs.end(), [](const contact_dof_t& a, const contact_dof_t& b) {
        return a.sDof != b.sDof ? a.sDof < b.sDof : a.weight < b.weight;
    });
    if (info >= 1) {
        Message("Contact dofs:\n");
        for (size_t i = 0; i < dofs.size(); ++i) {
            const contact_dof_t& r = dofs[i];
            Message("%3d: sDof = %4d   tDofs = (%4d, %4d, %4d)   k = (%9.3g, %9.3g, %9.3g)   weight = %-10.4g   "
                    "label = %d\n",
                    static_cast<int>(i), r.sDof, r.tDofs[0], r.tDofs[1], r.tDofs[2], r.k[0], r.k[1], r.k[2],
                    r.weight, r.label);
        }
    }
    // Each set-up appends its own copy.
    contactDofs.stored_pos = -1;
    contactDofs.store();
    std::vector<contact_dof_t>().swap(dofs);
}
