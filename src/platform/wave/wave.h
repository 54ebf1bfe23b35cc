// The wave devices: sound output and input in buffers, with completion
// reported as messages on the loop thread.
//
// A user opens a device id for a PCM format, naming the target that receives
// completions; prepares buffer headers (its own memory), queues them, and is
// told through the loop when each is done: MM_WOM_DONE for a buffer played,
// MM_WIM_DATA for a buffer filled. wParam is the device handle, lParam the
// header's address (reinterpret_cast<waveheader*>(lParam)). The done bit
// (whdrDone) of the header is set before the message is posted, so a caller
// that cleared a header's flags (after reset) recognises a late message by its
// clear done bit. Messages for a handle that has been closed are dropped.
//
// Device ids: output and input each have one id space, as the settings pages
// list them: the sound card's devices (or the file backend's), numbered from
// 0 at construction, followed by the call devices that a telephony provider
// registers for the audio of a call (registerDevice). With the sound card, id
// 0 is the system's default device; −1 (waveDefaultDevice) always means the
// system's default device and never a call device.
//
// Thread: everything here is for the loop thread. Backends (the audio
// callback, an RTP thread) talk to an open handle only through its waveport
// (waveport.h), which is thread-safe.
//
// The layer owns the buffer bookkeeping (flags, done bit, completion posts),
// so every backend gives the same completion semantics; a backend only moves
// bytes in and out of the port at its own pace (wavedevice.h).
#pragma once

#include "platform/eventloop/eventloop.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Completion messages (wParam = wavehandle, lParam = waveheader*).
inline constexpr unsigned MM_WOM_DONE = 0x3BD;
inline constexpr unsigned MM_WIM_DATA = 0x3C0;

// Header flags. The device sets whdrDone when it returns a buffer; prepare
// sets whdrPrepared, queueing sets whdrInQueue (and clears whdrDone).
inline constexpr std::uint32_t whdrDone = 0x01;
inline constexpr std::uint32_t whdrPrepared = 0x02;
inline constexpr std::uint32_t whdrInQueue = 0x10;

// The system's default device.
inline constexpr int waveDefaultDevice = -1;

// Results of the wave operations (values of the multimedia error codes).
enum class waveerr : unsigned {
    ok = 0,
    error = 1,         // the backend failed
    badDeviceId = 2,   // no such device
    allocated = 4,     // the device is busy
    invalidHandle = 5, // not an open handle (or wrong direction)
    noDriver = 6,      // the device was removed while open
    noMemory = 7,      // out of memory
    invalidParam = 11, // a header without memory, or one queued twice
    badFormat = 32,    // the format is not PCM 8/16-bit, 1/2 channels, or the device refuses it
    stillPlaying = 33, // the header is still queued
    unprepared = 34,   // the header is not prepared
};

// Short text for logs and messages, e.g. "bad device id".
const char* waveErrorText(waveerr e);

enum class wavedir { output, input };

// How much a device buffers of its own for an open handle. `playout` (the
// default): what the device suggests for smooth playback of audio queued
// ahead (a player's greeting, a recorder's buffers). `live`: as little as it
// offers, for audio heard as it happens (listening in, talking), where the
// caller keeps a small cushion of its own in the queue.
enum class wavelatency { playout, live };

// A PCM format block.
struct waveformat {
    std::uint16_t formatTag = 1; // 1 = PCM
    std::uint16_t channels = 1;
    std::uint32_t rateHz = 8000;
    std::uint32_t avgBytesPerSec = 16000; // blockAlign * rateHz
    std::uint16_t blockAlign = 2;         // bytes per frame
    std::uint16_t bitsPerSample = 16;

    // PCM with the derived fields filled in.
    static waveformat pcm(unsigned channels, unsigned rateHz, unsigned bitsPerSample);
    // PCM, 1 or 2 channels, 8 (unsigned) or 16 (signed) bits, 1..384000 Hz,
    // with consistent derived fields.
    bool isSupportedPcm() const;
    bool operator==(const waveformat&) const = default;
};

