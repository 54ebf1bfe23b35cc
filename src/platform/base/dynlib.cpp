/*
 * Holds one dlopen handle, which open() fills, find() searches and the destructor closes.
 */
#include "platform/base/dynlib.h"

#include <dlfcn.h>

namespace platform {

dynlib::~dynlib() {
    if (handle != nullptr)
        ::dlclose(handle);
}

bool dynlib::open(const char* libName, std::string& why) {
    handle = ::dlopen(libName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() forgets its message once read, so it is called a single time and the result
        // kept.
        const char* e = ::dlerror();
        why = std::string("cannot load ") + libName + ": " + (e ? e : "unknown error");
        return false;
    }
    name = libName;
    return true;
}

void* dynlib::find(const char* symbol) const {
    return handle != nullptr ? ::dlsym(handle, symbol) : nullptr;
}

} // namespace platform
