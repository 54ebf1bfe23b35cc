// The sim provider: scriptable line devices for tests, never shown to users.
//
// A test plays the telephone network: it offers calls with caller ids, rings,
// connects, presses keys, reports busy, hangs up from the far end, decides
// what becomes of the calls the application places, of its blind transfers
// and hand-offs; it feeds the caller's audio into the call and reads what the
// line played. Everything runs on the loop (no thread): with the virtual-time
// loop a whole call is deterministic.
//
// Every call gets two call wave devices registered with the wave layer (an
// output, "what the caller hears", and an input, "what the caller says") from
// its creation until it is deallocated. They run at 8000 frames per second of
// loop time: an output buffer of n bytes returns n / blockAlign / 8 ms after
// it began to play; an input buffer is filled with the next samples of the fed
// audio (silence once it runs out) and returned when its length of time has
// passed. Samples are kept as 16-bit mono at 8000 Hz; other formats are
// refused (badFormat).
//
// The test controls act at once and the resulting events reach the
// application through the loop (run it, e.g. virtualloop::runUntilIdle()).
// Controls naming a device act on its current call (the last one not yet
// idle); they do nothing when there is none. Loop thread only.
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/telephony/provider.h"
#include "platform/wave/wave.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What becomes of a call the application places.
enum class simoutcome {
    answered,      // accepted, rings once (ringback), connects
    neverAnswered, // accepted, rings back until the far end gives up (noAnswerMs) or it is dropped
    busy,          // accepted, then busy, then disconnected (disconnectBusy)
    refused,       // makeCall refused at once (the error set with it)
    failsLater,    // accepted, then the reply fails (the error set with it); no call exists
    manual,        // accepted, proceeding; the test connects, reports busy or hangs up
};

// What becomes of a blind transfer.
enum class simtransfer {
    succeeds,   // the reply succeeds, the call goes idle
    refused,    // blindTransfer refused at once (the error set with it)
    failsLater, // the reply fails (the error set with it); the call stays
};

// One call as the sim saw it; kept after the call has ended.
struct simcall {
    callhandle handle = 0;
    unsigned device = 0;
    bool outbound = false;
    std::string destination; // outbound: the number dialled
    std::uint32_t callerIdFlags = 0;
    std::string callerIdNumber;
    std::string callerIdName;
    std::uint32_t state = 0;      // the last call state reported
    unsigned rings = 0;           // ring events sent
    bool answerRequested = false; // the application asked to answer
    bool connected = false;       // it reached the connected state at least once
    bool droppedByApp = false;    // the application dropped it
    bool noAudio = false;         // none of the caller's media arrives (callinfo::noAudio)
    bool deallocated = false;
    std::string digitsSent;               // every digit the application generated, in order
    std::vector<std::string> generations; // each generateDigits string, in order
    std::vector<std::string> transfers;   // blind transfer destinations asked for
    std::vector<std::uint32_t> handoffs;  // hand-off media modes asked for
    std::uint32_t monitoredDigitModes = 0;
    std::uint32_t monitoredMediaModes = 0;

    // The line's audio.
    std::vector<std::int16_t> heard; // every sample the application played, in order
    // Where each stretch of playing began: an index into `heard` and the loop
    // time in ms, one entry each time the output started moving after having
    // been idle (nothing queued, paused, reset or newly opened).
    struct stretch {
        std::size_t firstSample;
        std::int64_t atMs;
    };
    std::vector<stretch> stretches;
    std::size_t samplesRecorded = 0; // samples the application took from the input
    unsigned waveOutId = 0, waveInId = 0;
};

class simprovider final : public provider {
public:
    // Call wave devices are registered with `wave`; `loop` paces them and
    // runs the sim's timers. Both must outlive the provider.
    simprovider(eventloop& loop, wavesystem& wave);
    ~simprovider() override;

    // ---- devices (take effect at the next initialize of an application) ----
    // n devices named "Sim line 0", "Sim line 1", ..., supporting every media
    // mode. The default is one device.
    void setDeviceCount(unsigned n);
    void setDeviceName(unsigned device, std::string name);
    // The device refuses `mediaModes` (bits): an open asking for one of them
    // fails with errInvalMediaMode.
    void refuseMediaModes(unsigned device, std::uint32_t mediaModes);
    bool isOpen(unsigned device) const;

    // ---- incoming calls ----
    // Offers a new call (callOffering). Returns its handle, 0 when the device
    // is not open or already has a call.
    callhandle offerCall(unsigned device, std::uint32_t callerIdFlags,
                         std::string callerIdNumber = {}, std::string callerIdName = {});
    // A ring event with the next count (1, 2, ...), or with `count`.
    void ring(unsigned device);
    void ring(unsigned device, unsigned count);
    // Whether an answer request connects the call at once (default true). When
    // off, the answer waits for connect().
    void setAutoConnect(bool on);
    // Connects the call (an answer in waiting, or an outbound call): the
    // pending request succeeds and callConnected follows.
    void connect(unsigned device);
    // Fails the answer in waiting (its reply carries an error); the call
    // stays offered and may be answered again.
    void failAnswer(unsigned device);

