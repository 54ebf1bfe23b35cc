// The sound card's devices on PortAudio's ALSA host. Each open handle is one
// PortAudio stream with a callback on PortAudio's audio thread: the output
// callback pulls queued audio from the port (silence for the rest) and notes
// for each pull when its last frame will have been heard; the buffers are
// reported played once the stream's clock passes that time, so a completion
// means the sound has left the speaker, not just our queue. The input callback
// pushes what it captured.
#include "platform/wave/padevice.h"

#include "platform/base/log.h"
#include "platform/wave/palib.h"
#include "platform/wave/waveport.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// ALSA loads its plugins (PulseAudio's client among them) while PortAudio
// probes and opens devices, and unloads them again when they close; what
// those libraries allocated and kept in their own globals can no longer be
// followed by the leak checker once they are gone, and is reported as lost.
// None of it is ours: the checker looks away during these calls.
#define SOUNDSYSTEM_CALL __lsan::ScopedDisabler soundSystemCall
#else
#define SOUNDSYSTEM_CALL
#endif

namespace platform {

namespace {

// ALSA reports every probe of a missing card on stderr; we report what
// matters ourselves.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// PortAudio initialised for as long as a device of it exists.
struct pasession {
    const palib* pa = palib::get(); // null: not loaded (logged)
    bool ok = false;
    pasession() {
        if (pa == nullptr)
            return;
        pa->alsaErrorHandler(quietAlsa);
        // Do not let PortAudio's JACK host start a JACK server.
        setenv("JACK_NO_START_SERVER", "1", 0);
        // Without a JACK server, libjack writes several lines to stderr while
        // PortAudio probes its hosts, and offers no way to stop it. We use only
        // the ALSA host, so stderr is pointed at /dev/null for the probe.
        int saved = ::dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        PaError e;
        {
            SOUNDSYSTEM_CALL;
            e = pa->initialize();
        }
        if (saved >= 0 && null >= 0)
            ::dup2(saved, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
        if (saved >= 0)
            ::close(saved);
        ok = e == paNoError;
        if (!ok)
            logLine("wave", std::string("sound card: cannot start PortAudio: ") + pa->errorText(e));
    }
    ~pasession() {
        SOUNDSYSTEM_CALL;
        if (ok)
            pa->terminate();
    }
    pasession(const pasession&) = delete;
    pasession& operator=(const pasession&) = delete;
};

std::shared_ptr<pasession> session() {
    static std::mutex m;
    static std::weak_ptr<pasession> current;
    std::lock_guard<std::mutex> lock(m);
    std::shared_ptr<pasession> s = current.lock();
    if (!s) {
        s = std::make_shared<pasession>();
        current = s;
    }
    return s;
}

waveerr errorOf(PaError e) {
    switch (e) {
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
        return waveerr::badFormat;
    case paDeviceUnavailable:
        return waveerr::allocated;
    case paInsufficientMemory:
        return waveerr::noMemory;
    default:
        return waveerr::error;
    }
}

class pastream final : public wavestream {
public:
    pastream(std::shared_ptr<pasession> s, std::shared_ptr<waveport> p)
        : sess(std::move(s)), port(std::move(p)) {}

    ~pastream() override {
        if (!stream)
            return;
        SOUNDSYSTEM_CALL;
        pa().abortStream(stream);
        pa().closeStream(stream);
    }

    waveerr open(PaDeviceIndex dev) {
        const waveformat& fmt = port->format();
        const PaDeviceInfo* info = pa().deviceInfo(dev);
        if (!info)
            return waveerr::badDeviceId;
        bool out = port->direction() == wavedir::output;
        SOUNDSYSTEM_CALL;
        PaStreamParameters sp{};
        sp.device = dev;
        sp.channelCount = fmt.channels;
        sp.sampleFormat = fmt.bitsPerSample == 8 ? paUInt8 : paInt16;
        // Live audio asks for the device's low latency: its listener hears
        // the device's buffer as delay, and the queue in front of it is the
        // cushion against the loop's jitter.
        if (port->latency() == wavelatency::live)
            sp.suggestedLatency =
                out ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
        else
            sp.suggestedLatency =
                out ? info->defaultHighOutputLatency : info->defaultHighInputLatency;
        PaError e =
            pa().openStream(&stream, out ? nullptr : &sp, out ? &sp : nullptr, fmt.rateHz,
                            paFramesPerBufferUnspecified, paNoFlag, &pastream::callback, this);
        if (e != paNoError) {
            stream = nullptr;
            logLine("wave", std::string("sound card: cannot open ") + info->name + ": " +
                                pa().errorText(e));
            return errorOf(e);
        }
        if (const PaStreamInfo* si = pa().streamInfo(stream))
            latency = out ? si->outputLatency : si->inputLatency;
        e = pa().startStream(stream);
        if (e != paNoError) {
            logLine("wave", std::string("sound card: cannot start ") + info->name + ": " +
                                pa().errorText(e));
            pa().closeStream(stream);
            stream = nullptr;
            return errorOf(e);
        }
        return waveerr::ok;
    }

private:
    const palib& pa() const { return *sess->pa; }

