// Resolving the PortAudio and ALSA entry points with dlopen/dlsym: RTLD_NOW
// (a missing symbol shows here, not when a stream opens) and RTLD_LOCAL
// (nothing else in the process binds to them).
#include "platform/wave/palib.h"

#include "platform/base/log.h"

#include <dlfcn.h>
#include <mutex>

#ifndef KEPORA_PORTAUDIO_SONAME
#error "the build names the PortAudio it found in KEPORA_PORTAUDIO_SONAME"
#endif
#ifndef KEPORA_ALSA_SONAME
#error "the build names the ALSA library it found in KEPORA_ALSA_SONAME"
#endif

namespace platform {

namespace {

void* openLibrary(const char* name, std::string& why) {
    void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = ::dlerror();
        why = std::string("cannot load ") + name + ": " + (e ? e : "unknown error");
    }
    return h;
}

template <typename F>
bool resolve(void* lib, const char* libName, const char* sym, F& fn, std::string& why) {
    fn = reinterpret_cast<F>(::dlsym(lib, sym));
    if (fn == nullptr)
        why = std::string(libName) + " has no " + sym;
    return fn != nullptr;
}

} // namespace

const char* palib::portaudioName() {
    return KEPORA_PORTAUDIO_SONAME;
}
const char* palib::alsaName() {
    return KEPORA_ALSA_SONAME;
}

palib::~palib() {
    if (portaudio != nullptr)
        ::dlclose(portaudio);
    if (alsa != nullptr)
        ::dlclose(alsa);
}

std::unique_ptr<palib> palib::load(const char* portaudioLib, const char* alsaLib,
                                   std::string& why) {
    auto l = std::make_unique<palib>();
    l->alsa = openLibrary(alsaLib, why);
    if (l->alsa == nullptr)
        return nullptr;
    l->portaudio = openLibrary(portaudioLib, why);
    if (l->portaudio == nullptr)
        return nullptr;
    void* p = l->portaudio;
    const char* n = portaudioLib;
    bool ok = resolve(p, n, "Pa_Initialize", l->initialize, why) &&
              resolve(p, n, "Pa_Terminate", l->terminate, why) &&
              resolve(p, n, "Pa_GetErrorText", l->errorText, why) &&
              resolve(p, n, "Pa_HostApiTypeIdToHostApiIndex", l->hostApiIndex, why) &&
              resolve(p, n, "Pa_GetHostApiInfo", l->hostApiInfo, why) &&
              resolve(p, n, "Pa_GetDeviceCount", l->deviceCount, why) &&
              resolve(p, n, "Pa_GetDeviceInfo", l->deviceInfo, why) &&
              resolve(p, n, "Pa_OpenStream", l->openStream, why) &&
              resolve(p, n, "Pa_StartStream", l->startStream, why) &&
              resolve(p, n, "Pa_AbortStream", l->abortStream, why) &&
              resolve(p, n, "Pa_CloseStream", l->closeStream, why) &&
              resolve(p, n, "Pa_GetStreamInfo", l->streamInfo, why) &&
              resolve(p, n, "Pa_GetStreamTime", l->streamTime, why) &&
              resolve(l->alsa, alsaLib, "snd_lib_error_set_handler", l->alsaErrorHandler, why);
    if (!ok)
        return nullptr;
    return l;
}

const palib* palib::get(std::string* why) {
    static std::once_flag once;
    static const palib* lib = nullptr; // never unloaded: streams may be open until exit
    static std::string failure;
    std::call_once(once, [] {
        lib = load(portaudioName(), alsaName(), failure).release();
        if (lib == nullptr)
            logLine("wave", "sound card: " + failure + "; no sound card can be used");
    });
    if (lib == nullptr && why != nullptr)
        *why = failure;
    return lib;
}

} // namespace platform