// A buffer header. The memory belongs to the caller and must stay valid while
// the header is queued. `flags` is atomic because the device sets the done
// bit from its own thread; the caller may read and clear it freely while the
// header is not queued (unprepare clears the flags).
struct waveheader {
    std::uint8_t* data = nullptr;    // buffer memory
    std::uint32_t length = 0;        // bytes in the buffer (output: to play)
    std::uint32_t bytesRecorded = 0; // input: bytes filled when returned
    std::uintptr_t user = 0;         // free for the caller
    std::atomic<std::uint32_t> flags{0};
};

// An open device; 0 is never a handle. Handles are not reused.
using wavehandle = std::uintptr_t;

class wavedevice;
class waveport;
class wavestream;

// Which devices stand for the sound card.
struct waveconfig {
    enum class kind {
        none,      // no sound-card devices (call devices only)
        soundcard, // PortAudio over ALSA (PulseAudio/PipeWire through ALSA's plugins)
        file,      // output into a WAV file, input from a WAV file, in real (loop) time
    };
    kind backend = kind::none;
    std::string outFile; // file backend: output device 0 plays into this WAV file
    std::string inFile;  // file backend: input device 0 records from this WAV file

    // From the environment: KEPORA_WAVE = "soundcard" | "file" | "none"
    // (unset: `fallback`, or "file" when KEPORA_WAVE_OUT or KEPORA_WAVE_IN is
    // set), KEPORA_WAVE_OUT, KEPORA_WAVE_IN the file backend's paths.
    static waveconfig fromEnvironment(kind fallback = kind::soundcard);
    // From a backend name as a setting holds it ("soundcard", "file", "none";
    // case-insensitive); false for an unknown name (config unchanged).
    static bool parseKind(const std::string& name, kind& out);
};

class wavesystem {
public:
    // `loop` must outlive the wave system.
    // No sound-card devices; call devices only (tests of telephony).
    explicit wavesystem(eventloop& loop);
    // The sound card's devices as `config` says, enumerated once: the file
    // backend's here, the sound card's at the first use of any device (a
    // count, a name, an open, a call device's registration) or at
    // loadSoundCard, so that a window starts without the sound libraries
    // (PortAudio, ALSA's plugins and what they bring) until it needs them.
    wavesystem(eventloop& loop, const waveconfig& config);
    // Closes every open handle (their queued buffers are returned, no
    // messages follow).
    ~wavesystem();
    wavesystem(const wavesystem&) = delete;
    wavesystem& operator=(const wavesystem&) = delete;

    eventloop& loop() const { return loopRef; }

    // Number of ids in use (the highest id + 1; an unregistered call device
    // leaves a hole whose name is empty and which cannot be opened).
    unsigned deviceCount(wavedir dir) const;
    // The device's name; empty for an id that names no device.
    std::string deviceName(wavedir dir, unsigned id) const;
    // The sound card's devices (ids 0 .. count - 1), without the call devices.
    unsigned soundCardCount(wavedir dir) const;
    // Enumerates the sound card's devices now if that is still to be done
    // (the first use would do it otherwise).
    void loadSoundCard() const;

    // Registers a device (a call device of a telephony provider) and returns
    // its id: the lowest free id after the sound card's devices.
    unsigned registerDevice(wavedir dir, std::string name, std::shared_ptr<wavedevice> device);
    // Removes a device. Its open handles stay open but dead: their queued
    // buffers are returned (done, messages posted), further queueing and
    // starting fail with noDriver, reset and close succeed.
    void unregisterDevice(wavedir dir, unsigned id);

    // Opens `device` (an id, or waveDefaultDevice) for `format`; completions
    // go to `target`. An output starts playing (not paused); an input starts
    // stopped, until start().
    waveerr openOutput(wavehandle& handle, int device, const waveformat& format, targetid target,
                       wavelatency latency = wavelatency::playout);
    waveerr openInput(wavehandle& handle, int device, const waveformat& format, targetid target,
                      wavelatency latency = wavelatency::playout);

