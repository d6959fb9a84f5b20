#include <cmath>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "control/base/messages.h"
#include "dynamic/eigen_vectors.h"
#include "dynamic/modal_path.h"
#include "elements/dense_solve.h"

namespace {

// A rigid motion that G loads less than this share of the most loaded one counts as unloaded.
constexpr double RIGID_LOAD_SHARE = 1e-6;

template <class P>
bool HasContacts()
{
    return P::manager() && P::manager()->hasContacts(false);
}

// The concentrated masses move with the free components of the dofs they are attached to:
// a mass on held faces adds no mode. (The fixed directions keep the penalty stiffness, and
// the mid-edge masses of the free edges beside them move them a little; a heavy mass there
// would make a mode of its own.) y += Q Mc Q x over nodal values, Q the constraint masks.
template <class P, class V = typename P::value_t>
void AddConcentratedMasses(V* y, const V* x, int32_t n)
{
    static std::vector<V> free_x, mass_load;
    free_x.assign(x, x + n);
    mass_load.assign(static_cast<size_t>(n), V{});
    P::constraintMasks(n, free_x.data());
    for (const ConcentratedMass& c : concentrated_masses)
        P::addConcentrated(c, mass_load.data(), free_x.data());
    P::constraintMasks(n, mass_load.data());
    for (int32_t i = 0; i < n; ++i) {
        double* yi = Components(&y[i]);
        const double* li = Components(&mass_load[i]);
        for (int k = 0; k < P::N; ++k)
            yi[k] += li[k];
    }
}

template <class P, class V = typename P::value_t>
void ApplyMassOperatorOf(V* y, const V* x, V* work)
{
    const int32_t n = P::length();
    const bool contacts = HasContacts<P>();
    if (contacts)
        P::manager()->C.MultiplyCol(x, work, n);
    else
        std::memcpy(work, x, sizeof(V) * static_cast<size_t>(n));
    const bool buckling = solution_type == ST_BUCKLING;
    if (buckling) {
        P::secondProduct(y, work);
    } else {
        RequireMasses<P>(n);
        // Held directions carry no mass: Q M Q, Q the constraint masks on the unknowns. (The
        // penalty that holds them is finite, and with their mass the clamp itself moved in
        // the higher modes, which then carried more than the free mass.)
        P::constraintMasks(n, work);
        P::toNodal(work);
        for (int32_t i = 0; i < n; ++i)
            y[i] = P::mass(i, work[i]);
        if (!concentrated_masses.empty())
            AddConcentratedMasses<P>(y, work, n);
        P::toHierarchic(y);
    }
    if (contacts) {
        P::manager()->C.TranspMultiplyCol(y, work, n);
        std::memcpy(y, work, sizeof(V) * static_cast<size_t>(n));
    }
    P::constraintMasks(n, y);
}

template <class P, class V = typename P::value_t>
double MassInnerProductOf(const V* a, const V* b)
{
    const int32_t n = P::length();
    V* t = AllocField<V>(n);
    double sum = 0.0;
    if (solution_type == ST_BUCKLING) {
        P::secondProduct(t, b);
        sum = P::dot(a, t, n);
    } else {
        RequireMasses<P>(n);
        V* s = AllocField<V>(n);
        std::memcpy(t, a, sizeof(V) * static_cast<size_t>(n));
        std::memcpy(s, b, sizeof(V) * static_cast<size_t>(n));
        P::constraintMasks(n, t);
        P::constraintMasks(n, s);
        P::toNodal(t);
        P::toNodal(s);
        for (int32_t i = 0; i < n; ++i) {
            const V weighted = P::mass(i, t[i]);
            const double* mi = Components(&weighted);
            const double* si = Components(&s[i]);
            for (int k = 0; k < P::N; ++k)
                sum += mi[k] * si[k];
        }
        if (!concentrated_masses.empty()) {
            P::constraintMasks(n, t);
            P::constraintMasks(n, s);
        }
        for (const ConcentratedMass& c : concentrated_masses)
            sum += P::concentratedInner(c, t, s);
        std::free(s);
    }
    std::free(t);
    return sum;
}

// v -= (v . dot_side) step_side for every found mode, Gram-Schmidt in list order in one
// region: each thread deflates its own block, so the coefficient of the next mode needs only
// the team's sum of its dot product. The deflation dots with the images and steps along the
// shapes; its transpose, for residuals, the other way round.
template <class P, class V = typename P::value_t>
void SubtractAlongFoundModes(V* v, V* found_mode_of<V>::*dot_side, V* found_mode_of<V>::*step_side)
{
    if (!P::modes().head)
        return;
    FieldTeam::Run(P::deflationLength(), [&](FieldTeam::Member& me) {
        for (const found_mode_of<V>* mode = P::modes().head; mode; mode = mode->next) {
            const double s = me.sum<1>(BlockDots<V, 1>({v, mode->*dot_side}, me.lo, me.hi))[0];
            const V* step = mode->*step_side;
            for (int64_t i = me.lo; i < me.hi; ++i) {
                double* vi = Components(&v[i]);
                const double* mi = Components(&step[i]);
                for (int k = 0; k < P::N; ++k)
                    vi[k] -= s * mi[k];
            }
        }
    });
}

template <class P, class V = typename P::value_t>
void DeflateVectorOf(V* x, V* work)
{
    const int32_t n = P::deflationLength();
    if (HasContacts<P>()) {
        std::memcpy(work, x, sizeof(V) * static_cast<size_t>(n));
        P::manager()->C.MultiplyCol(work, x, n);
    }
    SubtractAlongFoundModes<P>(x, &found_mode_of<V>::mx, &found_mode_of<V>::x);
}

// The transpose of DeflateVectorOf without C: r -= (r . x_mode) mx_mode, the part of a
// residual along the found modes' images, which no deflated direction can lower.
template <class P, class V = typename P::value_t>
void DeflateResidualOf(V* r)
{
    SubtractAlongFoundModes<P>(r, &found_mode_of<V>::x, &found_mode_of<V>::mx);
}

// Appends a mode that owns x and its image mx.
template <class V>
void AppendFoundMode(V* x, V* mx, double lambda)
{
    auto* node = new found_mode_of<V>;
    node->x = x;
    node->mx = mx;
    node->lambda = lambda;
    found_mode_list_of<V>& list = modal_path<NodalComponents<V>>::modes();
    if (list.tail)
        list.tail->next = node;
    else
        list.head = node;
    list.tail = node;
}

template <class P, class V = typename P::value_t>
void StoreModeOf(const V* x, double lambda)
{
    const int32_t n = P::length();
    V* copy = AllocField<V>(n);
    V* image = AllocField<V>(n);
    V* scratch = AllocField<V>(n);
    std::memcpy(copy, x, sizeof(V) * static_cast<size_t>(n));
    if (solution_type == ST_BUCKLING)
        P::stiffnessProduct(image, copy, scratch);
    else
        ApplyMassOperatorOf<P>(image, copy, scratch);
    std::free(scratch);
    AppendFoundMode(copy, image, lambda);
}

// A buckling run's rigid motions r have K r = 0: the stiffness images that deflate its found
// modes do not remove them, and along a turn of a loaded body x'Gx / x'Kx has no bound. A
// mode of a finite load factor has r'G x = 0 (K x = lambda G x and r'K = 0): the motions
// that G loads, taken in the eigenbasis of R'GR, deflate obliquely to that space (image
// G rho / rho'G rho); those it leaves unloaded (translations) keep no part in x (image rho,
// orthonormal). Shapes and images are biorthogonal, so DeflateVector projects onto the
// space of the buckling modes, and these modes never enter the table.
template <class P, class V = typename P::value_t>
void AddBucklingRigidModesOf()
{
    const int32_t n = P::length();
    const int32_t count = P::storedRigidModes();
    V* work = AllocField<V>(n);
    std::vector<V*> r, gr;
    work_file.seekStored(rigidModesPos);
    for (int32_t k = 0; k < count; ++k) {
        V* v = AllocField<V>(n);
        work_file.read(v, sizeof(V), static_cast<uint64_t>(n));
        DeflateVectorOf<P>(v, work);
        const double before = P::dot(v, v, n);
        for (const V* u : r)
            FieldCombine(v, -P::dot(v, u, n), u, 1.0, n);
        const double norm2 = P::dot(v, v, n);
        if (!(norm2 > 1e-12 * before)) {
            std::free(v);
            continue;
        }
        FieldScale(v, 1.0 / std::sqrt(norm2), n);
        r.push_back(v);
    }
    const int32_t modes = static_cast<int32_t>(r.size());
    for (const V* v : r) {
        gr.push_back(AllocField<V>(n));
        ApplyMassOperatorOf<P>(gr.back(), v, work);
    }
    std::vector<double> h(static_cast<size_t>(modes * modes)), q(static_cast<size_t>(modes * modes));
    for (int32_t i = 0; i < modes; ++i)
        for (int32_t j = 0; j < modes; ++j)
            h[i * modes + j] = 0.5 * (P::dot(r[i], gr[j], n) + P::dot(r[j], gr[i], n));
    JacobiEigenSymmetric(h.data(), modes, q.data());
    double largest = 0.0;
    for (int32_t i = 0; i < modes; ++i)
        largest = std::max(largest, std::fabs(h[i * modes + i]));
    int32_t loaded = 0;
    for (int32_t i = 0; i < modes; ++i) {
        V* rho = AllocField<V>(n);
        V* image = AllocField<V>(n);
        std::memset(static_cast<void*>(rho), 0, sizeof(V) * static_cast<size_t>(n));
        std::memset(static_cast<void*>(image), 0, sizeof(V) * static_cast<size_t>(n));
        const double d = h[i * modes + i];
        const bool isLoaded = std::fabs(d) > RIGID_LOAD_SHARE * largest;
        for (int32_t j = 0; j < modes; ++j) {
            FieldCombine(rho, q[j * modes + i], r[j], 1.0, n);
            if (isLoaded)
                FieldCombine(image, q[j * modes + i] / d, gr[j], 1.0, n);
        }
        if (isLoaded)
            ++loaded;
        else
            std::memcpy(image, rho, sizeof(V) * static_cast<size_t>(n));
        AppendFoundMode(rho, image, 0.0);
    }
    Message("Rigid body modes deflated: %d loaded by the prestress, %d not\n", loaded, modes - loaded);
    for (V* v : r)
        std::free(v);
    for (V* v : gr)
        std::free(v);
    std::free(work);
}

template <class P, class V = typename P::value_t>
void AddAnalyticRigidModesOf()
{
    if (solution_type == ST_BUCKLING) {
        AddBucklingRigidModesOf<P>();
        return;
    }
    const int32_t n = P::length();
    V* v = AllocField<V>(n);
    V* work = AllocField<V>(n);
    const int32_t mode_length = P::rigidModeLength();
    work_file.seekStored(rigidModesPos);
    const int32_t count = P::storedRigidModes();
    for (int32_t k = 0; k < count; ++k) {
        work_file.read(v, sizeof(V), static_cast<uint64_t>(n));
        DeflateVectorOf<P>(v, work);
        const double s = 1.0 / std::sqrt(MassInnerProductOf<P>(v, v));
        for (int32_t i = 0; i < mode_length; ++i) {
            double* vi = Components(&v[i]);
            for (int c = 0; c < P::N; ++c)
                vi[c] *= s;
        }
        StoreModeOf<P>(v, 0.0);
    }
    std::free(v);
    std::free(work);
}

template <class P>
void FreeModeListOf()
{
    auto& list = P::modes();
    for (auto* mode = list.head; mode;) {
        auto* next = mode->next;
        std::free(mode->x);
        std::free(mode->mx);
        delete mode;
        mode = next;
    }
    list.head = list.tail = nullptr;
    FreeArray(P::table());
}

using path3 = modal_path<3>;
using path6 = modal_path<6>;

} // namespace

