/*
 * Serves the static solutions held by the label table as base excitations, numbered from 0. Each
 * request looks the table up anew, checks the index, restores a private copy of the records and
 * widens their displacements to double, so nothing is cached between calls. An index or a record
 * count that does not fit is reported through InternalError.
 */
#include "dynamic/parked_excitations.h"

#include <utility>
#include <vector>

#include "control/base/fatal_error.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/static_solution.h"

namespace {

const std::vector<static_solution_t>& Solutions()
{
    // Static because a reference is returned; without a label table the count is then simply 0.
    static const std::vector<static_solution_t> none;
    return label_table ? label_table->solutions : none;
}

const static_solution_t& SolutionAt(int32_t b)
{
    const std::vector<static_solution_t>& solutions = Solutions();
    // The message counts from 1: with two solutions, b = 2 is reported as excitation 3.
    if (b < 0 || static_cast<size_t>(b) >= solutions.size())
        InternalError("No static solution of base excitation %d", b + 1);
    return solutions[static_cast<size_t>(b)];
}

// Edges have records of their own: 10 nodes and 15 edges make 25.
size_t Count3() { return static_cast<size_t>(num3Dnodes) + static_cast<size_t>(num3Dedges); }
size_t Count6() { return static_cast<size_t>(num6Dnodes) + static_cast<size_t>(num6Dedges); }

// A copy of the parked entries: the table's record keeps its offset and holds no memory.
template <class T>
std::vector<T> Restored(const WorkFileArray<T>& parked, size_t expected)
{
    WorkFileArray<T> copy = parked;
    copy.restore();
    if (copy.items.size() != expected)
        InternalError("A static solution holds %zu entities of a class of %zu", copy.items.size(), expected);
    // The member of a local is not moved implicitly on return; a plain return would copy the whole
    // array.
    return std::move(copy.items);
}

Vec3d ToVec3d(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }

Vec6d ToVec6d(const Vec6f& v) { return Vec6d{v.tx, v.ty, v.tz, v.rx, v.ry, v.rz}; }

class ParkedStaticSolutions final : public BaseExcitations {
public:
    int32_t count() const override { return static_cast<int32_t>(Solutions().size()); }

    void displacements3(int32_t b, std::vector<Vec3d>* out) const override
    {
        const std::vector<node_result3_t> r = Restored(SolutionAt(b).results3, Count3());
        out->resize(r.size());
        for (size_t j = 0; j < r.size(); ++j)
            (*out)[j] = ToVec3d(r[j].displacement);
    }

    void motions6(int32_t b, std::vector<Vec6d>* out) const override
    {
        const std::vector<node_result6_t> r = Restored(SolutionAt(b).results6, Count6());
        out->resize(r.size());
        for (size_t j = 0; j < r.size(); ++j)
            (*out)[j] = ToVec6d(r[j].motion);
    }

    // The arrays the body writer reads, sized as a stress pass sizes them (in a shell-only
    // model the 6-dof class is every entity and the 3-dof arrays are empty).
    void results(int32_t b, NodalResults* out) const override
    {
        const static_solution_t& s = SolutionAt(b);
        *out = NodalResults();
        // One zeroed slot per entity of either class, since each loop below fills only the slots
        // of its own class. Displacements stay in class order.
        out->stresses.assign(static_cast<size_t>(n_entities), SymMat3f{});
        {
            // The inner block releases this copy before the 6-dof records are restored, so the two
            // are never in memory together.
            const std::vector<node_result3_t> r = Restored(s.results3, Count3());
            out->displacements.resize(r.size());
            for (size_t j = 0; j < r.size(); ++j) {
                out->displacements[j] = ToVec3d(r[j].displacement);
                out->stresses[StressSlot(j, false)] = r[j].stress;
            }
        }
        const std::vector<node_result6_t> r = Restored(s.results6, Count6());
        out->displacements6.resize(r.size());
        out->stresses6.resize(r.size());
        for (size_t j = 0; j < r.size(); ++j) {
            out->displacements6[j] = ToVec6d(r[j].motion);
            out->stresses[StressSlot(j, true)] = r[j].stress1;
            // The second stress set exists for 6-dof entities only and so keeps their class order.
            out->stresses6[j] = r[j].stress2;
        }
    }

private:
    // Turns a class position into an entity index: if 6-dof position 0 is entity 7, its first
    // stress set goes to stresses[7].
    static size_t StressSlot(size_t j, bool six_dof)
    {
        const int32_t e = EntityOfClassIndex(static_cast<int32_t>(j), six_dof);
        if (e < 0 || e >= n_entities)
            InternalError("Class position %zu has no entity", j);
        return static_cast<size_t>(e);
    }
};

// Has no data members, so one shared instance is enough; callers get its address and must not
// delete it.
const ParkedStaticSolutions parked_static_solutions;

} // namespace

const BaseExcitations* ParkedBaseExcitations() { return &parked_static_solutions; }