    // Marks a header prepared (needs memory unless length is 0).
    waveerr prepare(wavehandle handle, waveheader& hdr);
    // Clears the prepared bit; stillPlaying while the header is queued.
    waveerr unprepare(wavehandle handle, waveheader& hdr);
    // Queues a prepared header: to play (output, waveOutWrite) or to fill
    // (input, waveInAddBuffer). Output plays whole frames (a trailing partial
    // frame is skipped).
    waveerr queue(wavehandle handle, waveheader& hdr);

    // Output: hold playback (queued buffers wait), and go on.
    waveerr pause(wavehandle handle);
    waveerr restart(wavehandle handle);
    // Input: begin filling buffers (input data before start is dropped).
    waveerr start(wavehandle handle);
    // Returns every queued buffer at once with its done bit set (input: with
    // what it holds in bytesRecorded); their messages arrive afterwards. An
    // input stops; an output keeps its pause state.
    waveerr reset(wavehandle handle);
    // Closes the handle. Buffers still queued are returned first (done bit
    // set, no messages), so the memory is free for the caller at once.
    waveerr close(wavehandle handle);

    // Opens a tap on the open handle `source` (output or input): an input
    // handle in the source's format whose queued buffers receive a copy of
    // the audio the source moves, in the backend's own steps (output: what
    // was played, input: what its buffers took), with MM_WIM_DATA to
    // `target` as for any input; it starts stopped, until start(). The
    // source's own buffers, timing and data are untouched. Closing the
    // source leaves the tap open and silent; closing the tap detaches it.
    waveerr openTap(wavehandle& tap, wavehandle source, targetid target);

    // Output volume: low word left, high word right, 0xFFFF = full (no change
    // to the samples). Mono uses the left word.
    waveerr setVolume(wavehandle handle, std::uint32_t volume);
    waveerr getVolume(wavehandle handle, std::uint32_t& volume) const;
    // Output: the bytes queued that the device has not taken yet (what it
    // took and has still to play is not counted: its own latency).
    waveerr pendingBytes(wavehandle handle, std::uint32_t& bytes) const;

private:
    struct devslot {
        std::string name;
        std::shared_ptr<wavedevice> device; // null: a free slot
    };
    struct openhandle {
        wavedir dir;
        unsigned deviceId;
        std::shared_ptr<waveport> port;
        std::unique_ptr<wavestream> stream; // null once the device is gone
        wavehandle tapped = 0;              // a tap: the handle it copies (0: none)
    };

    waveerr open(wavedir dir, wavehandle& handle, int device, const waveformat& format,
                 targetid target, wavelatency latency);
    openhandle* find(wavehandle handle);
    const openhandle* find(wavehandle handle) const;
    // Runs or stops a handle of direction `dir` (pause, restart, start).
    waveerr setRunning(wavehandle handle, wavedir dir, bool running);
    // Every use of the device lists goes through these: they enumerate the
    // sound card first when that is still to be done.
    std::vector<devslot>& slots(wavedir dir) {
        loadSoundCard();
        return dir == wavedir::output ? outs : ins;
    }
    const std::vector<devslot>& slots(wavedir dir) const {
        loadSoundCard();
        return dir == wavedir::output ? outs : ins;
    }
    void addSoundDevices(const waveconfig& config) const;

    eventloop& loopRef;
    // The sound card's enumeration waiting for the first use. Enumerating
    // adds devices but changes nothing a caller has seen (no id was handed
    // out before), so the const accessors may do it.
    mutable bool soundCardPending = false;
    mutable std::vector<devslot> outs, ins;
    mutable unsigned soundOuts = 0, soundIns = 0; // ids below these are the sound card's
    mutable int defaultOut = -1, defaultIn = -1;  // the sound card's default ids (−1: none)
    std::map<wavehandle, openhandle> handles;
    wavehandle nextHandle = 1;
};

} // namespace platform
