#include "tests/support/model_run.h"

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options)
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    options.insert(options.begin(), "/in:model.msh");
    return RunKorvath(options, dir.path());
}

bool PrintedFatal(const std::string& output, int code, const std::string& text)
{
    const std::string mark = "Fatal error #" + std::to_string(code) +
                             (text.empty() ? std::string("\nExiting the program.") : ": '" + text + "'. ");
    return output.find(mark) != std::string::npos;
}
