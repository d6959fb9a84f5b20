#include "tests/support/model_loader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <limits>
#include <new>
#include <stdexcept>

#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "control/base/work_file.h"
#include "control/body_loads.h"
#include "control/cfd_data.h"
#include "control/concentrated_mass.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/label_table.h"
#include "control/level_staging.h"
#include "control/materials.h"
#include "control/model.h"
#include "control/model_reader.h"
#include "control/node_fixes.h"
#include "control/shell_thickness.h"
#include "control/tagged_records.h"
#include "control/thermal_load.h"
#include "sparse/curved_fixes.h"
#include "sparse/entity_dofs.h"
#include "sparse/globals.h"
#include "sparse/topology_storage.h"
#include "tests/support/child_process.h"

#include <unistd.h>

namespace {

lib3::ContactManager* test_manager3 = nullptr;
lib6::ContactManager* test_manager6 = nullptr;
LabelTable* test_labels = nullptr;

// The shell thicknesses are parked in the work file while the model is read; the file
// lives until the model is released. It lies directly in the temp folder, so that a test
// ending through a fatal error (whose exit steps remove the file) leaves nothing behind.
struct LoaderWorkFile {
    std::string path;
    ~LoaderWorkFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

void OpenWorkFile()
{
    static LoaderWorkFile file;
    if (file.path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvath-work-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            throw std::runtime_error("cannot create the loader's work file");
        close(fd);
        file.path = pattern;
    }
    work_file.create(file.path.c_str());
}

// Later tests (and the children they fork) find the run's work file as a fresh process
// has it: never created, without a name.
void ResetWorkFile()
{
    if (work_file.name().empty())
        return;
    work_file.close();
    work_file.~WorkFile();
    new (&work_file) WorkFile();
}

void FreeArray(void* pointer_to_pointer)
{
    void** p = static_cast<void**>(pointer_to_pointer);
    std::free(*p);
    *p = nullptr;
}

} // namespace

void ReleaseModel()
{
    FreeArray(&edge_nodes);
    FreeArray(&face_nodes);
    FreeArray(&face_edges);
    FreeArray(&edge_face_start);
    FreeArray(&edge_faces);
    FreeArray(&node_xyz);
    FreeArray(&elems);
    FreeArray(&contact_elems);
    contact_elems_bytes = 0;
    FreeArray(&entity_temperatures);
    FreeNodeFixes();
    n_node_fixes = 0;
    nonzero_prescribed_values = 0;
    thermal_entity_records = WorkFileArray<thermal_point_t>();
    elems_bytes = 0;
    n_vertex_nodes = n_edges = n_faces = n_elems = n_entities = 0;
    for (int32_t& w : mesh_header)
        w = 0;
    model_type = -1;
    six_dof_model = false;
    // Fresh managers, so that nothing of an earlier model's contact block stays behind.
    contactDofs = WorkFileArray<contact_dof_t>();
    lib3::initialShooting = lib6::initialShooting = true;
    delete test_manager3;
    delete test_manager6;
    test_manager3 = nullptr;
    test_manager6 = nullptr;
    lib3::contactManager = nullptr;
    lib6::contactManager = nullptr;
    delete test_labels;
    test_labels = nullptr;
    label_table = nullptr;
    material_table.clear();
    shell_thickness.clear();
    body_loads.clear();
    concentrated_masses.clear();
    cfd_records.clear();
    observable_table = ObservableTable();
    for (double& v : variable_load_params)
        v = std::numeric_limits<double>::quiet_NaN();
    // The level numbering, matrices and parked items belong to the work file that closes here.
    ForgetLevelData();
    curved_fixes = CurvedFixList();
    curved_fix_count = -1;
    InitEntityDofs(&entity_dofs);
    ResetDofMap(&dof_map);
    p_cycle = 0;
    p_stage = 1;
    first_new_dof = new_edge_dofs = n_active_edges = 0;
    ResetWorkFile();
}

namespace {

template <typename Read>
void LoadThrough(const std::string& bytes, Read read)
{
    ReleaseModel();
    test_manager3 = new lib3::ContactManager;
    test_manager6 = new lib6::ContactManager;
    lib3::contactManager = test_manager3;
    lib6::contactManager = test_manager6;
    test_labels = new LabelTable;
    label_table = test_labels;
    OpenWorkFile();
    std::string buffer = bytes;
    FILE* f = fmemopen(buffer.data(), buffer.size(), "rb");
    if (!f)
        throw std::runtime_error("fmemopen failed");
    read(f);
    std::fclose(f);
    // The reader parks the topology tables; tests inspect them in memory, as the steps that
    // bring them back see them.
    LoadEdgeNodes();
    LoadFaceNodes();
    LoadFaceEdges();
}

} // namespace

bool LoadModelBytes(const std::string& bytes)
{
    bool point_argument = false;
    LoadThrough(bytes, [&](FILE* f) { point_argument = ReadModel(f); });
    return point_argument;
}

void LoadModelWith(const ModelFile& model, void (*read)(FILE*)) { LoadThrough(model.bytes(), read); }

bool LoadModel(const ModelFile& model) { return LoadModelBytes(model.bytes()); }
