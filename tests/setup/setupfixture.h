// What the set-up tests share: a temporary HOME (XDG_DATA_HOME and
// XDG_CONFIG_HOME under it) and set-up files made from given contents, with
// a size table that may be replaced to damage it.
#pragma once

#include "setup/setupfile.h"
#include "support/wholefile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace setuptest {

// Gives each set-up test a folder tree of its own and the means to fill it. The constructor points
// HOME into a new temporary folder and makes content for every shipped file; a test may change
// that content and then calls makeSetup, which joins it with a size table into one file. The
// destructor puts the environment back and deletes the tree.
inline std::string bytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    // The term i / 251 keeps the pattern from repeating every 256 bytes. Bytes 16384 apart differ
    // by 65 or 66, so a copy that mixed up two buffers would not compare equal.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

// The checksum block that goes between the files and the size table.
inline std::string checksumOf(const std::string& payload) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(payload.data(), payload.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// Writes the low 32 bits of each size, lowest byte first: 300 becomes 2c 01 00 00.
inline std::string sizeTable(const std::vector<std::int64_t>& sizes) {
    std::string t;
    for (std::int64_t v : sizes)
        for (int b = 0; b < 4; ++b)
            t += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xff);
    return t;
}

using testsupport::get;
using testsupport::put;

// Returns 0 when the file cannot be examined, which none of the expected modes equals.
inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class setupfixture : public ::testing::Test {
protected:
    setupfixture() {
        std::string t = (std::filesystem::temp_directory_path() / "kepora-setup-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr)
            std::abort();
        root = t;
        for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"})
            if (const char* old = std::getenv(v))
                saved.push_back({v, old});
        ::setenv("HOME", (root + "/home").c_str(), 1);
        // The system's data folders are the test's own (a package's entries).
        ::setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (int i = 0; i < setup::fileCount; ++i)
            contents[i] = bytes(100 + 37 * i, static_cast<char>('a' + i));
    }
    ~setupfixture() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_DIRS");
        for (auto& [k, v] : saved)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Writes the set-up file from `contents`; `table` in place of the right
    // one when given.
    std::string makeSetup(std::optional<std::string> table = std::nullopt) {
        std::string all;
        std::vector<std::int64_t> sizes;
        for (const std::string& c : contents) {
            all += c;
            sizes.push_back(static_cast<std::int64_t>(c.size()));
        }
        all += checksumOf(all);
        all += table ? *table : sizeTable(sizes);
        put(setupPath(), all);
        return setupPath();
    }
    std::string setupPath() const { return root + "/download/orukepora-setup"; }
    std::string installDir() const { return root + "/home/.local/share/kepora"; }
    std::string installed(const std::string& name) const { return installDir() + "/" + name; }

    std::string root;
    // In the order of setup::fileNames; index 0 is the program.
    std::array<std::string, setup::fileCount> contents;
    std::vector<std::pair<std::string, std::string>> saved;
};

} // namespace setuptest
