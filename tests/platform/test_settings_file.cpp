/*
 * Tests reading values from a settings file through a registry-like key interface. Each test
 * writes a file below a scratch folder that the environment points to, and read() opens the key,
 * reads one value and closes it again. The two failures stay apart in its result: "<no key>" when
 * the key does not open, "<failed>" when the value cannot be read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "platform/settings_file.h"
#include "tests/support/child_process.h"

namespace {

const char* const SOLVERS_KEY = "Software\\Dravenholt\\Orvane\\Solvers";

// The configuration variables of the test's environment are put aside for each test.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            const char* v = std::getenv(NAMES[i]);
            // Remembers unset apart from empty, so that TearDown removes a variable that was not
            // there.
            _had[i] = v != nullptr;
            _saved[i] = v ? v : "";
        }
        setenv("XDG_CONFIG_HOME", _dir.path().c_str(), 1);
        setenv("HOME", "/nonexistent-home", 1);
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            if (_had[i])
                setenv(NAMES[i], _saved[i].c_str(), 1);
            else
                unsetenv(NAMES[i]);
        }
    }
    void writeSettings(const std::string& folder, const std::string& text)
    {
        const std::string d1 = folder + "/Dravenholt", d2 = d1 + "/Orvane";
        // mkdir makes one level a call, hence the order; a folder that already exists just makes
        // its call fail, which is ignored.
        mkdir(folder.c_str(), 0700);
        mkdir(d1.c_str(), 0700);
        mkdir(d2.c_str(), 0700);
        WriteTextFile(d2 + "/Solvers.conf", text);
    }
    // The value's text, or "<failed>".
    std::string read(const char* name, size_t size = 520)
    {
        Varnkey::Key key;
        if (Varnkey::OpenKey(Varnkey::HKEY_CURRENT_USER, SOLVERS_KEY, &key, 1) != 0)
            return "<no key>";
        // The filler would show up in the result if the value came back without its terminating
        // nul.
        std::string buffer(size, '#');
        const unsigned long r = Varnkey::Read(key, name, buffer.data(), size);
        Varnkey::CloseKey(key);
        return r == 0 ? std::string(buffer.c_str()) : "<failed>";
    }

    ScratchDir _dir;

private:
    static constexpr const char* NAMES[2] = {"XDG_CONFIG_HOME", "HOME"};
    bool _had[2] = {false, false};
    std::string _saved[2];
};

TEST_F(SettingsFile, ValuesAreFoundByExactNameWithTheirBlanks)
{
    // The longer name comes first to catch a match by prefix, and the repeated name shows that the
    // first line wins. The "\r" is dropped with the line end, the blank before it kept.
    writeSettings(_dir.path(), "KorvathX=/wrong\nother=1\r\nKorvath=/opt/my solvers/Korvath \r\nKorvath=/second\n");
    EXPECT_EQ(read("Korvath"), "/opt/my solvers/Korvath ");
    EXPECT_EQ(read("other"), "1");
    EXPECT_EQ(read("Korv"), "<failed>");
    EXPECT_EQ(read("missing"), "<failed>");
}

TEST_F(SettingsFile, AValueThatDoesNotFitTheBufferFails)
{
    writeSettings(_dir.path(), "Korvath=12345");
    // Five characters and the nul need 6 bytes; with 5 the read fails rather than cutting the
    // value short.
    EXPECT_EQ(read("Korvath", 6), "12345");
    EXPECT_EQ(read("Korvath", 5), "<failed>");
    EXPECT_EQ(read("Korvath", 0), "<failed>");
}

TEST_F(SettingsFile, AMissingFileIsAKeyThatCannotBeOpened)
{
    EXPECT_EQ(read("Korvath"), "<no key>");
}

TEST_F(SettingsFile, WithoutAnAbsoluteConfigFolderTheHomeFolderIsUsed)
{
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", _dir.path().c_str(), 1);
    writeSettings(_dir.file(".config"), "Korvath=/home/k\n");
    EXPECT_EQ(read("Korvath"), "/home/k");
    // XDG_CONFIG_HOME is still relative here, so no folder is left to look in.
    unsetenv("HOME");
    EXPECT_EQ(read("Korvath"), "<no key>");
}

} // namespace
