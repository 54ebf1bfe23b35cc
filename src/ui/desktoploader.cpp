#include "ui/desktop.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

std::string programFolder() {
    std::string buf(4096, '\0');
    // readlink adds no terminating zero, so the returned length sets the string's size. On failure
    // the current directory is used.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    buf.resize(static_cast<std::size_t>(n));
    std::size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string(".") : buf.substr(0, slash);
}

// Without a session bus in the environment, libdbus starts one of its own
// ("dbus-launch --autolaunch") the first time Qt asks for the bus (the tray
// icon, the accessibility bridge): a process that outlives the attendant and
// holds up the window's start while it comes up. The user bus in the
// runtime folder is what libdbus finds besides the variable; with neither,
// the window goes without D-Bus (the tray falls back to the X11 protocol).
void noBusLauncher() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        const std::string bus = std::string(runtime) + "/bus";
        if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

} // namespace

std::unique_ptr<desktop> loadDesktop(int& argc, char** argv, std::string& why) {
    noBusLauncher();
    const std::string path = programFolder() + "/" + desktopModuleName;
    // Never closed: Qt's libraries do not take being unloaded.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* err = ::dlerror();
        why = "cannot load the desktop: " + std::string(err ? err : path);
        return nullptr;
    }
    auto open = reinterpret_cast<desktopentry>(::dlsym(module, desktopEntryName));
    if (!open) {
        why = "cannot load the desktop: " + path + " has no " + desktopEntryName;
        return nullptr;
    }
    return std::unique_ptr<desktop>(open(&argc, argv));
}

} // namespace ui
