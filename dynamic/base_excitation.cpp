/*
 * Fills the label table with one static solution for each support record whose motion is not zero.
 * A sole record moves the model as a rigid body, computed directly by turning its motion into the
 * frame at each entity; otherwise each condition is solved as a static problem. Both ways leave
 * the solutions parked.
 */
#include "dynamic/base_excitation.h"

#include <cstdint>
#include <vector>

#include "control/base/messages.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "dynamic/static_load_case.h"
#include "sparse/coord_systems.h"

namespace {

void MulTransposed(double out[3], const Mat3d& R, const float v[3])
{
    // R is stored by rows, so this walks down column i. With rows (0,-1,0), (1,0,0), (0,0,1), the
    // vector (1,0,0) becomes (0,-1,0).
    for (int i = 0; i < 3; ++i)
        out[i] = R.a[i] * v[0] + R.a[3 + i] * v[1] + R.a[6 + i] * v[2];
}

// The record's values where its mask bit is set, 0 elsewhere.
void MaskedMotion(const fix_bc_t& record, float m[6])
{
    // Mask 5 has bits 0 and 2 set, so values 1, 2, 3 become 1, 0, 3.
    for (int k = 0; k < 6; ++k)
        m[k] = (record.dof_mask & (1u << k)) ? static_cast<float>(record.value[k]) : 0.0f;
}

const Mat3d& FrameAt(const fix_bc_t& record, int32_t entity)
{
    // The frame may depend on the place, so the entity's coordinates are passed; node_xyz must be
    // in memory.
    const Vec3f& p = node_xyz[entity];
    const Vec3d point{p.x, p.y, p.z};
    return *GetCoordinateSystemRotation(record.cs, &point);
}

// The whole model moves with the one record: 3-dof entities take its translation only.
void RigidMotion(const fix_bc_t& record, static_solution_t& s)
{
    float m[6];
    MaskedMotion(record, m);
    std::vector<node_result3_t>& r3 = s.results3.items;
    // Stresses stay zero, as a rigid motion strains nothing.
    r3.assign(static_cast<size_t>(num3Dnodes) + num3Dedges, node_result3_t{});
    for (size_t j = 0; j < r3.size(); ++j) {
        double d[3];
        MulTransposed(d, FrameAt(record, EntityOfClassIndex(static_cast<int32_t>(j), false)), m);
        r3[j].displacement = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    }
    // Parked before the 6-dof array is built, so the two are not held in memory together.
    s.results3.park();
    std::vector<node_result6_t>& r6 = s.results6.items;
    r6.assign(static_cast<size_t>(num6Dnodes) + num6Dedges, node_result6_t{});
    for (size_t j = 0; j < r6.size(); ++j) {
        double d[6];
        RigidMotionAt(d, FrameAt(record, EntityOfClassIndex(static_cast<int32_t>(j), true)), m);
        r6[j].motion = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                        static_cast<float>(d[3]), static_cast<float>(d[4]), static_cast<float>(d[5])};
    }
    s.results6.park();
}

} // namespace

double* RigidMotionAt(double out[6], const Mat3d& R, const float m[6])
{
    MulTransposed(out, R, m);
    MulTransposed(out + 3, R, m + 3);
    return out;
}

void SetUpBaseExcitation(LabelTable* table)
{
    std::vector<size_t> conditions;
    for (size_t k = 0; k < fix_bcs.size(); ++k)
        if (!fix_bcs[k].isZeroMotion())
            conditions.push_back(k);
    std::vector<static_solution_t>& solutions = table->solutions;
    // Cleared before the early return, so no solutions of an earlier call remain.
    solutions.clear();
    if (conditions.empty())
        return;
    solutions.resize(conditions.size());
    // The test counts all records: one moving and one zero-motion record still need the static
    // solve.
    if (fix_bcs.size() == 1) {
        Message("One base excitation condition\n");
        RigidMotion(fix_bcs[0], solutions[0]);
        return;
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        // Solutions follow the moving records only: if record 0 has zero motion, solution 0
        // belongs to record 1.
        SolveStaticProblem(&solutions[i], fix_bcs[conditions[i]].id);
        solutions[i].park();
    }
}
