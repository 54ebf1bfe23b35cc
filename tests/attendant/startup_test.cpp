// The entry point's role by name and its program directory.
#include "attendant/startup.h"

#include <gtest/gtest.h>

namespace {

using attendant::programrole;

// Only the part after the last slash is looked at, and the words are matched inside it whatever
// their case. "uninst" does not contain "install", so it gets as far as the uninstaller, while
// "UNINSTALL" is caught by the installer's word before that.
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

// A name with a slash in it is joined to the working directory and tidied as text:
// "../bin/orukepora" under /home/me/kepora gives /home/me/bin. The executable's own path counts
// only when argv[0] has no slash, so in the other rows it deliberately points somewhere else.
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

#include "platform/files/files.h"
#include "support/scratchdir.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned modeOf(const std::string& path) {
    // The zeroed struct makes a failed lstat return mode 0 after the failure is reported, instead
    // of leftover stack contents.
    struct stat st {};
    // lstat looks at the name itself and not at a link's target. The mask below drops the file
    // type and keeps the permission bits.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(startup, OneAttendantPerProgramDirectory) {
    testsupport::scratchdir d;
    std::string error;
    // The lock lives as long as the returned descriptor is open, so first must not be closed
    // before the second attempt.
    int first = attendant::lockProgramDirectory(d.root, error);
    ASSERT_GE(first, 0) << error;
    // Both attempts come from the same process, so the lock has to conflict between two separate
    // opens. A lock owned by the process, such as a POSIX fcntl lock, would be granted again here.
    int second = attendant::lockProgramDirectory(d.root, error);
    EXPECT_LT(second, 0);
    EXPECT_NE(error.find("another attendant is already running on the program directory " + d.root),
              std::string::npos)
        << error;
    ::close(first);
    int again = attendant::lockProgramDirectory(d.root, error);
    EXPECT_GE(again, 0) << "free once the first has ended";
    ::close(again);
}

TEST(startup, PrivateFilesOpenToOthersAreMadePrivateAndLogged) {
    testsupport::scratchdir d;
    std::string prog = d.path("prog"), cfg = d.path("cfg");
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(cfg);
    // The temporary stream is closed at the end of its statement, before chmod runs. The mode is
    // set with chmod because the one given at creation is narrowed by the umask.
    auto make = [](const std::string& path, unsigned mode) {
        std::ofstream(path) << "x";
        ::chmod(path.c_str(), mode);
    };
    make(cfg + "/orukepora.ini", 0644);
    make(cfg + "/telephony.ini", 0600);
    make(cfg + "/mail.ini", 0660);
    make(prog + "/install.ini", 0644);
    make(prog + "/icmmhr7a3.wav", 0644);
    make(prog + "/icmmhr7a3.txt", 0640);
    make(prog + "/log0213.txt", 0666);
    make(prog + "/ogmSales.wav", 0644); // a greeting is no secret
    make(d.path("someone.wav"), 0644);
    // The link is named like a recording, so its name alone would select it. Its target is 0644,
    // which would show any change made through the link.
    ASSERT_EQ(::symlink(d.path("someone.wav").c_str(), (prog + "/icmmhr7a4.wav").c_str()), 0);

    testing::internal::CaptureStderr();
    // The result is 0 even though six files are changed, so it is not a count of the files made
    // private.
    EXPECT_EQ(attendant::restrictPrivateFiles(prog, cfg), 0);
    std::string log = testing::internal::GetCapturedStderr();
    for (const std::string& f :
         {cfg + "/orukepora.ini", cfg + "/mail.ini", prog + "/install.ini", prog + "/icmmhr7a3.wav",
          prog + "/icmmhr7a3.txt", prog + "/log0213.txt"}) {
        EXPECT_EQ(modeOf(f), 0600u) << f;
        EXPECT_NE(log.find("made " + f + " private"), std::string::npos) << f << "\n" << log;
    }
    EXPECT_EQ(log.find("telephony.ini"), std::string::npos) << "already private: no word";
    EXPECT_EQ(modeOf(prog + "/ogmSales.wav"), 0644u);
    EXPECT_EQ(modeOf(d.path("someone.wav")), 0644u) << "nothing done through a link";
}

} // namespace
