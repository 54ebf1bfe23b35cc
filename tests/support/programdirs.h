// A throwaway program directory and configuration folder for one test:
// XDG_CONFIG_HOME points at <tmp>/config (so "orukepora.ini" is
// <tmp>/config/kepora/orukepora.ini) and szCurrentDirectory at <tmp>/program.
// Both are removed, and the old XDG_CONFIG_HOME and program directory put
// back, when the object goes. Header-only; needs the config target.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "config/programdir.h"
#include "support/wholefile.h"

namespace testsupport {

class programdirs {
public:
    programdirs() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kepora-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        root = tmpl;
        std::filesystem::create_directories(configHome());
        std::filesystem::create_directories(program());
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            oldConfigHome = old;
        oldProgram = config::szCurrentDirectory;
        ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
        config::setProgramDirectory(program());
    }
    ~programdirs() {
        if (oldConfigHome)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        config::setProgramDirectory(oldProgram);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    programdirs(const programdirs&) = delete;
    programdirs& operator=(const programdirs&) = delete;

    std::string configHome() const { return root + "/config"; }
    std::string program() const { return root + "/program"; }
    // The main configuration file's full path.
    std::string ini() const { return configHome() + "/kepora/orukepora.ini"; }
    std::string inProgram(const std::string& name) const { return program() + "/" + name; }

    // Writes a whole file (creating its folder).
    static void put(const std::string& path, const std::string& bytes) {
        testsupport::put(path, bytes);
    }
    // A whole file's bytes, or nullopt when absent.
    static std::optional<std::string> get(const std::string& path) {
        return testsupport::get(path);
    }
    void putIni(const std::string& text) const { put(ini(), text); }

private:
    std::string root;
    std::optional<std::string> oldConfigHome;
    std::string oldProgram;
};

} // namespace testsupport
