// The PortAudio functions the sound card devices call (and ALSA's one for
// its error messages), resolved from the shared libraries when the sound
// card is first used rather than by the dynamic loader at start: PortAudio
// and what it pulls in (ALSA, JACK, Berkeley DB) cost every start some
// milliseconds and megabytes, and the headless attendant never opens the
// sound card.
//
// The libraries are opened by their versioned names (the ABI the program
// was built against, libportaudio.so.2), never by the unversioned
// development link. Loading happens once per process; a failure is logged
// once and remembered, and the sound card then has no devices.
#pragma once

#include "platform/base/dynlib.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <memory>
#include <string>

namespace platform {

struct palib {
    decltype(&::Pa_Initialize) initialize;
    decltype(&::Pa_Terminate) terminate;
    decltype(&::Pa_GetErrorText) errorText;
    decltype(&::Pa_HostApiTypeIdToHostApiIndex) hostApiIndex;
    decltype(&::Pa_GetHostApiInfo) hostApiInfo;
    decltype(&::Pa_GetDeviceCount) deviceCount;
    decltype(&::Pa_GetDeviceInfo) deviceInfo;
    decltype(&::Pa_OpenStream) openStream;
    decltype(&::Pa_StartStream) startStream;
    decltype(&::Pa_AbortStream) abortStream;
    decltype(&::Pa_CloseStream) closeStream;
    decltype(&::Pa_GetStreamInfo) streamInfo;
    decltype(&::Pa_GetStreamTime) streamTime;
    // ALSA
    decltype(&::snd_lib_error_set_handler) alsaErrorHandler;

    // The process's libraries, loaded at the first call (thread-safe), by the
    // versioned names the build found. Null when they cannot be loaded; the
    // reason (which library, the loader's message) was logged at the first
    // call and is in `why` when given. The libraries stay loaded.
    static const palib* get(std::string* why = nullptr);

    // Loads from the named libraries (for tests and for get()). Null with
    // `why` set when a library does not load or lacks a function; whatever
    // was opened is closed again.
    static std::unique_ptr<palib> load(const char* portaudioName, const char* alsaName,
                                       std::string& why);

    // The names get() loads.
    static const char* portaudioName();
    static const char* alsaName();

    ~palib();
    palib() = default;
    palib(const palib&) = delete;
    palib& operator=(const palib&) = delete;

private:
    dynlib alsa; // in the order opened, closed the other way round
    dynlib portaudio;
};

} // namespace platform
