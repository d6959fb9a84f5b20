#include "tests/support/model_run.h"

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options)
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    options.insert(options.begin(), "/in:model.msh");
    return RunKorvath(options, dir.path());
}
