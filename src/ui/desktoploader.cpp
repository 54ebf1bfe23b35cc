/*
 * Loads the desktop module from the program's own folder and calls its entry point. A module that
 * cannot be loaded or lacks that entry gives null, with the reason in why.
 */
#include "ui/desktop.h"

#include <dlfcn.h>
#include <string>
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

} // namespace

std::unique_ptr<desktop> loadDesktop(int& argc, char** argv, std::string& why) {
    const std::string path = programFolder() + "/" + desktopModuleName;
    // Never closed: Qt's libraries do not take being unloaded.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Reading dlerror also clears it, so it is called once and kept.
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
