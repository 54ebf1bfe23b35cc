// screen: the owner hears a caller on the computer's sound output while the
// caller leaves a message ("Listen").
//
// One line is heard at a time. Listening taps the line's recording handle
// (platform::wavesystem::openTap): the tap gets a copy of exactly the bytes
// the recording buffers take, in the call device's 20 ms steps, so the owner
// hears the caller about 20 ms after the recorder does instead of a whole
// 256 ms record buffer later, and the recording is the same bytes with or
// without a listener. With screenprompts on, the line's playback (its
// prompts) is tapped the same way while it plays.
//
// The sound output is the [settings] soundoutdevice, read when listening
// starts, opened in the line format (8000 Hz mono 16-bit). A failure of the
// sound output (it cannot be opened, refuses a buffer, or stops taking
// audio) ends listening with a message through `onEnded`; it never reaches
// the line, its recording or the call: the tap is the only contact, and a
// tap that nobody reads just drops its copy.
//
// The other settings are read at the point of use too: screenprompts (hear
// the greeting's later prompts as well) and screen (each message that starts
// recording is heard at once, the newest taking the place of an older one).
//
// "Pick up" takes the call: the recording stops and the part so far is filed
// as a message marked "TAKEN" (vIVRMain::take), the call's script goes quiet
// (keys, timeouts and prompts do nothing), and the call's audio runs both
// ways in 20 ms chunks: the call's input to the sound output and the sound
// input ([settings] soundindevice) to the call's output, until either side
// hangs up (hangUp() for the owner). A sound device that fails while talking
// ends the talk with a message and hangs the call up: the caller would
// otherwise wait in silence.
//
// Echo: the caller's voice played on the speaker reaches the microphone.
// With [settings] echocancel on (the default) an echocanceller takes it out
// of every microphone chunk, given each chunk queued on the speaker; a
// canceller that cannot be made is logged and the talk goes on without it.
// Owners who choose the sound server's echo-cancel module as their devices
// turn it off (README).
//
// The line tells the screen of every change of its audio through
// LineApp::onAudioChange (hook it with attach()).
//
// Loop thread only.
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/wave/wave.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace telephony {

class LineApp;
class echocanceller;
class line;

// A line records a message now: a call is on it and its recording runs.
bool recordsMessage(const line& ln);

class screen {
public:
    // `app` must outlive the screen.
    explicit screen(LineApp& app);
    // Stops listening; detaches from the LineApp when attached.
    ~screen();
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;

    // Makes the LineApp report every line's audio changes here.
    void attach();

    // Listens to `ln`. False, with `why` the reason for the user, when the
    // line records no message or the sound output cannot be opened.
    bool listen(line& ln, std::string& why);
    // Stops listening (the owner's choice: no onEnded).
    void stop();
    // The line heard now, or null.
    line* listened() const { return heard; }

    // Takes the call on `ln` (see above). False, with `why` for the user,
    // when it records no message or a sound device cannot be opened (then
    // nothing changed: the message goes on being recorded).
    bool pickUp(line& ln, std::string& why);
    // Hangs the taken call up.
    void hangUp();
    // The line whose call was taken, or null.
    line* talkingOn() const { return talking; }

    // The hook of LineApp::onAudioChange.
    void audioChanged(line& ln);

    // Listening ended without the owner asking: the text says why.
    std::function<void(const std::string&)> onEnded;
    // What is heard changed, or a line's call or recording did (a window's
    // rows show them).
    std::function<void()> onChanged;

    // One 20 ms chunk of the line format, the unit of the tap and the output.
    static constexpr std::uint32_t chunkBytes = 320;
    // Tap buffers queued on each tapped handle.
    static constexpr int tapBuffers = 16;
    // Output buffers: chunks out at once (queued, or taken by the device and
    // not yet heard).
    static constexpr int outBuffers = 48;
    // Silence queued before the first chunk and again after the output ran
    // dry: the cushion against the loop's delivery jitter.
    static constexpr int primeChunks = 1;
    // At most this many chunks wait for the device to take them; a later
    // chunk is dropped, so that the owner never falls far behind.
    static constexpr int aheadMax = 6;
    // Half a second of chunks: when more than the cushion waited all that
    // time, the excess is skipped.
    static constexpr int settleChunks = 25;
    // The first window once the output plays: 100 ms.
    static constexpr int firstSettleChunks = 5;
    // The echo canceller's speaker: two chunks of silence at the open, and a
    // chunk dropped only when this many are out.
    static constexpr int echoPrimeChunks = 2;
    static constexpr int echoQueuedMax = 32;
    // This many chunks dropped in a row (4 s) mean the output stopped playing.
    static constexpr int stalledChunks = 200;

private:
    struct chunk {
        platform::waveheader hdr;
        std::uint8_t mem[chunkBytes] = {};
    };
    struct tap {
        platform::wavehandle handle = 0;
        platform::wavehandle source = 0;
        std::unique_ptr<chunk[]> bufs;
    };
    // Chunks from inputs queued on one output.
    struct pipe {
        platform::wavehandle out = 0;
        std::unique_ptr<chunk[]> bufs;
        int queued = 0;       // out now (queued, or taken and not yet heard)
        int dropped = 0;      // chunks dropped in a row
        int least = 0;        // the fewest waiting at a feed in this window
        int fed = 0;          // feeds in this window
        int skip = 0;         // chunks still to skip
        bool playing = false; // a chunk was heard
        bool forEcho = false; // the echo canceller's speaker: only echoQueuedMax
    };

    std::intptr_t dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    // What heard, talking and the screen switch make of a change on `ln`.
    void follow(line& ln);
    // Taps what `heard` does now: its recording, or its playback with prompts.
    void retap();
    // `h` opened: its tapBuffers chunks queued, and started.
    void queueChunks(tap& t, platform::wavehandle h);
    void openTapOn(tap& t, platform::wavehandle source);
    void closeTap(tap& t);
    // `forEcho`: the speaker of a call with the echo canceller (see pickUp).
    bool openPipe(pipe& p, int device, std::string& why, bool forEcho = false);
    void closePipe(pipe& p);
    // An input handle (the call's or the sound card's) of 16 queued chunks.
    bool openChunkInput(tap& t, int device);
    void chunkIn(platform::wavehandle handle, platform::waveheader* hdr);
    // Queues a chunk on `p`; false when the output failed (`why` says how).
    bool feed(pipe& p, const platform::waveheader& hdr, std::string& why);
    // Queues `n` bytes of `data` (null: silence) on `p`; false as feed.
    bool put(pipe& p, const std::uint8_t* data, std::uint32_t n, std::string& why);
    void chunkOut(pipe& p, platform::waveheader* hdr);
    // The talk ends: every handle closed; `hangUpCall` drops the call too.
    void endTalk(const std::string& reason, bool hangUpCall);
    // Ends listening because of `reason`, telling onEnded.
    void end(const std::string& reason);

    LineApp& app;
    platform::targetid target = 0;
    line* heard = nullptr;
    bool withPrompts = false; // screenprompts, as it was when listening started
    tap recTap, playTap;
    pipe speaker;
    line* talking = nullptr;
    tap callIn, micIn; // while talking: the caller, and the sound card's input
    pipe callOut;      // while talking: to the caller
    // While talking, unless echocancel is off or it could not be made.
    std::unique_ptr<echocanceller> echo;
    bool attached = false;
};

} // namespace telephony
