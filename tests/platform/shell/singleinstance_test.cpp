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
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using platform::singleinstance;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_platform_shell";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

class singleinstancetest : public ::testing::Test {
protected:
    singleinstancetest() {
        app();
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            old = v;
        ::setenv("XDG_RUNTIME_DIR", dir.root.c_str(), 1);
    }
    ~singleinstancetest() override {
        if (old)
            ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Runs Qt's events until `n` requests have arrived or 5 s have passed.
    bool receive(std::size_t n) {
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
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    EXPECT_EQ(singleinstance::runtimeDir(), dir.path("kepora"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("kepora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    singleinstance later([](const std::string&) {});
    EXPECT_FALSE(later.claim("wake"));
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
    EXPECT_FALSE(third.claim("show"));
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(requests, std::vector<std::string>{"show"});
}

TEST_F(singleinstancetest, AnUnusableRuntimeFolderIsAnError) {
    std::ofstream(dir.path("kepora")) << "a file where the folder belongs";
    singleinstance copy([](const std::string&) {});
    EXPECT_FALSE(copy.claim("wake"));
    EXPECT_NE(copy.error().find("not usable"), std::string::npos) << copy.error();
}

TEST_F(singleinstancetest, SendOnlyNeverBecomesTheRunningCopy) {
    EXPECT_FALSE(singleinstance::send("queryendsession")); // nobody runs: nothing is claimed
    singleinstance running([this](const std::string& r) { requests.push_back(r); });
    ASSERT_TRUE(running.claim("wake")) << running.error();
    EXPECT_TRUE(singleinstance::send("queryendsession"));
    EXPECT_TRUE(singleinstance::send("close"));
    ASSERT_TRUE(receive(2));
    EXPECT_EQ(requests, (std::vector<std::string>{"queryendsession", "close"}));
}

} // namespace
