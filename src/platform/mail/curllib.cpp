// Resolving the libcurl entry points with dlopen/dlsym: RTLD_NOW (a missing
// symbol shows here, not in the middle of a transfer), RTLD_LOCAL (nothing
// else in the process binds to it).
#include "platform/mail/curllib.h"

#include "platform/base/log.h"

#include <dlfcn.h>
#include <mutex>

#ifndef KEPORA_CURL_SONAME
#error "the build names the libcurl it found in KEPORA_CURL_SONAME"
#endif

namespace platform {

namespace {

template <typename F>
bool resolve(void* lib, const char* libName, const char* sym, F& fn, std::string& why) {
    fn = reinterpret_cast<F>(::dlsym(lib, sym));
    if (fn == nullptr)
        why = std::string(libName) + " has no " + sym;
    return fn != nullptr;
}

} // namespace

const char* curllib::name() {
    return KEPORA_CURL_SONAME;
}

curllib::~curllib() {
    if (handle != nullptr)
        ::dlclose(handle);
}

std::unique_ptr<curllib> curllib::load(const char* libName, std::string& why) {
    auto l = std::make_unique<curllib>();
    l->handle = ::dlopen(libName, RTLD_NOW | RTLD_LOCAL);
    if (l->handle == nullptr) {
        const char* e = ::dlerror();
        why = std::string("cannot load ") + libName + ": " + (e ? e : "unknown error");
        return nullptr;
    }
    void* h = l->handle;
    const char* n = libName;
    bool ok = resolve(h, n, "curl_global_init", l->global_init, why) &&
              resolve(h, n, "curl_version_info", l->version_info, why) &&
              resolve(h, n, "curl_easy_init", l->easy_init, why) &&
              resolve(h, n, "curl_easy_cleanup", l->easy_cleanup, why) &&
              resolve(h, n, "curl_easy_setopt", l->easy_setopt, why) &&
              resolve(h, n, "curl_easy_perform", l->easy_perform, why) &&
              resolve(h, n, "curl_easy_getinfo", l->easy_getinfo, why) &&
              resolve(h, n, "curl_easy_strerror", l->easy_strerror, why) &&
              resolve(h, n, "curl_mime_init", l->mime_init, why) &&
              resolve(h, n, "curl_mime_free", l->mime_free, why) &&
              resolve(h, n, "curl_mime_addpart", l->mime_addpart, why) &&
              resolve(h, n, "curl_mime_data_cb", l->mime_data_cb, why) &&
              resolve(h, n, "curl_mime_type", l->mime_type, why) &&
              resolve(h, n, "curl_mime_encoder", l->mime_encoder, why) &&
              resolve(h, n, "curl_mime_filename", l->mime_filename, why) &&
              resolve(h, n, "curl_slist_append", l->slist_append, why) &&
              resolve(h, n, "curl_slist_free_all", l->slist_free_all, why);
    if (!ok)
        return nullptr;
    return l;
}

const curllib* curllib::get(std::string* why) {
    static std::once_flag once;
    static const curllib* lib = nullptr; // never unloaded: its global state lives until exit
    static std::string failure;
    std::call_once(once, [] {
        std::unique_ptr<curllib> l = load(name(), failure);
        if (l && l->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            failure = std::string(name()) + " did not initialise";
        else
            lib = l.release();
        if (lib == nullptr)
            logLine("mail", failure + "; no mail can be sent");
    });
    if (lib == nullptr && why != nullptr)
        *why = failure;
    return lib;
}

} // namespace platform
