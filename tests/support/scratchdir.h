// A throwaway directory for one test's files, removed with everything in it
// when the object goes. Header-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

class scratchdir {
public:
    scratchdir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kepora-scratch-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        root = tmpl;
    }
    ~scratchdir() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    scratchdir(const scratchdir&) = delete;
    scratchdir& operator=(const scratchdir&) = delete;

    // The full path of `name` inside the directory.
    std::string path(const std::string& name) const { return root + "/" + name; }

    std::string root;
};

} // namespace testsupport
