// Libraries opened when first needed: the exact reasons given when one does
// not load or lacks a function, and a failed load that is not tried again.
#include "platform/base/dynlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace platform {
namespace {

TEST(dynlib, NamesTheLibraryThatDoesNotLoadAndTheFunctionItLacks) {
    std::string why;
    dynlib missing;
    EXPECT_FALSE(missing.open("libkepora-no-such.so.1", why));
    const std::string prefix = "cannot load libkepora-no-such.so.1: ";
    EXPECT_EQ(why.substr(0, prefix.size()), prefix);
    EXPECT_GT(why.size(), prefix.size()) << "the loader's own message follows";

    dynlib libc;
    ASSERT_TRUE(libc.open("libc.so.6", why)) << why;
    decltype(&::strlen) len = nullptr;
    ASSERT_TRUE(libc.resolve("strlen", len, why)) << why;
    EXPECT_EQ(len("four"), 4u);
    EXPECT_FALSE(libc.resolve("kepora_no_such_function", len, why));
    EXPECT_EQ(len, nullptr);
    EXPECT_EQ(why, "libc.so.6 has no kepora_no_such_function");
}

struct loaded {
    int n = 0;
};

TEST(loadedonce, LoadsAtTheFirstCallOnlyAndKeepsAFailureForLaterCallers) {
    // Static, as in the loaders: what was loaded is kept until exit.
    static loadedonce<loaded> good, bad;
    int runs = 0;
    auto ok = [&](std::string&) {
        ++runs;
        return std::make_unique<loaded>(loaded{7});
    };
    const loaded* first = good.get(nullptr, ok);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->n, 7);
    std::string why;
    EXPECT_EQ(good.get(&why, ok), first);
    EXPECT_EQ(why, "");

    auto fails = [&](std::string& failure) {
        ++runs;
        failure = "cannot load libx.so.1: gone";
        return std::unique_ptr<loaded>();
    };
    EXPECT_EQ(bad.get(nullptr, fails), nullptr);
    EXPECT_EQ(bad.get(&why, fails), nullptr);
    EXPECT_EQ(why, "cannot load libx.so.1: gone");
    EXPECT_EQ(runs, 2) << "each set loaded once";
}

} // namespace
} // namespace platform
