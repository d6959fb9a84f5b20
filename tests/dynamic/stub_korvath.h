#pragma once

// A stand-in for Korvath found through the solvers' settings file: a script that records its
// arguments, copies a canned results file to the path of its /out: argument and then does
// what its mode file says ("exit N", "kill -9 $$"). Everything lives in a scratch folder
// whose name, and the stub's, hold blanks.

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/child_process.h"

class StubKorvath {
public:
    StubKorvath()
    {
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        _had_config = saved != nullptr;
        _saved_config = saved ? saved : "";
        setenv("XDG_CONFIG_HOME", _dir.file("config").c_str(), 1);
        executable = _dir.file("stub korvath");
        WriteTextFile(executable, "#!/bin/sh\n"
                                  "d='" + _dir.path() + "'\n"
                                  "printf '%s\\n' \"$0\" \"$@\" > \"$d/args\"\n"
                                  "for a in \"$@\"; do case \"$a\" in /out:*) out=\"${a#/out:}\";; esac; done\n"
                                  "[ -f \"$d/canned\" ] && cp \"$d/canned\" \"$out\"\n"
                                  ". \"$d/mode\"\n");
        chmod(executable.c_str(), 0755);
        setMode("exit 0");
        registerAs(executable);
    }
    ~StubKorvath()
    {
        if (_had_config)
            setenv("XDG_CONFIG_HOME", _saved_config.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    StubKorvath(const StubKorvath&) = delete;
    StubKorvath& operator=(const StubKorvath&) = delete;

    // The settings' value "Korvath"; an empty text writes no settings file.
    void registerAs(const std::string& path)
    {
        const std::string folder = _dir.file("config/Dravenholt/Orvane");
        std::system(("mkdir -p '" + folder + "'").c_str());
        const std::string file = folder + "/Solvers.conf";
        if (path.empty())
            std::remove(file.c_str());
        else
            WriteTextFile(file, "Korvath=" + path + "\n");
    }
    void setCanned(const std::string& bytes) { WriteTextFile(_dir.file("canned"), bytes); }
    void setMode(const std::string& shell_line) { WriteTextFile(_dir.file("mode"), shell_line + "\n"); }
    // The arguments of the last run, the program's path first.
    std::vector<std::string> arguments() const
    {
        std::vector<std::string> lines;
        const std::string text = ReadWholeFile(_dir.file("args"));
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::string file(const std::string& name) const { return _dir.file(name); }

    std::string executable;

private:
    ScratchDir _dir;
    bool _had_config = false;
    std::string _saved_config;
};
