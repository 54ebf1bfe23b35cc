// Resolving the PortAudio and ALSA entry points from the libraries (dynlib),
// so that a missing symbol shows here, not when a stream opens.
#include "platform/wave/palib.h"

#include "platform/base/log.h"

#ifndef KEPORA_PORTAUDIO_SONAME
#error "the build names the PortAudio it found in KEPORA_PORTAUDIO_SONAME"
#endif
#ifndef KEPORA_ALSA_SONAME
#error "the build names the ALSA library it found in KEPORA_ALSA_SONAME"
#endif

namespace platform {

// Opens the two shared libraries and fills a table of function pointers that callers use in place
// of linked calls. get() is the usual way in: it keeps one result for the process and passes the
// build's two library names to load(). load() returns either a table with every pointer set or
// null, never a partly filled one. The reason for a failure travels in a string that load() passes
// down to the library calls and get() logs.
const char* palib::portaudioName() {
    return KEPORA_PORTAUDIO_SONAME;
}
const char* palib::alsaName() {
    return KEPORA_ALSA_SONAME;
}

palib::~palib() = default;

std::unique_ptr<palib> palib::load(const char* portaudioLib, const char* alsaLib,
                                   std::string& why) {
    // Value-initialised, so the function pointers are null until resolve fills them.
    auto l = std::make_unique<palib>();
    if (!l->alsa.open(alsaLib, why) || !l->portaudio.open(portaudioLib, why))
        return nullptr;
    const dynlib& p = l->portaudio;
    // The chain stops at the first missing symbol. Each pointer takes its type from the library
    // header through decltype, but the name is a plain string, so a new function needs both a
    // member and a matching line here.
    bool ok = p.resolve("Pa_Initialize", l->initialize, why) &&
              p.resolve("Pa_Terminate", l->terminate, why) &&
              p.resolve("Pa_GetErrorText", l->errorText, why) &&
              p.resolve("Pa_HostApiTypeIdToHostApiIndex", l->hostApiIndex, why) &&
              p.resolve("Pa_GetHostApiInfo", l->hostApiInfo, why) &&
              p.resolve("Pa_GetDeviceCount", l->deviceCount, why) &&
              p.resolve("Pa_GetDeviceInfo", l->deviceInfo, why) &&
              p.resolve("Pa_OpenStream", l->openStream, why) &&
              p.resolve("Pa_StartStream", l->startStream, why) &&
              p.resolve("Pa_AbortStream", l->abortStream, why) &&
              p.resolve("Pa_CloseStream", l->closeStream, why) &&
              p.resolve("Pa_GetStreamInfo", l->streamInfo, why) &&
              p.resolve("Pa_GetStreamTime", l->streamTime, why) &&
              l->alsa.resolve("snd_lib_error_set_handler", l->alsaErrorHandler, why);
    if (!ok)
        return nullptr;
    return l;
}

const palib* palib::get(std::string* why) {
    static loadedonce<palib> lib; // never unloaded: streams may be open until exit
    return lib.get(why, [](std::string& failure) {
        std::unique_ptr<palib> l = load(portaudioName(), alsaName(), failure);
        if (l == nullptr)
            logLine("wave", "sound card: " + failure + "; no sound card can be used");
        return l;
    });
}

} // namespace platform
