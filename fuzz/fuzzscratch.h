// What the fuzz targets share: the check that turns a broken property into
// a finding, the test for texts that must stay on one line, and, for the
// targets whose input is a file, a scratch folder of their own and a plain
// writer for it.
//
// The folder is made once per process under /tmp and removed at exit with
// the files in it (not below it). A target that cannot make it aborts: a
// run without its files would test nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// A property that must hold for every input; its failure is a finding.
inline void check(bool ok) {
    if (!ok)
        std::abort();
}

// True when `s` has no control character (C0 or DEL): it stays one line of
// the log or the window.
inline bool oneLine(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// The scratch folder "/tmp/kepora-fuzz-NAME-XXXXXX", made at the first call
// (every later call gets the same folder, whatever its name).
inline const std::string& scratchFolder(const char* name) {
    static std::string made;
    static const bool once = [name] {
        made = std::string("/tmp/kepora-fuzz-") + name + "-XXXXXX";
        if (!::mkdtemp(made.data()))
            std::abort();
        std::atexit([] {
            if (DIR* d = ::opendir(made.c_str())) {
                while (const dirent* e = ::readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        ::unlink((made + "/" + e->d_name).c_str());
                ::closedir(d);
            }
            ::rmdir(made.c_str());
        });
        return true;
    }();
    (void)once;
    return made;
}

// Writes `bytes` to `path` (plain, unsynced: the fuzzer writes it often).
inline bool put(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace fuzz
