// One attendant per user: the first copy claims, a later one hands its
// request over and ends, a copy that has ended leaves the place free, and an
// unusable runtime folder is an error rather than a second running copy.
// Each test has its own XDG_RUNTIME_DIR.
#include "platform/shell/singleinstance.h"

#include "support/scratchdir.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::singleinstance;

// Qt allows one application object per process and keeps references to argc and argv, so both are
// static. The object is made on the first call, shared by later ones and never deleted, which
// keeps its destructor out of static teardown.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_platform_shell";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

class singleinstancetest : public ::testing::Test {
protected:
    // The folder member is constructed before this body runs, so its root can already be put in
    // the environment. The previous value is saved first, for the destructor to put back.
    singleinstancetest() {
        app();
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            old = v;
        ::setenv("XDG_RUNTIME_DIR", dir.root.c_str(), 1);
    }
    ~singleinstancetest() override {
        // An unset variable is not the same as an empty one. The optional keeps them apart, so a
        // variable that was not set is removed again.
        if (old)
            ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Runs Qt's events until `n` requests have arrived or 5 s have passed.
    bool receive(std::size_t n) {
        // The steady clock keeps the limit right if the system time is changed. When too few
        // requests come, the result is false and the caller's assertion fails, rather than the
        // test hanging.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (requests.size() < n && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return requests.size() >= n;
    }

    testsupport::scratchdir dir;
    std::optional<std::string> old;
    std::vector<std::string> requests;
};

TEST_F(singleinstancetest, ALaterCopyHandsItsRequestToTheRunningOne) {
    // Both copies live in this one process, so a claim has to exclude another object as well as
    // another process.
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    EXPECT_EQ(singleinstance::runtimeDir(), dir.path("kepora"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("kepora").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The test did not make this
    // folder, so its 0700 mode comes from the claim.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    singleinstance later([](const std::string&) {});
    EXPECT_FALSE(later.claim("wake"));
    // A false claim has two meanings: an empty error says the request was handed over, while a
    // text says the claim itself failed.
    EXPECT_TRUE(later.error().empty()) << later.error();
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(requests, std::vector<std::string>{"wake"});
}

TEST_F(singleinstancetest, AnEndedCopyLeavesThePlaceFree) {
    {
        singleinstance first([](const std::string&) {});
        ASSERT_TRUE(first.claim("wake")) << first.error();
    }
    // Its socket file may still be there; nobody answers on it.
    singleinstance second([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(second.claim("wake")) << second.error();
    singleinstance third([](const std::string&) {});
    // The request differs from the "wake" that the second copy claimed with, so what arrives can
    // only be the third copy's.
    EXPECT_FALSE(third.claim("show"));
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

// Without XDG_RUNTIME_DIR the folder is one of the user's own (under the
// cache folder, made when missing), never a name in /tmp that another user
// could take first.
TEST_F(singleinstancetest, WithoutARuntimeFolderTheUsersCacheHoldsIt) {
    struct saved {
        const char* name;
        std::optional<std::string> value;
    } env[] = {{"XDG_RUNTIME_DIR", {}}, {"XDG_CACHE_HOME", {}}, {"HOME", {}}};
    for (saved& e : env)
        if (const char* v = std::getenv(e.name))
            e.value = v;
    struct {
        const char* cache; // XDG_CACHE_HOME, or null
        std::string expected;
    } const cases[] = {
        {nullptr, dir.path("home/.cache/kepora-run")},
        {"cachehome", dir.path("cachehome/kepora-run")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", dir.path("home").c_str(), 1);
        if (k.cache)
            ::setenv("XDG_CACHE_HOME", dir.path(k.cache).c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(singleinstance::runtimeDir(), k.expected);
        {
            singleinstance running([this](const std::string& r) { requests.push_back(r); });
            ASSERT_TRUE(running.claim("wake")) << running.error();
            struct stat st {};
            ASSERT_EQ(::lstat(k.expected.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            singleinstance later([](const std::string&) {});
            EXPECT_FALSE(later.claim("wake"));
            EXPECT_TRUE(later.error().empty()) << later.error();
            EXPECT_TRUE(receive(1));
        }
        requests.clear();
    }
    for (const saved& e : env)
        if (e.value)
            ::setenv(e.name, e.value->c_str(), 1);
        else
            ::unsetenv(e.name);
}

TEST_F(singleinstancetest, ARuntimeFolderSomeoneElseMadeIsRefused) {
    // What another local user can leave where /tmp/kepora-UID belongs.
    const std::string place = dir.path("kepora");
    const std::string elsewhere = dir.path("elsewhere");
    ::mkdir(elsewhere.c_str(), 0700);
    // Each row plants one obstacle where the runtime folder belongs and gives a part of the error
    // it must cause. An ASSERT inside a plant function leaves only that function, not the test.
    struct caseT {
        const char* what;
        std::function<void()> plant;
        const char* says;
        bool needsRoot; // to give a folder away
    } cases[] = {
        {"a file", [&] { std::ofstream(place) << "x"; }, "is not a directory", false},
        {"a link to a folder", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), place.c_str()), 0); },
         "is not a directory", false},
        {"a folder open to others",
         [&] {
             ::mkdir(place.c_str(), 0700);
             ::chmod(place.c_str(), 0777);
         },
         "is open to other users", false},
        {"another user's folder",
         [&] {
             ::mkdir(place.c_str(), 0700);
             ASSERT_EQ(::chown(place.c_str(), 4242, 4242), 0);
         },
         "belongs to another user", true},
    };
    for (const caseT& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the row that gives a folder away is skipped without root; the others run for every
        // user.
        if (c.needsRoot && ::getuid() != 0)
            continue;
        // This removes a planted link itself and not the folder it points to, so `elsewhere` lasts
        // through all rows. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove_all(place);
        c.plant();
        singleinstance copy([](const std::string&) {});
        EXPECT_FALSE(copy.claim("wake"));
        EXPECT_NE(copy.error().find(c.says), std::string::npos) << copy.error();
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/attendant.lock"))
            << "nothing is made through the link";
    }
    std::filesystem::remove_all(place);
}

TEST_F(singleinstancetest, RequestsArriveWithoutControlCharacters) {
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    singleinstance later([](const std::string&) {});
    // The input has 330 characters. Dropping the escape and the carriage return leaves 328, of
    // which 200 are kept: "wa[2Jke" is 7, the forged text 21, and 172 of the 300 x's follow. The
    // "[2J" stays because its characters are printable.
    EXPECT_FALSE(later.claim("wa\x1b[2Jke\rkepora: main: forged " + std::string(300, 'x')));
    ASSERT_TRUE(receive(1));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(0, 38), "wa[2Jkekepora: main: forged xxxxxxxxxx");
    EXPECT_EQ(requests[0].size(), 200u);
}

TEST_F(singleinstancetest, SendOnlyNeverBecomesTheRunningCopy) {
    // The claim that follows would fail if this unanswered send had left anything held.
    EXPECT_FALSE(singleinstance::send("queryendsession")); // nobody runs: nothing is claimed
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    EXPECT_TRUE(singleinstance::send("queryendsession"));
    EXPECT_TRUE(singleinstance::send("close"));
    ASSERT_TRUE(receive(2));
    EXPECT_EQ(requests, (std::vector<std::string>{"queryendsession", "close"}));
}

TEST_F(singleinstancetest, AnotherUsersRequestIsNotTaken) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    // Opened up after the claim: only the peer's credentials keep it out now.
    ASSERT_EQ(::chmod(dir.root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path("kepora").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path("kepora/attendant.sock").c_str(), 0777), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after giving up root the process may no longer
        // change it. The child leaves by _exit, so its copies of `running` and of the test's state
        // are not destroyed there.
        if (::setgid(4242) != 0 || ::setuid(4242) != 0)
            ::_exit(2);
        ::_exit(singleinstance::send("close") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means the send returned true, 1 that it returned false, and 2 that the user could
    // not be changed. A true send therefore does not show that the request was taken; only the
    // list of requests does.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's copy reached the socket";
    // Handled in the order they came: had "close" been taken, it came first.
    EXPECT_TRUE(singleinstance::send("wake"));
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(requests, std::vector<std::string>{"wake"});
    ::chmod(dir.path("kepora").c_str(), 0700);
}

} // namespace
