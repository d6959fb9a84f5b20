#include "tests/support/model_loader.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "control/base/work_file.h"
#include "control/model/model_reader.h"
#include "control/run_frame.h"
#include "control/run_state.h"
#include "sparse/level/topology_storage.h"

#include <unistd.h>

namespace {

// The managers and label table a main publishes, fresh for every model. Never destroyed at
// exit: a fatal error's exit must not run the managers' destructors.
RunFrame* frame = nullptr;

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

} // namespace

void ReleaseModel()
{
    ResetRunState();
    // Fresh managers, so that nothing of an earlier model's contact block stays behind.
    delete frame;
    frame = nullptr;
    ResetWorkFile();
}

namespace {

template <typename Read>
void LoadThrough(const std::string& bytes, Read read)
{
    ReleaseModel();
    frame = new RunFrame;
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
