// Resolving the libcurl entry points from the library (dynlib), so that a
// missing symbol shows here, not in the middle of a transfer.
#include "platform/mail/curllib.h"

#include "platform/base/log.h"

#ifndef KEPORA_CURL_SONAME
#error "the build names the libcurl it found in KEPORA_CURL_SONAME"
#endif

namespace platform {

// The build fixes this string, and get() uses it both to open the library and to begin its
// initialisation failure text.
const char* curllib::name() {
    return KEPORA_CURL_SONAME;
}

curllib::~curllib() = default;

std::unique_ptr<curllib> curllib::load(const char* libName, std::string& why) {
    // The parentheses value-initialise the object, so every function pointer is null until its
    // symbol is resolved.
    auto l = std::make_unique<curllib>();
    if (!l->curl.open(libName, why))
        return nullptr;
    const dynlib& h = l->curl;
    // The && chain stops at the first symbol that fails, so no later lookup runs after it; if
    // "curl_mime_init" fails, for instance, mime_free and all after it stay null.
    bool ok = h.resolve("curl_global_init", l->global_init, why) &&
              h.resolve("curl_version_info", l->version_info, why) &&
              h.resolve("curl_easy_init", l->easy_init, why) &&
              h.resolve("curl_easy_cleanup", l->easy_cleanup, why) &&
              h.resolve("curl_easy_setopt", l->easy_setopt, why) &&
              h.resolve("curl_easy_perform", l->easy_perform, why) &&
              h.resolve("curl_easy_getinfo", l->easy_getinfo, why) &&
              h.resolve("curl_easy_strerror", l->easy_strerror, why) &&
              h.resolve("curl_mime_init", l->mime_init, why) &&
              h.resolve("curl_mime_free", l->mime_free, why) &&
              h.resolve("curl_mime_addpart", l->mime_addpart, why) &&
              h.resolve("curl_mime_data_cb", l->mime_data_cb, why) &&
              h.resolve("curl_mime_type", l->mime_type, why) &&
              h.resolve("curl_mime_encoder", l->mime_encoder, why) &&
              h.resolve("curl_mime_filename", l->mime_filename, why) &&
              h.resolve("curl_slist_append", l->slist_append, why) &&
              h.resolve("curl_slist_free_all", l->slist_free_all, why);
    // The half-filled table is destroyed here, so a caller gets either all the functions or null.
    if (!ok)
        return nullptr;
    return l;
}

const curllib* curllib::get(std::string* why) {
    static loadedonce<curllib> lib; // never unloaded: its global state lives until exit
    return lib.get(why, [](std::string& failure) {
        std::unique_ptr<curllib> l = load(name(), failure);
        // Testing l first matters, since global_init can be called only through a table that
        // loaded.
        if (l && l->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = std::string(name()) + " did not initialise";
            // Dropping the table turns a failed initialisation into the same null result as a
            // failed load, so the one log line below covers both.
            l.reset();
        }
        if (l == nullptr)
            logLine("mail", failure + "; no mail can be sent");
        return l;
    });
}

} // namespace platform
