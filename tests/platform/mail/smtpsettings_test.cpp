// mail.ini: what a hand-written file reads as, a round trip through the
// writer, and the file kept private (it holds the password).
#include "platform/mail/smtpsettings.h"

#include "platform/base/log.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using platform::smtpsecurity;
using platform::smtpsettings;
using testsupport::scratchdir;

// Only the permission bits are kept, enough to tell a private 0600 from the 0644 set further down.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(smtpsettings, readsAHandWrittenFile) {
    scratchdir d;
    std::string path = d.path("mail.ini");
    // Section, key and security value are in mixed case, and one '=' has spaces around it; all of
    // that must be accepted. The port and sender are left out so that they have to be derived.
    std::ofstream(path) << "[SMTP]\nServer = mail.example.org\nsecurity=TLS\nuser=me@example.org\n"
                           "password=pa ss\n";
    ::chmod(path.c_str(), 0600);
    smtpsettings s = platform::readSmtpSettings(path);
    EXPECT_TRUE(s.configured());
    EXPECT_EQ(s.server, "mail.example.org");
    EXPECT_EQ(s.security, smtpsecurity::tls);
    // No port is given, so it follows from the security: 465 for tls, where the rows of the next
    // test get 587.
    EXPECT_EQ(s.effectivePort(), 465);
    EXPECT_EQ(s.user, "me@example.org");
    EXPECT_EQ(s.password, "pa ss");
    EXPECT_EQ(s.from, "me@example.org"); // the user, when it is an address
    EXPECT_EQ(s.problem, "");
}

TEST(smtpsettings, defaultsAndProblems) {
    scratchdir d;
    EXPECT_FALSE(platform::readSmtpSettings(d.path("missing.ini")).configured());
    // A bad value sets problem and the port falls back to 587. "25x" is not read as 25, and 70000
    // is above 65535, the highest port there is.
    const struct {
        const char* text;
        int port;
        bool problem;
    } rows[] = {
        {"server=m\n", 587, false},
        {"server=m\nsecurity=none\n", 587, false},
        {"server=m\nport=2525\n", 2525, false},
        {"server=m\nsecurity=ssl\n", 587, true},
        {"server=m\nport=0\n", 587, true},
        {"server=m\nport=25x\n", 587, true},
        {"server=m\nport=70000\n", 587, true},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.text);
        std::string path = d.path("mail.ini");
        // Opening the stream truncates the file, so nothing from the previous row is left in it.
        std::ofstream(path) << "[smtp]\n" << w.text;
        smtpsettings s = platform::readSmtpSettings(path);
        EXPECT_EQ(s.effectivePort(), w.port);
        EXPECT_EQ(!s.problem.empty(), w.problem) << s.problem;
    }
}

TEST(smtpsettings, writesEveryKeyAndKeepsTheFilePrivate) {
    scratchdir d;
    // Nothing has created sub, so the writer has to make the directory itself.
    std::string path = d.path("sub/mail.ini");
    smtpsettings s;
    s.server = "mail.example.org";
    s.port = 2525;
    s.security = smtpsecurity::none;
    s.user = "me";
    s.password = "s3cret";
    s.from = "me@example.org";
    s.cafile = "/etc/ca.pem";
    ASSERT_TRUE(platform::writeSmtpSettings(s, path));
    EXPECT_EQ(modeOf(path), 0600u);
    smtpsettings back = platform::readSmtpSettings(path);
    EXPECT_EQ(back.server, s.server);
    EXPECT_EQ(back.port, 2525);
    EXPECT_EQ(back.security, smtpsecurity::none);
    EXPECT_EQ(back.user, "me");
    EXPECT_EQ(back.password, "s3cret");
    EXPECT_EQ(back.from, "me@example.org");
    EXPECT_EQ(back.cafile, "/etc/ca.pem");

    // A file someone made readable to all is made private again.
    ::chmod(path.c_str(), 0644);
    // Reading a file that others can read logs a warning; the log is silenced for that one call.
    platform::setLogQuiet(true);
    EXPECT_EQ(platform::readSmtpSettings(path).password, "s3cret"); // still read (with a warning)
    platform::setLogQuiet(false);
    // In the settings 0 means that no port was chosen. It must come back as 0, although the test
    // above shows port=0 in a file to be a problem.
    s.port = 0;
    ASSERT_TRUE(platform::writeSmtpSettings(s, path));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(platform::readSmtpSettings(path).port, 0); // default again
}

} // namespace
