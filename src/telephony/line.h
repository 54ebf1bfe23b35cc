// line: one telephony line device and the call currently on it.
//
// A line opens its device, follows each call through ringing, answering,
// connection, keys, digit sending, busy and disconnection, and drives the
// call scripts (vIVR) that decide what the caller hears. Telephony events
// reach line_CallbackFunc, which does only bookkeeping and posts one of six
// messages to the line's own hidden window (an event-loop target); every
// decision is taken in the handlers of those messages, one at a time:
//
//   0x401 wmRinging      wParam ring count (0 for a call offered)
//   0x402 wmConnect      the call is connected
//   0x403 wmPress        wParam the DTMF key (detected while not dialling)
//   0x404 wmDialComplete digit generation ended (or could not start)
//   0x405 wmBusy         the call is busy
//   0x406 wmDisconnect   the call is idle, or was handed off
//
// The same window receives timer 1 (every second of a connected call) and the
// wave devices' MM_WOM_DONE / MM_WIM_DATA (the call audio, lineaudio.cpp).
//
// Scripts. `installedScript` is offered every incoming call and becomes the
// active script when a call connects; `activeScript` may be replaced during a
// call by switchScript. The line owns both: it deletes a replacement when it
// is switched out or when the call ends, and both scripts when it is
// destroyed. Install a script with installScript (the owner's operation). A
// script that has answered a call runs it even when another is installed
// before the call connects (`answeringScript`).
//
// Once a call is ending (the line has asked to drop it, or the far end has
// hung up) its keys, digit completions, play completions and seconds reach no
// script: they could only start a sound or a recording on a call that is
// gone, and a new recording would replace the message just recorded. The
// active script hears of the end through disconnect, as always.
//
// Audio (lineaudio.cpp): half duplex on the call's wave
// devices, always 8000 Hz mono 16-bit. While a call is connected the playback
// device is open; recording closes it and reopens it when it stops.
//
// Loop thread only.
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/telephony/telephony.h"
#include "platform/wave/wave.h"
#include "telephony/lineapp.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct sndsrc;
struct sndsnk;

namespace telephony {

class vIVR;

// The messages of the line's window.
inline constexpr unsigned wmRingingMsg = 0x401;
inline constexpr unsigned wmConnectMsg = 0x402;
inline constexpr unsigned wmPressMsg = 0x403;
inline constexpr unsigned wmDialCompleteMsg = 0x404;
inline constexpr unsigned wmBusyMsg = 0x405;
inline constexpr unsigned wmDisconnectMsg = 0x406;

// The line's one-second timer.
inline constexpr unsigned lineTimerId = 1;
inline constexpr unsigned lineTimerMs = 1000;

// The value of `marker` while a line is alive.
inline constexpr std::int32_t lineMarker = 10661066;

// Media modes a line opens with, and those it watches a call for.
inline constexpr std::uint32_t lineOpenMediaModes = 0xA;
inline constexpr std::uint32_t lineMonitorMediaModes = 0x1FC;

// What the last deferred request was (`pendingKind`).
enum pendingkind : std::int32_t {
    pendingNone = 0,
    pendingMakeCall = 1,
    pendingDrop = 2,
    pendingAnswer = 3,
    pendingTransfer = 4,
};

// A wave id query that failed. Not 0: that is a real device id (the first
// sound-card or call device), and a failed query must open nothing.
inline constexpr unsigned noWaveId = 0xFFFFFFFFu;

// Audio geometry of the line.
inline constexpr int outBufferCount = 16;
inline constexpr int outBufferBytes = 8192; // 4096 samples, 0.512 s
inline constexpr int outPrimedBuffers = 8;  // queued before playback starts
inline constexpr int inBufferCount = 16;
inline constexpr int inBufferBytes = 4096;       // 2048 samples, 0.256 s
inline constexpr int silentLevelDb = -16;        // a record buffer below this is silent
inline constexpr int silentBuffersToHangUp = 32; // more than this many in a row end the call
inline constexpr int silenceCutFrames = 63488;   // 31 buffers cut off at the end

// One audio buffer: a platform header and its memory (null when it could
// not be allocated; such a buffer stays out of circulation).
struct linebuffer {
    platform::waveheader hdr;
    std::unique_ptr<std::uint8_t[]> mem;
};

class line {
public:
    // Creates the hidden window. The line starts closed, with no scripts.
    explicit line(LineApp& app);
    // Ends a call in progress (its script is told, so its message is filed),
    // hangs up and closes the device, stops the timer, deletes the active
    // script when it is a replacement and the installed one, destroys the
    // window.
    ~line();
    line(const line&) = delete;
    line& operator=(const line&) = delete;

