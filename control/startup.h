#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The results path of a model path: its extension (from the last "." of the file-name
// part) replaced by ".out", or ".out" appended when it has none.
std::string DefaultOutputPath(const std::string& input_path);

// Start-up steps of the static solver that check the files of the run; each failure is
// fatal with its code. The input file stays open for the model read.
void InstallProcessHandlers();
void PrintBanner(const char* program, int argc, char** argv);
FILE* OpenInputFile();
// The output path (default from the input path) test-opened with the mode; failure prints
// the line format with the path and is fatal 22.
void CheckOutputFile(const char* test_mode = "ab", const char* failure_format = "Error opening output file %s");
void CheckThermalFile();

// A file the run reads besides the model. out_checked_later: the check of that file tells
// when the output path names it.
struct run_input_t {
    const char* role;
    std::string path;
    bool out_checked_later;
};
// Before anything is opened for writing: none of the output, log and XML log paths may name
// the model or one of the inputs, or the run would destroy what it is about to read. Fatal
// 31 naming both. Sets the default model and output paths.
void CheckRunPaths(const std::vector<run_input_t>& inputs);

// True when the two paths name one file: equal texts, or the same device and inode.
bool SameFile(const std::string& a, const std::string& b);
