// The start-at-log-on entry: it names one program by a path that reads back
// as itself whatever it holds, is written whole, and is removed only for the
// program it names.
#include "platform/shell/autostart.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

class autostarttest : public ::testing::Test {
protected:
    autostarttest() {
        if (const char* v = std::getenv("XDG_CONFIG_HOME"))
            old = v;
        ::setenv("XDG_CONFIG_HOME", dir.root.c_str(), 1);
    }
    ~autostarttest() override {
        if (old)
            ::setenv("XDG_CONFIG_HOME", old->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    std::string entry() const {
        std::ifstream in(platform::autostartFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testsupport::scratchdir dir;
    std::optional<std::string> old;
};

TEST_F(autostarttest, AddNameRemove) {
    const std::string prog = "/home/owner/.local/share/kepora/orukepora";
    EXPECT_EQ(platform::autostartFile(), dir.root + "/autostart/kepora.desktop");
    EXPECT_FALSE(platform::autostartNames(prog));
    EXPECT_TRUE(platform::removeAutostart(prog)); // nothing to remove
    ASSERT_TRUE(platform::addAutostart(prog));
    EXPECT_TRUE(platform::autostartNames(prog));
    std::string e = entry();
    EXPECT_EQ(e.rfind("[Desktop Entry]\n", 0), 0u) << e;
    EXPECT_NE(e.find("\nType=Application\n"), std::string::npos) << e;
    EXPECT_NE(e.find("\nExec=\"" + prog + "\"\n"), std::string::npos) << e;
    // Adding again leaves it as it is.
    ASSERT_TRUE(platform::addAutostart(prog));
    EXPECT_EQ(entry(), e);
    // Another program's path neither matches nor removes it.
    EXPECT_FALSE(platform::autostartNames(prog + "2"));
    EXPECT_TRUE(platform::removeAutostart("/other/orukepora"));
    EXPECT_TRUE(platform::autostartNames(prog));
    EXPECT_TRUE(platform::removeAutostart(prog));
    EXPECT_FALSE(platform::autostartNames(prog));
    EXPECT_EQ(entry(), "");
}

// Paths that hold what the Exec line's quoting must escape.
TEST_F(autostarttest, ExecQuoting) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a b/orukepora", "\"/a b/orukepora\""},
        {"/a\"b/orukepora", "\"/a\\\\\"b/orukepora\""},
        {"/a$HOME/orukepora", "\"/a\\\\$HOME/orukepora\""},
        {"/a`id`/orukepora", "\"/a\\\\`id\\\\`/orukepora\""},
        {"/a\\b/orukepora", "\"/a\\\\\\\\b/orukepora\""},
        {"/100%/orukepora", "\"/100%%/orukepora\""},
        {"/a;rm -rf ~/orukepora", "\"/a;rm -rf ~/orukepora\""},
    };
    for (const auto& [path, exec] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::autostartExec(path), exec);
        ASSERT_TRUE(platform::addAutostart(path));
        EXPECT_TRUE(platform::autostartNames(path));
        EXPECT_TRUE(platform::removeAutostart(path));
    }
}

} // namespace