    // ---- the device and the call ----
    // Opens line device `device`, closing any device this line had open.
    bool openDevice(int device);
    // Hangs up and closes the device if one is open, releasing its LineApp use.
    void closeDevice();
    // Places an outgoing voice call to `number` (null: ","). False when no
    // device is open, a call exists, or the service refuses at once (then the
    // installed script's disconnect has been called).
    bool makeCall(const char* number);
    // Sends `digits` as DTMF on the call; 0x404 reports the end.
    void dial(const char* digits);
    // Stops recording and playback and drops the call (pendingKind 2).
    void hangUp();
    // Closes both wave devices and asks the service for a blind transfer of
    // the call to `number` (pendingKind 4); a refusal drops the call instead.
    void blindTransfer(const char* number);
    // Transfers the call by a call of our own to `number`, joined to the
    // caller once it answers (pendingKind 4): both wave devices close, and
    // the script rests (no keys, no idle time) while the transfer is under
    // way and while the joined call lasts; if the number does not answer the
    // playback device reopens and the script goes on. A provider that cannot
    // place a second call gets `number` dialled as keys instead (0x404
    // reports their end); a refusal drops the call.
    void transferByCall(const char* number);

    // Caller identification of `call` into `out` (32 bytes): "blocked",
    // "out of area", the number (at most 31 characters) or "No Caller ID".
    static void lineGetCallerID(platform::telephonyservice& service, platform::callhandle call,
                                char* out);
    // The wave device id of `call` for "wave/in" or "wave/out"; noWaveId when
    // the query fails.
    static unsigned lineGetWaveID(platform::telephonyservice& service, platform::callhandle call,
                                  const char* deviceClass);

    // ---- scripts ----
    // Makes `next` the active script of the call (see vivr.h); null hangs up.
    // Deletes the active script when it is a replacement, which may be the
    // caller itself.
    void switchScript(vIVR* next);
    // The owner's operation: deletes the installed script unless it is also
    // the active one (a call in progress keeps it until the call ends), then
    // installs `script` (owned; may be null) with its callLine set to this line.
    void installScript(vIVR* script);

    // ---- audio (lineaudio.cpp) ----
    // Plays `source` (owned) to the caller; the end is reported as the active
    // script's playcomplete, at once when nothing can be played.
    void play(sndsrc* source);
    // Stops playback at once, without playcomplete.
    void playStop();
    void openWaveOut();
    void closeWaveOut();
    // Creates the WAV file of a recording about to start (before its tone),
    // so that a store that cannot take it (read-only, no descriptor left) is
    // known before the caller speaks; the file and its descriptor are kept
    // for recordFile(path). False, with errno's text in `why`, when it
    // cannot be created. A prepared file never recorded to is removed when
    // the call ends.
    bool prepareRecording(const char* path, std::string& why);
    // Removes a prepared file that no recording took.
    void dropPreparedRecording();
    // Records the caller to a new WAV file at `path` (the one prepared for
    // it, when there is one). False when recording could not start (the
    // playback device is then open again).
    bool recordFile(const char* path);
    // Stops recording (the file is finished) and reopens playback.
    void recordStop();
    // Stops recording and closes the recording device, without reopening playback.
    void closeWaveIn();
    // Cuts the last second off the recording in progress.
    void tailWaveIn();

    // ---- window handlers (each returns 0) ----
    std::intptr_t wmRinging(std::uintptr_t rings);
    std::intptr_t wmConnect();
    std::intptr_t wmPress(std::uintptr_t key);
    std::intptr_t wmDialComplete();
    std::intptr_t wmBusy();
    std::intptr_t wmDisconnect();
    void EvTimer(unsigned id);
    std::intptr_t wmMM_WIM_DATA(std::uintptr_t handle, std::intptr_t header);
    std::intptr_t wmMM_WOM_DONE(std::uintptr_t handle, std::intptr_t header);

