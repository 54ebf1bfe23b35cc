// The entry point's role by name and its program directory.
#include "attendant/startup.h"

#include <gtest/gtest.h>

namespace {

using attendant::programrole;

TEST(startup, RoleByTheProgramsName) {
    struct row {
        const char* argv0;
        programrole role;
    } rows[] = {
        {"orukepora", programrole::attendant},
        {"/opt/kepora/orukepora", programrole::attendant},
        {"./Setup", programrole::installer},
        {"kepora-install", programrole::installer},
        {"/x/uninst", programrole::uninstaller},
        {"UNINSTALL", programrole::installer},        // "INSTALL" is tested first
        {"/setup/orukepora", programrole::attendant}, // the directory does not count
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argv0);
        EXPECT_EQ(attendant::roleOf(r.argv0), r.role);
    }
}

TEST(startup, ProgramDirectoryFromArgvZeroOrTheExecutable) {
    struct row {
        const char* argv0;
        const char* cwd;
        const char* exe;
        const char* dir;
    } rows[] = {
        {"/home/me/.local/share/kepora/orukepora", "/tmp", "/elsewhere/x",
         "/home/me/.local/share/kepora"},
        {"./orukepora", "/home/me/kepora", "/real/orukepora", "/home/me/kepora"},
        {"../bin/orukepora", "/home/me/kepora", "/real/orukepora", "/home/me/bin"},
        {"link/orukepora", "/a", "/resolved/orukepora", "/a/link"},          // links stay as given
        {"orukepora", "/tmp", "/usr/local/bin/orukepora", "/usr/local/bin"}, // found on PATH
        {"/orukepora", "/tmp", "/x", "/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argv0);
        EXPECT_EQ(attendant::programDirectoryOf(r.argv0, r.cwd, r.exe), r.dir);
    }
}

} // namespace
