/*
 * Binds the generic eigen iteration to the assembled level, for 3-component and for 6-component
 * fields. Stiffness, deflation and coarse solves are forwarded to lib3 and lib6; mass images and
 * products go through the layout in _mass when it serves the run and otherwise through the base
 * class. beginMode prepares that layout and, for 3-component fields with hierarchic rows, the
 * factors of their diagonal blocks. precondition reads those factors, so on such a level it must
 * run between beginMode and endMode.
 */
#include "dynamic/level_eigen_operators.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model_queries.h"
#include "dynamic/modal_path.h"
#include "dynamic/modal_vectors.h"
#include "sparse/globals.h"
#include "sparse/iterations/hierarchic_preconditioner.h"

namespace {

// The blocks to factor: k22's own, or with contacts a copy condensed through C.
void FactorLevelBlocks(const LevelDiagBlock* blocks, int32_t count, SymMat3f* factors, int32_t code)
{
    if (count <= 0)
        return;
    if (!blocks)
        InternalError("The hierarchic blocks of the level are not in memory");
    const LevelDiagBlock* source = blocks;
    std::vector<LevelDiagBlock> condensed;
    if (lib3::contactManager && lib3::contactManager->hasContacts(false)) {
        // The condensation writes into the array it is given, so it gets a copy and k22's own
        // blocks stay unchanged.
        condensed.assign(blocks, blocks + count);
        lib3::contactManager->condenseDiagonal(condensed.data(), static_cast<int32_t>(condensed.size()));
        source = condensed.data();
    }
    // Zero counts as a failure here: success is a negative result, so the test must not become >
    // 0.
    if (FactorSymBlocks(source, count, factors) >= 0)
        FatalErrorCode(code);
}

} // namespace

void FactorDiagonalBlocks(SymMat3f* factors)
{
    if (p_cycle < 1 || p_cycle > 3)
        return;
    FactorLevelBlocks(k22.diag, k22.diag_count, factors, p_cycle == 1 ? 18 : 19);
    // The face factors start right behind the edge factors: with 500 edge blocks the first face
    // factor is factors[500]. The caller's array must hold both counts together.
    if (p_cycle >= 2)
        FactorLevelBlocks(k22_faces.diag, k22_faces.diag_count, factors + k22.diag_count, 20);
}

int32_t LevelOperators3::size() const { return n_unknown_nodes; }
// Every entry the mass operator covers: at p2 a mixed model's level also numbers a quadratic
// mode for each shell-covered edge, behind the model's dof nodes, and those modes carry mass.
int32_t LevelOperators3::massEntries() const { return std::min(modal_path<3>::length(), size()); }

void LevelOperators3::stiffness(Vec3d* y, const Vec3d* x, Vec3d* work)
{
    lib3::ConstrainedMatrixVectorMul(y, x, work, p_cycle > 0);
}

void LevelOperators3::second(Vec3d* y, const Vec3d* x, Vec3d* work) { lib3::ApplyMassOperator(y, x, work); }
double LevelOperators3::secondProduct(const Vec3d* a, const Vec3d* b) { return lib3::MassInnerProduct(a, b); }

double LevelOperators3::secondImage(Vec3d* y, const Vec3d* x, Vec3d* work)
{
    return _mass.serves() ? _mass.image(y, x, work) : EigenOperators::secondImage(y, x, work);
}

std::array<double, 2> LevelOperators3::secondProducts(const Vec3d* x, const Vec3d* d)
{
    return _mass.serves() ? _mass.products(x, d) : EigenOperators::secondProducts(x, d);
}

void LevelOperators3::precondition(Vec3d* z, const Vec3d* r)
{
    lib3::SolveCourseModel(z, r);
    // With 1000 unknown nodes and k11.n = 300, the coarse solve covers entries 0 to 299 and the
    // block factors the 700 behind them. The two solves exchange nothing, so their order does not
    // matter.
    const int32_t hierarchic = size() - k11.n;
    if (hierarchic <= 0)
        return;
    if (!k22diag)
        InternalError("The hierarchic factors are not prepared");
    ApplyK22DiagonalInverse(z + k11.n, r + k11.n);
}

void LevelOperators3::deflate(Vec3d* x, Vec3d* work) { lib3::DeflateVector(x, work); }
void LevelOperators3::deflateResidual(Vec3d* r) { lib3::DeflateResidual(r); }

void LevelOperators3::beginMode()
{
    // The mass layout comes before the early return because a level of vertex rows alone needs it
    // too.
    _mass.build();
    // Without hierarchic rows no factors are made; precondition tests the same difference and
    // returns before it asks for them.
    if (size() <= k11.n)
        return;
    AllocK22Diagonal();
    FactorDiagonalBlocks(k22diag);
}

void LevelOperators3::endMode()
{
    // Also reached when beginMode allocated no factors.
    FreeK22Diagonal();
    _mass.release();
}

int32_t LevelOperators6::size() const { return k11.n; }

void LevelOperators6::stiffness(Vec6d* y, const Vec6d* x, Vec6d* work)
{
    // The flag that LevelOperators3 sets from p_cycle is fixed at false, as this field is no
    // longer than k11.
    lib6::ConstrainedMatrixVectorMul(y, x, work, false);
}

void LevelOperators6::second(Vec6d* y, const Vec6d* x, Vec6d* work) { lib6::ApplyMassOperator(y, x, work); }
double LevelOperators6::secondProduct(const Vec6d* a, const Vec6d* b) { return lib6::MassInnerProduct(a, b); }

double LevelOperators6::secondImage(Vec6d* y, const Vec6d* x, Vec6d* work)
{
    return _mass.serves() ? _mass.image(y, x, work) : EigenOperators::secondImage(y, x, work);
}

std::array<double, 2> LevelOperators6::secondProducts(const Vec6d* x, const Vec6d* d)
{
    return _mass.serves() ? _mass.products(x, d) : EigenOperators::secondProducts(x, d);
}
void LevelOperators6::precondition(Vec6d* z, const Vec6d* r) { lib6::SolveCourseModel(z, r); }
void LevelOperators6::deflate(Vec6d* x, Vec6d* work) { lib6::DeflateVector(x, work); }
void LevelOperators6::deflateResidual(Vec6d* r) { lib6::DeflateResidual(r); }
void LevelOperators6::beginMode() { _mass.build(); }
void LevelOperators6::endMode() { _mass.release(); }