    static int callback(const void* in, void* out, unsigned long frames,
                        const PaStreamCallbackTimeInfo* ti, PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<pastream*>(user);
        if (out)
            self->output(static_cast<std::uint8_t*>(out), frames, ti);
        if (in)
            self->port->push(static_cast<const std::uint8_t*>(in),
                             frames * self->port->format().blockAlign);
        return paContinue;
    }

    // Audio thread.
    void output(std::uint8_t* out, unsigned long frames, const PaStreamCallbackTimeInfo* ti) {
        const waveformat& fmt = port->format();
        std::size_t bytes = frames * fmt.blockAlign;
        std::size_t n = port->pull(out, bytes, false);
        std::memset(out + n, fmt.bitsPerSample == 8 ? 0x80 : 0, bytes - n);
        double now = ti ? ti->currentTime : 0;
        if (!(now > 0))
            now = pa().streamTime(stream);
        if (n > 0) {
            pulled += n;
            double dac = ti ? ti->outputBufferDacTime : 0;
            // Hosts that give no usable DAC time (ALSA's pulse plugin): what
            // is queued now reaches the speaker after the stream's latency.
            if (!(dac > 0) || dac < now - 0.5 || dac > now + 10)
                dac = now + latency;
            note(pulled, dac + static_cast<double>(n / fmt.blockAlign) / fmt.rateHz);
        }
        std::uint64_t heard = 0;
        while (count > 0 && ring[head].time <= now) {
            heard = ring[head].pos;
            head = (head + 1) % ring.size();
            --count;
        }
        if (heard > 0)
            port->played(heard);
    }

    // Remembers that the audio up to `pos` is heard at `time`. A full ring
    // merges into its newest entry (completions come a little later).
    void note(std::uint64_t pos, double time) {
        if (count == ring.size()) {
            mark& last = ring[(head + count - 1) % ring.size()];
            last = mark{pos, time};
            return;
        }
        ring[(head + count) % ring.size()] = mark{pos, time};
        ++count;
    }

    struct mark {
        std::uint64_t pos; // bytes pulled up to and including this pull
        double time;       // stream time when its last frame is heard
    };

    std::shared_ptr<pasession> sess;
    std::shared_ptr<waveport> port;
    PaStream* stream = nullptr;
    double latency = 0;
    // Audio thread only.
    std::uint64_t pulled = 0;
    std::array<mark, 1024> ring{};
    std::size_t head = 0, count = 0;
};

class padev final : public wavedevice {
public:
    padev(std::shared_ptr<pasession> s, PaDeviceIndex i) : sess(std::move(s)), index(i) {}

    waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& stream) override {
        auto s = std::make_unique<pastream>(sess, std::move(port));
        waveerr e = s->open(index);
        if (e == waveerr::ok)
            stream = std::move(s);
        return e;
    }

private:
    std::shared_ptr<pasession> sess;
    PaDeviceIndex index;
};

} // namespace

std::vector<padevice> portAudioDevices(wavedir dir) {
    std::vector<padevice> list;
    std::shared_ptr<pasession> s = session();
    if (!s->ok)
        return list;
    const palib& pa = *s->pa;
    PaHostApiIndex alsa = pa.hostApiIndex(paALSA);
    const PaHostApiInfo* host = alsa >= 0 ? pa.hostApiInfo(alsa) : nullptr;
    if (!host) {
        logLine("wave", "sound card: PortAudio has no ALSA host");
        return list;
    }
    bool out = dir == wavedir::output;
    auto usable = [&](PaDeviceIndex i) {
        const PaDeviceInfo* info = i >= 0 ? pa.deviceInfo(i) : nullptr;
        return info && info->hostApi == alsa &&
               (out ? info->maxOutputChannels : info->maxInputChannels) > 0;
    };
    PaDeviceIndex def = out ? host->defaultOutputDevice : host->defaultInputDevice;
    if (usable(def))
        list.push_back(padevice{pa.deviceInfo(def)->name, std::make_shared<padev>(s, def)});
    for (PaDeviceIndex i = 0; i < pa.deviceCount(); ++i) {
        if (i != def && usable(i))
            list.push_back(padevice{pa.deviceInfo(i)->name, std::make_shared<padev>(s, i)});
    }
    return list;
}

} // namespace platform
