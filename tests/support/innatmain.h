// The main() of a test program whose tests run in the network namespaces of
// tests/support/in_nat.sh (a computer, a masquerading router, a phone): the
// program re-starts itself inside them; listing the tests needs none.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace testsupport {

inline int runTestsInNat(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing && !std::getenv("KEPORA_TEST_NETNS")) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string script = KEPORA_SOURCE_DIR "/tests/support/in_nat.sh";
        std::vector<char*> args = {const_cast<char*>("bash"), script.data(), self.data()};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("bash", args.data());
        std::perror("in_nat.sh");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace testsupport
