// The "sip" telephony provider: real telephone lines over SIP and RTP.
//
// Each line device is a SIP endpoint configured in telephony.ini (see
// sipconfig.h); with no file there is one, the local endpoint
// sip:kepora@127.0.0.1:5062. An endpoint with a registrar registers (digest
// authentication, renewed before it expires); one whose registration fails
// says so in its name ("... (not registered)") and in the log.
//
// Calls: an incoming INVITE is answered 180 Ringing and offered to the line
// that owns the device, with ring events (1 at once, then one every
// `ringseconds`); answering speaks G.711 (µ-law, A-law) with telephone-event.
// Keys arrive as RFC 4733 events, SIP INFO (application/dtmf-relay and
// application/dtmf) or, from a peer that offered no telephone-event, as
// in-band tones; keys are sent as RFC 4733 events, or as tones to a peer
// without them. Calls we place go to a SIP address or to a number at the
// device's `dialdomain` (or its registrar's domain). Blind transfer sends
// REFER and succeeds on 202 and a NOTIFY with a 2xx status. A transfer by a
// call of our own places a second call from the same device (the caller's
// call waits, hearing a ringing tone) and, once it answers, relays the two calls'
// audio to each other in the media tick until either hangs up; the device
// stays busy with the caller's call meanwhile. A fax caller's
// calling tone is reported as media mode G3 fax. A connected call with no RTP
// for 30 s is ended.
//
// Audio: while a call is answered or placed, two call wave devices (input
// and output) are registered with the wave layer (their ids through
// waveId()); they take 8000 Hz mono 16-bit PCM, send what is queued in 20 ms
// packets (silence while nothing is), and fill input buffers from a playout
// buffer ordered by RTP timestamp (lost packets become silence).
//
// Live changes: reload() reads the devices again and applies what changed
// while calls go on. A new device (a section after the last) is started at
// once; the ids of the others stay. A changed one registers again with its
// new settings (a new address or transport: bound again, once its call has
// ended). A removed one stops listening and is shown "(not available)"; its
// number stays taken. New values that cannot be used are logged and the
// device keeps its old ones.
//
// Threads: the SIP stack runs on a thread of its own; the provider methods
// (loop thread) hand their work to it through a queue and return at once.
// Reports reach the service's sink from the stack thread. No type of the
// SIP library appears here.
#pragma once

#include "platform/telephony/provider.h"
#include "platform/telephony/sip/sipconfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class wavesystem;
}

namespace platform::sip {

struct provideroptions {
    // Where the devices come from (a bare name is in the configuration
    // directory). Ignored when `devices` is not empty.
    std::string configFile = std::string(configFileName);
    // Devices given directly (tests, tools); empty: read configFile.
    std::vector<sipdevice> devices;
    // The UDP ports RTP may use (each call takes one, even numbers).
    std::uint16_t rtpPortMin = 16384;
    std::uint16_t rtpPortMax = 32766;
    // How far behind the newest received audio the call's input runs.
    unsigned playoutDelayMs = 60;
    // A connected call that receives no RTP for this long is ended.
    unsigned rtpTimeoutSeconds = 30;
    // A TCP connection a peer opened that brings nothing for this long is
    // closed (unless it carries a call or comes from the registrar or proxy).
    unsigned tcpIdleSeconds = 60;
    // RTP through the kernel's io_uring, all calls' packets of a tick in one
    // system call; false (or a kernel that refuses it): a call per packet.
    bool batchedIo = true;
    // Every SIP message in and out on stderr (Authorization headers are left
    // out). For finding faults with a peer.
    bool traceSip = false;
};

// What a device is doing, for the owner and the log.
struct devicestatus {
    enum class reg { none, registering, registered, failed };
    bool listening = false; // its address could be bound
    std::string address;    // host:port it listens on (or tried to)
    std::string problem;    // why it does not listen, or why registration failed
    reg registration = reg::none;
};

class sipprovider final : public provider {
public:
    // `waves` receives the call wave devices; it must outlive the provider.
    explicit sipprovider(wavesystem& waves, provideroptions options = {});
    ~sipprovider() override;
    sipprovider(const sipprovider&) = delete;
    sipprovider& operator=(const sipprovider&) = delete;

    std::string name() const override { return "sip"; }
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
    telresult transferByCall(callhandle call, std::uint32_t requestId,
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
    // Answers SUBSCRIBEs for "message-summary" on every device (RFC 3842)
    // and sends NOTIFY on each change (sipmwi.h).
    void messageSummary(const std::vector<mailboxsummary>& boxes) override;
    telresult waveId(callhandle call, const std::string& deviceClass,
                     std::uint32_t& id) const override;

    // Reads the devices again (configFile, as at start) and applies the
    // changes; returns once new and changed devices are bound (a bind is
    // quick, registration goes on afterwards). Devices given in the options
    // are not read again: reload(devices) is for them. Nothing before
    // start().
    void reload();
    void reload(std::vector<sipdevice> devices);

    // The settings of a device as last loaded (the configuration dialog
    // shows them). Null for an unknown device.
    const sipdevice* deviceSettings(std::uint32_t localDevice) const;
    // What a device is doing now.
    devicestatus deviceStatus(std::uint32_t localDevice) const;

    // Counters of a call's received audio (for measurements): samples that
    // came in RTP packets, were handed to the call's input, were dropped
    // (late, duplicate) or were filled with silence. False for an unknown call.
    struct audiocounters {
        std::uint64_t packets = 0, received = 0, delivered = 0, dropped = 0, concealed = 0;
        std::uint64_t sentPackets = 0;
    };
    bool audioCounters(callhandle call, audiocounters& out) const;

    struct state; // the implementation (shared with the stack thread)

private:
    std::unique_ptr<state> s;
};

} // namespace platform::sip