    // ---- during a call ----
    // The caller presses keys (reported even while digits are generated).
    void pressKeys(unsigned device, std::string_view keys);
    // None of the current call's media reaches the line (callinfo::noAudio
    // once it is connected).
    void loseAudio(unsigned device);
    // The call reaches the busy state (the extension called is busy). A
    // call that was connected goes on carrying the caller: digits can still
    // be sent on it, and its audio runs.
    void busy(unsigned device);
    // The far end hangs up: callDisconnected (disconnectNormal). The call
    // goes idle when the application drops it.
    void hangUpFarEnd(unsigned device, std::uint32_t detail = disconnectNormal);
    // The call's media mode is detected as `mediaMode`.
    void detectMedia(unsigned device, std::uint32_t mediaMode);
    // What handoff answers on this device (default errTargetNotFound). The
    // service drops the call after errTargetNotFound; after 0 ("another
    // program took it") the call goes on until the test ends it.
    void setHandoffResult(unsigned device, telresult result);

    // ---- outgoing calls and transfers ----
    void setOutgoingOutcome(unsigned device, simoutcome outcome,
                            telresult error = errOperationFailed);
    // How long an unanswered outgoing call rings back before the far end
    // gives up (callDisconnected, disconnectNoAnswer). 0: it rings until it is
    // dropped or the test acts. Default 30000 ms.
    void setNoAnswerMs(unsigned ms);
    void setTransferOutcome(unsigned device, simtransfer outcome,
                            telresult error = errOperationFailed);

    // ---- digit generation ----
    // Time per digit (default 200 ms: 100 ms tone, 100 ms gap); ',' takes
    // 2000 ms. With manual on, generation ends only at finishDigits().
    void setDigitMs(unsigned ms);
    void setManualDigits(bool on);
    void finishDigits(unsigned device);
    bool isGenerating(unsigned device) const;

    // ---- audio ----
    // Appends what the caller says (8000 Hz mono 16-bit samples).
    void feedAudio(unsigned device, std::span<const std::int16_t> samples);
    // Appends a WAV file's samples (PCM 8000 Hz mono 16-bit). False when the
    // file cannot be read or has another format.
    bool feedWav(unsigned device, const std::string& path);
    // Samples fed and not yet taken by the application.
    std::size_t audioPending(unsigned device) const;
    // Writes the samples of `heard` to a WAV file (8000 Hz mono 16-bit), for
    // looking at a failing test. False on a write error.
    static bool writeWav(const std::string& path, std::span<const std::int16_t> samples);

    // ---- what happened ----
    // Every call in the order created (kept after it ended; a reference to
    // one stays valid for the provider's lifetime).
    const std::deque<simcall>& calls() const;
    const simcall* call(callhandle handle) const;
    // The device's current call (not yet idle), or null.
    const simcall* currentCall(unsigned device) const;
    // The device's last call (current or ended), or null.
    const simcall* lastCall(unsigned device) const;

    // ---- provider ----
    std::string name() const override;
    bool start(providersink& sink) override;
    void stop() override;
    std::uint32_t deviceCount() const override;
    telresult deviceCaps(std::uint32_t localDevice, linedevcaps& caps) const override;
    telresult openDevice(std::uint32_t localDevice) override;
    void closeDevice(std::uint32_t localDevice) override;
    telresult answer(callhandle call, std::uint32_t requestId) override;
    telresult drop(callhandle call, std::uint32_t requestId) override;
    telresult makeCall(std::uint32_t localDevice, callhandle call, std::uint32_t requestId,
                       const std::string& destination, const callparams& params) override;
    telresult blindTransfer(callhandle call, std::uint32_t requestId,
                            const std::string& destination) override;
    void deallocateCall(callhandle call) override;
    telresult generateDigits(callhandle call, const std::string& digits,
                             std::uint32_t durationMs) override;
    void stopDigits(callhandle call) override;
    void monitorDigits(callhandle call, std::uint32_t digitModes) override;
    void monitorMedia(callhandle call, std::uint32_t mediaModes) override;
    telresult handoff(callhandle call, const std::string& fileName,
                      std::uint32_t mediaMode) override;
    telresult callInfo(callhandle call, callinfo& info) const override;
    telresult waveId(callhandle call, const std::string& deviceClass,
                     std::uint32_t& id) const override;

private:
    struct state;
    std::unique_ptr<state> s;
};

} // namespace platform
