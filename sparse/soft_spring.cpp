/*
 * Adds a weak spring to the k11 diagonal of nodes without fixes and keeps track of its strength.
 * The strength is either a set value or a step into a table of factors; DivergingCGM raises that
 * step and returns a mask instead of ending the program while a step is left. AddSoftSpring
 * remembers one diagonal entry after the addition, and SoftSpringNeedsReapply compares it later to
 * tell whether the matrix has changed since.
 */
#include "sparse/soft_spring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/base/fatal_error.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/model.h"
#include "control/node_fixes.h"
#include "sparse/coarse_model.h"
#include "sparse/globals.h"

SoftSpring spring;
int32_t soft_spring_anchor = -1;
double soft_spring_stamp = std::numeric_limits<double>::quiet_NaN();

namespace {
// Indexed by _step: step 1 gives 5e-11 and step 3 gives 5e-7. A negative step means no spring and
// must not index the table.
const double escalation_factors[SoftSpring::MAX_STEP + 1] = {1e-12, 5e-11, 5e-9, 5e-7};
}

void SoftSpring::setValue(double v)
{
    // NaN, zero and negative input leave the earlier value in place, so a set value cannot be
    // cleared here.
    if (!std::isnan(v) && v > 0.0)
        _value = v;
}

bool SoftSpring::hasValue() const { return !std::isnan(_value); }

// A set value takes precedence over the steps and also blocks escalation.
bool SoftSpring::canEscalate() const { return !hasValue() && _step < MAX_STEP; }

void SoftSpring::escalate()
{
    if (canEscalate())
        ++_step;
}

bool SoftSpring::isOff() const { return !hasValue() && _step < 0; }

double SoftSpring::value() const
{
    if (hasValue())
        return _value;
    return _step < 0 ? 0.0 : escalation_factors[_step];
}

namespace {

bool NodeIsFree(int32_t node) { return !node_fixes || NodeFixMask(node_fixes[node].flags) == 0; }

void AddSoftSpring3(double s)
{
    // Changes the global p as well: with p = 3 the last level, p_cycle == p - 1, becomes 1 instead
    // of 2.
    p = std::min(p, 2);
    // Taken before the loop changes the diagonal, so each free node gets the same addition.
    const double spring_value = s * K11DiagonalRms();
    for (int32_t node = 0; node < n_vertex_nodes; ++node) {
        if (!NodeIsFree(node))
            continue;
        const int32_t a = EntityToDofNode(node, false);
        if (a < 0 || a >= k11.n)
            continue;
        if (soft_spring_anchor < 0)
            soft_spring_anchor = a;
        SymMat3d& d = k11.diag[a];
        d.xx += spring_value;
        d.yy += spring_value;
        d.zz += spring_value;
        // The rotations of a shell node of a mixed model take their own diagonal times s.
        const int32_t c = EntityToDofNode(node, true);
        // When both lookups give the same dof node, its block has had the spring already and must
        // not get it twice.
        if (c >= 0 && c < k11.n && c != a) {
            SymMat3d& r = k11.diag[c];
            r.xx += s * r.xx;
            r.yy += s * r.yy;
            r.zz += s * r.zz;
        }
    }
    // Read after the additions, so the stamp includes the spring.
    if (soft_spring_anchor >= 0)
        soft_spring_stamp = k11.diag[soft_spring_anchor].xx;
}

void AddSoftSpring6(double s)
{
    double sum_t = 0.0, sum_r = 0.0;
    for (int32_t i = 0; i < k11.n; ++i) {
        // The upper triangle is packed by rows of 6, 5, 4, 3, 2 and 1 entries, which puts the
        // diagonal at 0, 6, 11, 15, 18 and 20. The first three and last three get separate means,
        // so neither group's magnitude sets the other's spring.
        const double* a = k11.diag6[i].a;
        sum_t += a[0] * a[0] + a[6] * a[6] + a[11] * a[11];
        sum_r += a[15] * a[15] + a[18] * a[18] + a[20] * a[20];
    }
    const double rt = k11.n ? std::sqrt(sum_t / (3.0 * k11.n)) : 0.0;
    const double rr = k11.n ? std::sqrt(sum_r / (3.0 * k11.n)) : 0.0;
    for (int32_t node = 0; node < k11.n; ++node) {
        if (!NodeIsFree(node))
            continue;
        if (soft_spring_anchor < 0)
            soft_spring_anchor = node;
        double* a = k11.diag6[node].a;
        for (int d : {0, 6, 11})
            a[d] += s * rt;
        for (int d : {15, 18, 20})
            a[d] += s * rr;
    }
    if (soft_spring_anchor >= 0)
        soft_spring_stamp = k11.diag6[soft_spring_anchor].a[0];
}

} // namespace

void AddSoftSpring(double s)
{
    if (six_dof_model)
        AddSoftSpring6(s);
    else
        AddSoftSpring3(s);
}

bool SoftSpringNeedsReapply()
{
    // Without a spring, a stamp or an anchor there is nothing to compare. The comparison below is
    // exact, so any change of the anchor's entry asks for the spring again.
    if (spring.isOff() || std::isnan(soft_spring_stamp) || soft_spring_anchor < 0)
        return false;
    const double current = six_dof_model ? k11.diag6[soft_spring_anchor].a[0] : k11.diag[soft_spring_anchor].xx;
    return current != soft_spring_stamp;
}

void PreconditionerFailure()
{
    int code;
    if (solution_type == ST_DYNAMIC && nonlinear_stage != 0)
        code = 40;
    else
        code = solve_mode < 3 ? 16 : 43;
    FatalError(code, "Non positive definite preconditioner");
}

int32_t DivergingCGM()
{
    // Each call uses up one step. Other solution types, a set value or the last step end in the
    // fatal error.
    if ((solution_type == ST_STRESS || solution_type == ST_THERMAL) && spring.canEscalate()) {
        spring.escalate();
        return 0x10000;
    }
    FatalError(solve_mode < 3 ? 16 : 43, "Diverging CGM");
}