    // The telephony events of this line (called through line_CallbackFunc).
    void callback(std::uint32_t device, platform::linemsg msg, std::uint32_t param1,
                  std::uint32_t param2, std::uint32_t param3);

    LineApp& App;                    // the registration and the services
    platform::targetid hwnd = 0;     // the hidden window
    std::int32_t marker = 0;         // lineMarker while alive
    platform::linehandle hLine = 0;  // the open device; 0 when closed
    platform::callhandle hCall = 0;  // the current call; 0 when none
    std::uint8_t answered = 0;       // the answer request has been issued
    std::uint8_t ending = 0;         // the call is being dropped or was disconnected
    std::uint8_t noAudio = 0;        // the connected call's far end was never heard
    vIVR* installedScript = nullptr; // offered every call; owned
    vIVR* activeScript = nullptr;    // running the connected call; owned
    // The script that answered the current call when another has been
    // installed since; it becomes the active script at the connection. Owned;
    // null otherwise.
    vIVR* answeringScript = nullptr;
    std::int32_t idleSeconds = 0;    // seconds without playing or dialling
    char callerId[32] = {};          // caller identification of the call
    std::uint8_t dialing = 0;        // digits are being generated
    std::int32_t pendingRequest = 0; // id of the last deferred request (negative: error)
    std::int32_t pendingKind = pendingNone;
    std::uint8_t outgoing = 0;     // the call was placed by makeCall
    std::uint8_t transferring = 0; // a transfer is under way or the call was joined to another
    // Wrong remote-access entries in this call (counted by vIVRGetPassword;
    // reset when a call connects).
    int wrongPasswordEntries = 0;
    // The line's slot number in the log (its lines say "line N:"); -1: none.
    int logNumber = -1;
    // The loop's time when the current call connected (for "calls in progress").
    std::chrono::milliseconds connectedAt{0};

    // Audio fields.
    unsigned waveInId = noWaveId;
    platform::wavehandle hWaveIn = 0; // 0: none
    sndsnk* recordSink = nullptr;     // owned; null when not recording
    sndsnk* preparedSink = nullptr;   // owned; created by prepareRecording, not yet recording
    std::string preparedPath;         // the file of preparedSink
    linebuffer inBuffers[inBufferCount];
    std::int32_t silentBuffers = 0;
    // Recordings started on this line (by recordFile), so that a handler can
    // tell whether the one running now is the one it saw before.
    std::uint32_t recordings = 0;
    unsigned waveOutId = noWaveId;
    platform::wavehandle hWaveOut = 0; // 0: none
    sndsrc* playSource = nullptr;      // owned; null when not playing
    linebuffer outBuffers[outBufferCount];
    std::int32_t nextOutBuffer = outBufferCount;

private:
    std::intptr_t dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void post(unsigned msg, std::uintptr_t wParam = 0);
    // The end of a call as wmDisconnect handles it: timer stopped, the active
    // script's disconnect (or the installed one's for an outgoing call that
    // never connected), a replacement script deleted.
    void endCall();
    // Hangs up and closes an open device, ending a call in progress first.
    void shutDevice();
    void fillOutBuffer(linebuffer& b);
    bool queueOutBuffer(linebuffer& b);
    bool anyOutQueued() const;
    void playcompleteActive();
    // Keys and completions of the call may reach its script: there is a call,
    // and it is not ending.
    bool callGoesOn() const { return hCall != 0 && ending == 0; }
    // The answering script of a call that ended before it connected, or
    // whose answer failed, goes.
    void dropAnsweringScript();
};

// The telephony callback: checks the instance (a live line whose marker is
// set) and hands the event to it.
void line_CallbackFunc(LineApp& app, std::uint32_t device, platform::linemsg msg,
                       std::uintptr_t instance, std::uint32_t param1, std::uint32_t param2,
                       std::uint32_t param3);

} // namespace telephony
