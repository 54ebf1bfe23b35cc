// The libcurl functions the mail sender calls, resolved from the shared
// library when the first mail is sent (or the transport is first asked
// whether it can send) rather than by the dynamic loader at start: libcurl
// and the two dozen libraries it pulls in (TLS, Kerberos, LDAP, SSH, ...)
// cost every start some milliseconds and megabytes, and most starts send no
// mail for a long time, if ever.
//
// The library is opened by its versioned name (the ABI the program was built
// against, libcurl.so.4), never by the unversioned development link. Loading
// happens once per process and runs curl_global_init; a failure is logged
// once and remembered, and every later mail fails at once with the reason.
#pragma once

#include "platform/base/dynlib.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace platform {

struct curllib {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_data_cb) mime_data_cb;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_mime_encoder) mime_encoder;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;

    // The process's library, loaded and initialised at the first call
    // (thread-safe). Null when it cannot be loaded; the reason was logged at
    // the first call and is in `why` when given. The library stays loaded.
    static const curllib* get(std::string* why = nullptr);

    // Loads from the named library (for tests and for get()), without
    // initialising it. Null with `why` set when the library does not load or
    // lacks a function.
    static std::unique_ptr<curllib> load(const char* name, std::string& why);

    // The name get() loads.
    static const char* name();

    ~curllib();
    curllib() = default;
    curllib(const curllib&) = delete;
    curllib& operator=(const curllib&) = delete;

private:
    dynlib curl;
};

} // namespace platform
