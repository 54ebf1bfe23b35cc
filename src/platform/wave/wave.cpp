// The wave layer: the device tables of both directions and the open handles.
// Header flags follow the multimedia rules the callers rely on: prepare sets
// whdrPrepared, queueing sets whdrInQueue and clears whdrDone, the device
// sets whdrDone and clears whdrInQueue (waveport), unprepare clears
// whdrPrepared and refuses a queued header.
#include "platform/wave/wave.h"

#include "platform/base/log.h"
#include "platform/wave/filedevice.h"
#include "platform/wave/padevice.h"
#include "platform/wave/wavedevice.h"
#include "platform/wave/waveport.h"

#include <cctype>
#include <cstdlib>

namespace platform {

// Gives callers numbered devices and integer handles, and checks each request before passing it to
// a backend. Opening a device pairs a waveport, which takes the queued headers, with the
// wavestream the backend supplies, and keeps both in one handle map. A queued header goes into the
// port first and the stream is told afterwards. Removing a device destroys just the stream, so a
// null stream marks a dead handle whose port can still be used. When a handle is closed, its port
// is detached before its stream is destroyed.
const char* waveErrorText(waveerr e) {
    switch (e) {
    case waveerr::ok:
        return "no error";
    case waveerr::error:
        return "device error";
    case waveerr::badDeviceId:
        return "no such device";
    case waveerr::allocated:
        return "device busy";
    case waveerr::invalidHandle:
        return "invalid handle";
    case waveerr::noDriver:
        return "device removed";
    case waveerr::noMemory:
        return "out of memory";
    case waveerr::invalidParam:
        return "invalid parameter";
    case waveerr::badFormat:
        return "format not supported";
    case waveerr::stillPlaying:
        return "buffer still queued";
    case waveerr::unprepared:
        return "buffer not prepared";
    }
    // Reached only by a value outside the enumerators. Having no default label lets the compiler
    // warn when a new error code lacks a text.
    return "unknown error";
}

// Derives the two dependent fields: 2 channels, 44100 Hz and 16 bits give blockAlign 2 * 2 = 4 and
// avgBytesPerSec 4 * 44100 = 176400. Support for the format is checked when a device is opened,
// not here.
waveformat waveformat::pcm(unsigned channels, unsigned rateHz, unsigned bitsPerSample) {
    waveformat f;
    f.formatTag = 1;
    f.channels = static_cast<std::uint16_t>(channels);
    f.rateHz = rateHz;
    f.bitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    f.blockAlign = static_cast<std::uint16_t>(channels * (bitsPerSample / 8));
    f.avgBytesPerSec = f.blockAlign * rateHz;
    return f;
}

bool waveformat::isSupportedPcm() const {
    // A block filled in by hand must agree with itself: stereo 16-bit at 8000 Hz passes only with
    // blockAlign 4 and avgBytesPerSec 32000.
    return formatTag == 1 && (channels == 1 || channels == 2) &&
           (bitsPerSample == 8 || bitsPerSample == 16) && rateHz >= 1 && rateHz <= 384000 &&
           blockAlign == channels * (bitsPerSample / 8) && avgBytesPerSec == blockAlign * rateHz;
}

bool waveconfig::parseKind(const std::string& name, kind& out) {
    std::string n;
    for (char c : name)
        n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (n == "soundcard") {
        out = kind::soundcard;
        return true;
    }
    if (n == "file") {
        out = kind::file;
        return true;
    }
    if (n == "none") {
        out = kind::none;
        return true;
    }
    return false;
}

waveconfig waveconfig::fromEnvironment(kind fallback) {
    waveconfig c;
    const char* out = std::getenv("KEPORA_WAVE_OUT");
    const char* in = std::getenv("KEPORA_WAVE_IN");
    if (out)
        c.outFile = out;
    if (in)
        c.inFile = in;
    // The presence of either path variable is enough to choose the file backend, even if it is
    // empty; addSoundDevices then adds no device for an empty path.
    c.backend = (out || in) ? kind::file : fallback;
    // A named backend wins over the choice above, so "soundcard" together with an output path
    // leaves that path unused. An empty value counts as unset.
    if (const char* b = std::getenv("KEPORA_WAVE"); b && *b) {
        if (!parseKind(b, c.backend))
            logLine("wave", std::string("unknown KEPORA_WAVE '") + b + "', using no sound devices");
    }
    return c;
}

wavesystem::wavesystem(eventloop& l) : loopRef(l) {}

wavesystem::wavesystem(eventloop& l, const waveconfig& config) : loopRef(l) {
    if (config.backend == waveconfig::kind::soundcard)
        soundCardPending = true;
    else
        addSoundDevices(config);
}

void wavesystem::loadSoundCard() const {
    if (!soundCardPending)
        return;
    soundCardPending = false;
    waveconfig card;
    card.backend = waveconfig::kind::soundcard;
    addSoundDevices(card);
}

unsigned wavesystem::soundCardCount(wavedir dir) const {
    loadSoundCard();
    return dir == wavedir::output ? soundOuts : soundIns;
}

wavesystem::~wavesystem() {
    for (auto& [h, oh] : handles) {
        // The port is shared with the backend, so dropping our reference need not end it.
        // Detaching first cuts it off before the stream shuts down.
        oh.port->detach();
        oh.stream.reset();
    }
    handles.clear();
}

void wavesystem::addSoundDevices(const waveconfig& config) const {
    switch (config.backend) {
    case waveconfig::kind::none:
        break;
    case waveconfig::kind::soundcard: {
        for (wavedir dir : {wavedir::output, wavedir::input}) {
            for (padevice& d : portAudioDevices(dir))
                (dir == wavedir::output ? outs : ins)
                    .push_back(devslot{std::move(d.name), std::move(d.device)});
        }
        break;
    }
    case waveconfig::kind::file:
        if (!config.outFile.empty())
            outs.push_back(devslot{"File output " + config.outFile,
                                   makeFileOutputDevice(loopRef, config.outFile)});
        if (!config.inFile.empty())
            ins.push_back(devslot{"File input " + config.inFile,
                                  makeFileInputDevice(loopRef, config.inFile)});
        break;
    }
    soundOuts = static_cast<unsigned>(outs.size());
    soundIns = static_cast<unsigned>(ins.size());
    defaultOut = soundOuts > 0 ? 0 : -1;
    defaultIn = soundIns > 0 ? 0 : -1;
}

unsigned wavesystem::deviceCount(wavedir dir) const {
    return static_cast<unsigned>(slots(dir).size());
}

std::string wavesystem::deviceName(wavedir dir, unsigned id) const {
    const std::vector<devslot>& s = slots(dir);
    if (id >= s.size() || !s[id].device)
        return {};
    return s[id].name;
}

// Fills the first hole before growing the table. With two sound card devices and call devices at 2
// and 3, removing 2 makes the next registration return 2; without a hole it would return 4.
unsigned wavesystem::registerDevice(wavedir dir, std::string name,
                                    std::shared_ptr<wavedevice> device) {
    std::vector<devslot>& s = slots(dir);
    unsigned first = dir == wavedir::output ? soundOuts : soundIns;
    for (unsigned id = first; id < s.size(); ++id) {
        if (!s[id].device) {
            s[id] = devslot{std::move(name), std::move(device)};
            return id;
        }
    }
    s.push_back(devslot{std::move(name), std::move(device)});
    return static_cast<unsigned>(s.size() - 1);
}

void wavesystem::unregisterDevice(wavedir dir, unsigned id) {
    std::vector<devslot>& s = slots(dir);
    unsigned first = dir == wavedir::output ? soundOuts : soundIns;
    if (id < first || id >= s.size() || !s[id].device)
        return;
    for (auto& [h, oh] : handles) {
        if (oh.dir != dir || oh.deviceId != id || !oh.stream || oh.tapped != 0)
            continue;
        oh.port->setRunning(false);
        oh.port->returnAll(true);
        oh.stream.reset();
    }
    s[id] = devslot{};
    while (s.size() > first && !s.back().device)
        s.pop_back();
}

waveerr wavesystem::openOutput(wavehandle& handle, int device, const waveformat& format,
                               targetid target, wavelatency latency) {
    return open(wavedir::output, handle, device, format, target, latency);
}

waveerr wavesystem::openInput(wavehandle& handle, int device, const waveformat& format,
                              targetid target, wavelatency latency) {
    return open(wavedir::input, handle, device, format, target, latency);
}

waveerr wavesystem::open(wavedir dir, wavehandle& handle, int device, const waveformat& format,
                         targetid target, wavelatency latency) {
    handle = 0;
    loadSoundCard(); // before the default ids are looked at
    if (target == 0 || !loopRef.isTarget(target))
        return waveerr::invalidParam;
    if (!format.isSupportedPcm())
        return waveerr::badFormat;
    int id = device;
    if (id == waveDefaultDevice)
        id = dir == wavedir::output ? defaultOut : defaultIn;
    const std::vector<devslot>& s = slots(dir);
    if (id < 0 || static_cast<unsigned>(id) >= s.size() || !s[id].device)
        return waveerr::badDeviceId;
    wavehandle h = nextHandle++;
    auto port = std::make_shared<waveport>(loopRef, h, dir, format, target, latency);
    port->setRunning(dir == wavedir::output);
    std::unique_ptr<wavestream> stream;
    // Keep the device alive through open even if open unregisters it.
    std::shared_ptr<wavedevice> dev = s[id].device;
    waveerr e = dev->open(port, stream);
    if (e != waveerr::ok || !stream) {
        port->detach();
        return e == waveerr::ok ? waveerr::error : e;
    }
    handles.emplace(h,
                    openhandle{dir, static_cast<unsigned>(id), std::move(port), std::move(stream)});
    handle = h;
    return waveerr::ok;
}

wavesystem::openhandle* wavesystem::find(wavehandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
}

const wavesystem::openhandle* wavesystem::find(wavehandle handle) const {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
}

waveerr wavesystem::prepare(wavehandle handle, waveheader& hdr) {
    if (!find(handle))
        return waveerr::invalidHandle;
    // A null pointer is accepted for a header of length 0.
    if (!hdr.data && hdr.length > 0)
        return waveerr::invalidParam;
    hdr.flags.fetch_or(whdrPrepared);
    return waveerr::ok;
}

waveerr wavesystem::unprepare(wavehandle handle, waveheader& hdr) {
    if (!find(handle))
        return waveerr::invalidHandle;
    // The queued bit is the guard here: while it is set, the port may still use the caller's
    // memory.
    if (hdr.flags.load() & whdrInQueue)
        return waveerr::stillPlaying;
    hdr.flags.fetch_and(~whdrPrepared);
    return waveerr::ok;
}

waveerr wavesystem::queue(wavehandle handle, waveheader& hdr) {
    openhandle* oh = find(handle);
    if (!oh)
        return waveerr::invalidHandle;
    if (!oh->stream)
        return waveerr::noDriver;
    std::uint32_t f = hdr.flags.load();
    if (!(f & whdrPrepared))
        return waveerr::unprepared;
    if (f & whdrInQueue)
        return waveerr::stillPlaying;
    // The flags must change before enqueue, as the device thread may finish the buffer at once and
    // a later store would wipe its done bit. A prepared header returned earlier goes from 0x03 to
    // 0x12.
    hdr.flags.store((f & ~whdrDone) | whdrInQueue);
    if (oh->dir == wavedir::input)
        hdr.bytesRecorded = 0;
    oh->port->enqueue(&hdr);
    // Told after enqueue, so a stream that looks into the port at this call finds the new buffer.
    oh->stream->queued();
    return waveerr::ok;
}

waveerr wavesystem::setRunning(wavehandle handle, wavedir dir, bool running) {
    openhandle* oh = find(handle);
    // A handle of the other direction is reported as invalid, so pause() on an input fails without
    // touching it.
    if (!oh || oh->dir != dir)
        return waveerr::invalidHandle;
    if (!oh->stream)
        return waveerr::noDriver;
    oh->port->setRunning(running);
    oh->stream->runningChanged(running);
    return waveerr::ok;
}

waveerr wavesystem::pause(wavehandle handle) {
    return setRunning(handle, wavedir::output, false);
}

waveerr wavesystem::restart(wavehandle handle) {
    return setRunning(handle, wavedir::output, true);
}

waveerr wavesystem::start(wavehandle handle) {
    return setRunning(handle, wavedir::input, true);
}

waveerr wavesystem::reset(wavehandle handle) {
    openhandle* oh = find(handle);
    if (!oh)
        return waveerr::invalidHandle;
    // Done before the stream check, so reset also succeeds on a handle whose device was removed.
    oh->port->returnAll(true);
    if (!oh->stream)
        return waveerr::ok;
    oh->stream->wasReset();
    // Only an input's stream is told to stop; an output's is not, which keeps its pause state.
    if (oh->dir == wavedir::input)
        oh->stream->runningChanged(false);
    return waveerr::ok;
}

waveerr wavesystem::close(wavehandle handle) {
    auto it = handles.find(handle);
    if (it == handles.end())
        return waveerr::invalidHandle;
    if (it->second.tapped != 0)
        if (openhandle* src = find(it->second.tapped); src && src->port)
            src->port->setTap(nullptr);
    it->second.port->detach();
    // Moved out first: the stream's destructor may call back into the layer.
    std::unique_ptr<wavestream> stream = std::move(it->second.stream);
    handles.erase(it);
    stream.reset();
    return waveerr::ok;
}

namespace {
// A tap moves nothing itself: the tapped port pushes into it.
class tapstream final : public wavestream {};
} // namespace

waveerr wavesystem::openTap(wavehandle& tap, wavehandle source, targetid target) {
    tap = 0;
    if (target == 0 || !loopRef.isTarget(target))
        return waveerr::invalidParam;
    openhandle* src = find(source);
    if (!src || src->tapped != 0)
        return waveerr::invalidHandle;
    if (!src->stream)
        return waveerr::noDriver;
    wavehandle h = nextHandle++;
    auto port = std::make_shared<waveport>(loopRef, h, wavedir::input, src->port->format(), target);
    src->port->setTap(port);
    handles.emplace(
        h, openhandle{wavedir::input, src->deviceId, port, std::make_unique<tapstream>(), source});
    tap = h;
    return waveerr::ok;
}

waveerr wavesystem::setVolume(wavehandle handle, std::uint32_t volume) {
    openhandle* oh = find(handle);
    if (!oh || oh->dir != wavedir::output)
        return waveerr::invalidHandle;
    // The volume lives in the port, so it can be set while paused and even after the device was
    // removed.
    oh->port->setVolume(volume);
    return waveerr::ok;
}

waveerr wavesystem::getVolume(wavehandle handle, std::uint32_t& volume) const {
    const openhandle* oh = find(handle);
    // Inputs have no volume; the caller's variable is left unchanged on failure.
    if (!oh || oh->dir != wavedir::output)
        return waveerr::invalidHandle;
    volume = oh->port->volume();
    return waveerr::ok;
}

waveerr wavesystem::pendingBytes(wavehandle handle, std::uint32_t& bytes) const {
    const openhandle* oh = find(handle);
    if (!oh || oh->dir != wavedir::output)
        return waveerr::invalidHandle;
    bytes = static_cast<std::uint32_t>(oh->port->queuedBytes());
    return waveerr::ok;
}

} // namespace platform
