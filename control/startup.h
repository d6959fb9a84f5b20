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
// Before anything is opened for writing: no two of the output, log, XML log and status-report
// paths may name one file, and none of them the model or one of the inputs, or the run would
// destroy what it is about to read or write. Fatal 31 naming both (the status report is
// released first when it is one of them). Sets the default model and output paths.
void CheckRunPaths(const std::vector<run_input_t>& inputs);

// True when the two paths name one file: equal texts, the same device and inode, or, for a
// file yet to be made, the same folder and name.
bool SameFile(const std::string& a, const std::string& b);
