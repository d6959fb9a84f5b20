#pragma once

// Helpers of the constraints tests: the dense form of a constraints matrix, nodal arrays as
// flat component vectors, and the run's work file opened in a scratch folder.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "tests/contact/pending_services.h"
#include "tests/support/child_process.h"
#include "tests/support/dense_reference.h"

namespace constraint_support {

using dense_reference::Dense;

// The two libraries side by side, for tests typed over them.
struct Lib3 {
    static constexpr int N = 3;
    using Matrix = lib3::ConstraintsMatrix;
    using Row = lib3::ConstraintsRow;
    using Manager = lib3::ContactManager;
    using V = Vec3d;
    using VF = Vec3f;
    using TContact = lib3::TContact;
    using PinContact = lib3::PinContact;
    using Block = lib3::Block;
    using Equations = lib3::ConstraintEquations;
    static Manager*& manager() { return lib3::contactManager; }
    static lib3::RigidModes& modes() { return lib3::rigidModes; }
    static void addEquation(Equations& eqs, int32_t mask, const Block& s, const Row& t, const double* d, int32_t src,
                            int32_t node, bool edge)
    {
        lib3::AddConstraintEquation(eqs, mask, s, t, d, src, node, edge);
    }
    static void resolve(Equations& eqs, bool rotations, bool second) { lib3::ResolveMixedConstraints(eqs, rotations, second); }
    static SwitchingPassRecord& pass() { return switching_pass3; }
    static void constrainedProduct(V* y, const V* x, V* t) { lib3::ConstrainedMatrixVectorMul(y, x, t, false); }
    static cg_result_t solve(V* x, VF* b, double eps) { return lib3::SolveConstrainedPCG(x, b, eps); }
};

struct Lib6 {
    static constexpr int N = 6;
    using Matrix = lib6::ConstraintsMatrix;
    using Row = lib6::ConstraintsRow;
    using Manager = lib6::ContactManager;
    using V = Vec6d;
    using VF = Vec6f;
    using TContact = lib6::TContact;
    using PinContact = lib6::PinContact;
    using Block = lib6::Block;
    using Equations = lib6::ConstraintEquations;
    static Manager*& manager() { return lib6::contactManager; }
    static lib6::RigidModes& modes() { return lib6::rigidModes; }
    static void addEquation(Equations& eqs, int32_t mask, const Block& s, const Row& t, const double* d, int32_t src,
                            int32_t node, bool edge)
    {
        lib6::AddConstraintEquation(eqs, mask, s, t, d, src, node, edge);
    }
    static void resolve(Equations& eqs, bool rotations, bool second) { lib6::ResolveMixedConstraints(eqs, rotations, second); }
    static SwitchingPassRecord& pass() { return switching_pass6; }
    static void constrainedProduct(V* y, const V* x, V* t) { lib6::ConstrainedMatrixVectorMul(y, x, t, false); }
    static cg_result_t solve(V* x, VF* b, double eps) { return lib6::SolveConstrainedPCG(x, b, eps); }
};

// The run state the solves and the rigid modes read, put back when the object goes: the
// soft spring, the option p, the model and solution types, the first p level and pure
// dof numbering (every dof node its entity) while it lives.
class SavedRunState {
public:
    SavedRunState()
        : _spring(spring), _p(p), _model_type(model_type), _solution_type(solution_type), _p_cycle(p_cycle)
    {
        _dof_node_entities.swap(dof_node_entities);
        _entity_dof_nodes.swap(entity_dof_nodes);
        solution_type = ST_STRESS;
        p_cycle = 0;
    }
    ~SavedRunState()
    {
        _dof_node_entities.swap(dof_node_entities);
        _entity_dof_nodes.swap(entity_dof_nodes);
        spring = _spring;
        p = _p;
        model_type = _model_type;
        solution_type = _solution_type;
        p_cycle = _p_cycle;
    }
    SavedRunState(const SavedRunState&) = delete;
    SavedRunState& operator=(const SavedRunState&) = delete;

private:
    SoftSpring _spring;
    int32_t _p, _model_type, _solution_type, _p_cycle;
    std::vector<int32_t> _dof_node_entities;
    std::vector<int32_t> _entity_dof_nodes;
};

// The dense C of a constraints matrix over n dof nodes: identity where no row is stored.
template <class CM>
Dense DenseOf(const CM& c, int32_t n, int ndof)
{
    Dense d(n * ndof, n * ndof);
    for (int32_t i = 0; i < n; ++i) {
        const auto row = c.rows.find(i);
        if (row == c.rows.end()) {
            for (int k = 0; k < ndof; ++k)
                d(i * ndof + k, i * ndof + k) = 1.0;
            continue;
        }
        for (const auto& entry : row->second)
            for (int a = 0; a < ndof; ++a)
                for (int b = 0; b < ndof; ++b)
                    d(i * ndof + a, entry.first * ndof + b) = entry.second.a[ndof * a + b];
    }
    return d;
}

// The vertex-node graph components, one per label, each label its supercomponent.
inline void SetComponents(const std::vector<int32_t>& labels)
{
    std::free(node_components.label);
    node_components.n = static_cast<int32_t>(labels.size());
    node_components.label = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * std::max<size_t>(labels.size(), 1)));
    std::copy(labels.begin(), labels.end(), node_components.label);
    node_components.component_count = -1;
}

// The point coordinates of the model.
inline void SetPoints(const std::vector<Vec3d>& points)
{
    std::free(node_xyz);
    node_xyz = static_cast<Vec3f*>(std::malloc(sizeof(Vec3f) * std::max<size_t>(points.size(), 1)));
    for (size_t i = 0; i < points.size(); ++i)
        node_xyz[i] = Vec3f{static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                            static_cast<float>(points[i].z)};
}

// Releases what SetComponents and SetPoints left and clears the model counts.
inline void ClearModel()
{
    std::free(node_components.label);
    node_components.label = nullptr;
    node_components.n = 0;
    node_components.component_count = -1;
    std::free(node_xyz);
    node_xyz = nullptr;
    n_vertex_nodes = n_edges = n_entities = 0;
}

// The run's work file, open in a scratch folder while the object lives; afterwards the
// file is gone and work_file is as a fresh process has it.
class RunWorkFile {
public:
    RunWorkFile()
    {
        static ScratchDir folder;
        work_file.create(folder.file("work").c_str());
    }
    ~RunWorkFile()
    {
        work_file.close();
        work_file.~WorkFile();
        new (&work_file) WorkFile();
    }
};

// The N components of every value of a nodal array, one after the other.
template <int N, class V>
std::vector<double> Flat(const std::vector<V>& values)
{
    std::vector<double> out;
    for (const V& v : values)
        for (int k = 0; k < N; ++k)
            out.push_back(static_cast<double>(Components(&v)[k]));
    return out;
}

// A nodal array from N components per value.
template <int N, class V>
std::vector<V> Nodal(const std::vector<double>& flat)
{
    std::vector<V> out(flat.size() / N);
    for (size_t i = 0; i < out.size(); ++i)
        for (int k = 0; k < N; ++k)
            Components(&out[i])[k] = static_cast<std::remove_pointer_t<decltype(Components(&out[i]))>>(flat[N * i + k]);
    return out;
}

} // namespace constraint_support
