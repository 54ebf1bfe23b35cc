// Outside libraries opened by their versioned names when first needed
// (dlopen) rather than linked, and the functions resolved from them: the
// loaders of the sound card, compressed audio and mail libraries are built
// on these.
#pragma once

#include <mutex>
#include <string>

namespace platform {

// One opened library, closed again when the object goes.
class dynlib {
public:
    dynlib() = default;
    ~dynlib();
    dynlib(const dynlib&) = delete;
    dynlib& operator=(const dynlib&) = delete;

    // Opens `libName` RTLD_NOW (a missing symbol shows here, not at a later
    // call) and RTLD_LOCAL (nothing else in the process binds to it). False
    // with `why` set to "cannot load <libName>: <the loader's message>".
    bool open(const char* libName, std::string& why);

    // Sets `fn` to the library's function `symbol`. False with `why` set to
    // "<libName> has no <symbol>".
    template <typename F> bool resolve(const char* symbol, F& fn, std::string& why) const {
        fn = reinterpret_cast<F>(find(symbol));
        if (fn == nullptr)
            why = name + " has no " + symbol;
        return fn != nullptr;
    }

private:
    void* find(const char* symbol) const;

    void* handle = nullptr;
    std::string name;
};

// A set of libraries loaded at most once per process and kept until exit:
// what was resolved from them may be in use until then.
template <typename L> class loadedonce {
public:
    // Runs `load(failure)` at the first call (thread-safe), which returns the
    // loaded set (a std::unique_ptr<L>) or null with `failure` set; every
    // call returns what it returned. Null when it failed, the failure then in
    // `why` when given.
    template <typename Load> const L* get(std::string* why, Load&& load) {
        std::call_once(once, [&] { lib = load(failure).release(); });
        if (lib == nullptr && why != nullptr)
            *why = failure;
        return lib;
    }

private:
    std::once_flag once;
    const L* lib = nullptr;
    std::string failure;
};

} // namespace platform
