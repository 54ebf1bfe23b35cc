#include "setup/setupwindows.h"

#include "setup/setupfile.h"
#include "ui/desktop.h"
#include "ui/display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {

namespace {

constexpr const char* ownFile = "/proc/self/exe";

std::string programFolder() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(ownFile, buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    buf.resize(static_cast<std::size_t>(n));
    return buf.substr(0, buf.rfind('/'));
}

// The module in the program's own section, copied into a memory file; its
// path for dlopen, or "" when the program carries none.
std::string embeddedModule() {
    int exe = ::open(ownFile, O_RDONLY | O_CLOEXEC);
    if (exe < 0)
        return {};
    struct stat st {};
    long long offset = 0, size = 0;
    std::string path;
    if (::fstat(exe, &st) == 0 && findModule(exe, st.st_size, offset, size)) {
        // Not closed: the path stays valid for the process's life.
        int mem = ::memfd_create(moduleName, MFD_CLOEXEC);
        off_t from = offset;
        long long left = size;
        while (mem >= 0 && left > 0) {
            ssize_t n = ::sendfile(mem, exe, &from, static_cast<std::size_t>(left));
            if (n <= 0)
                break;
            left -= n;
        }
        if (mem >= 0 && left == 0)
            path = "/proc/self/fd/" + std::to_string(mem);
    }
    ::close(exe);
    return path;
}

} // namespace

int runSetup(int& argc, char** argv, setuprole role, const char* programDir) {
    const char* what = role == setuprole::install ? "installer" : "uninstaller";
    std::string why;
    if (!ui::displayAvailable(why)) {
        std::fprintf(stderr, "orukepora: the %s shows a window: %s\n", what, why.c_str());
        return 1;
    }
    std::string path = embeddedModule();
    if (path.empty())
        path = programFolder() + "/" + ui::desktopModuleName;
    // Never closed: Qt's libraries do not take being unloaded.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* err = ::dlerror();
        std::fprintf(stderr, "orukepora: the %s cannot load its windows: %s\n", what,
                     err ? err : path.c_str());
        return 1;
    }
    auto run = reinterpret_cast<setupentry>(::dlsym(module, setupEntryName));
    if (!run) {
        std::fprintf(stderr, "orukepora: %s has no %s\n", path.c_str(), setupEntryName);
        return 1;
    }
    // The set-up file by its real name, for what the installer says of it.
    std::string own(4096, '\0');
    ssize_t n = ::readlink(ownFile, own.data(), own.size() - 1);
    own.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return run(&argc, argv, static_cast<int>(role), own.empty() ? ownFile : own.c_str(),
               programDir);
}

} // namespace setup
