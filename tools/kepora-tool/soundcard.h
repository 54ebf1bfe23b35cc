// What the play and record commands share: the device option, the wave
// devices as the environment chooses them (the sound card, or the file
// backend through KEPORA_WAVE_OUT / KEPORA_WAVE_IN), the check that a device
// exists with a message that says what to do, and Ctrl-C handling that lets
// a command finish its file before it ends.
#pragma once

#include "platform/wave/wave.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace soundcard {

inline volatile std::sig_atomic_t interrupted = 0;

inline void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C and SIGTERM set `interrupted` instead of ending the process.
inline void catchInterrupt() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

// Parses "FILE [--device N] [extra options]": `file` and `device` (-1, the
// system's default, when not given). `extra` names options that take a value
// (e.g. "--seconds"), returned in `values` in the same order ("" when
// absent). False on wrong usage, with a message.
inline bool parseArgs(const char* cmd, const std::vector<std::string>& args, std::string& file,
                      int& device, const std::vector<std::string>& extra,
                      std::vector<std::string>& values) {
    device = platform::waveDefaultDevice;
    values.assign(extra.size(), "");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool known = a == "--device";
        std::size_t which = extra.size();
        for (std::size_t k = 0; k < extra.size(); ++k)
            if (a == extra[k])
                which = k;
        if (known || which < extra.size()) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kepora-tool: %s: %s needs a value\n", cmd, a.c_str());
                return false;
            }
            const std::string& v = args[++i];
            if (known) {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || n < -1 || n > 127) {
                    std::fprintf(stderr,
                                 "kepora-tool: %s: --device takes -1 (the default) to 127\n", cmd);
                    return false;
                }
                device = static_cast<int>(n);
            } else {
                values[which] = v;
            }
            continue;
        }
        if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "kepora-tool: %s: unknown option %s\n", cmd, a.c_str());
            return false;
        }
        if (!file.empty()) {
            std::fprintf(stderr, "kepora-tool: %s: one file only\n", cmd);
            return false;
        }
        file = a;
    }
    if (file.empty()) {
        std::fprintf(stderr, "kepora-tool: %s: which file?\n", cmd);
        return false;
    }
    return true;
}

// The device's name, or false with a message when there is no such device.
inline bool checkDevice(const char* cmd, const platform::wavesystem& waves, platform::wavedir dir,
                        int device, std::string& name) {
    const bool out = dir == platform::wavedir::output;
    unsigned count = waves.deviceCount(dir);
    if (count == 0) {
        std::fprintf(stderr,
                     "kepora-tool: %s: no sound %s device found (no sound card or sound server "
                     "reachable); to use a WAV file instead set %s=FILE\n",
                     cmd, out ? "output" : "input", out ? "KEPORA_WAVE_OUT" : "KEPORA_WAVE_IN");
        return false;
    }
    unsigned id = device < 0 ? 0 : static_cast<unsigned>(device);
    name = waves.deviceName(dir, id);
    if (name.empty()) {
        std::fprintf(stderr, "kepora-tool: %s: no %s device %d; the devices are:\n", cmd,
                     out ? "output" : "input", device);
        for (unsigned i = 0; i < count; ++i)
            std::fprintf(stderr, "  %u %s\n", i, waves.deviceName(dir, i).c_str());
        return false;
    }
    return true;
}

} // namespace soundcard