namespace lib3 {
void ApplyMassOperator(Vec3d* y, const Vec3d* x, Vec3d* work) { ApplyMassOperatorOf<path3>(y, x, work); }
double MassInnerProduct(const Vec3d* a, const Vec3d* b) { return MassInnerProductOf<path3>(a, b); }
void DeflateVector(Vec3d* x, Vec3d* work) { DeflateVectorOf<path3>(x, work); }
void DeflateResidual(Vec3d* r) { DeflateResidualOf<path3>(r); }
void StoreMode(const Vec3d* x, double lambda) { StoreModeOf<path3>(x, lambda); }
void AddAnalyticRigidModes() { AddAnalyticRigidModesOf<path3>(); }
void FreeModeList() { FreeModeListOf<path3>(); }
} // namespace lib3

namespace lib6 {
void ApplyMassOperator(Vec6d* y, const Vec6d* x, Vec6d* work) { ApplyMassOperatorOf<path6>(y, x, work); }
double MassInnerProduct(const Vec6d* a, const Vec6d* b) { return MassInnerProductOf<path6>(a, b); }
void DeflateVector(Vec6d* x, Vec6d* work) { DeflateVectorOf<path6>(x, work); }
void DeflateResidual(Vec6d* r) { DeflateResidualOf<path6>(r); }
void StoreMode(const Vec6d* x, double lambda) { StoreModeOf<path6>(x, lambda); }
void AddAnalyticRigidModes() { AddAnalyticRigidModesOf<path6>(); }
void FreeModeList() { FreeModeListOf<path6>(); }
} // namespace lib6
