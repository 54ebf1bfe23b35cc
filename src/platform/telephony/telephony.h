// The telephony service: line devices and the calls on them.
//
// An application registers with initialize() and gets an application handle
// and a callback. It opens line devices (by device id, 0 .. count - 1 over all
// providers), is offered incoming calls, answers, drops, places calls, sends
// and detects DTMF, watches the media mode of a call, hands calls off, makes
// blind transfers, reads call information and the wave device ids of a call.
//
// Conventions:
// - Results are telresult (signed 32-bit): 0 is success, a negative value an
//   error (the err* constants). Asynchronous requests (answer, drop,
//   makeCall, blindTransfer) return a positive request id when accepted;
//   their outcome arrives later as one linemsg::reply with that id, never
//   from inside the request itself.
// - Every callback runs on the loop thread, from the event loop, never from
//   inside a call into this service. Events keep the order in which the
//   providers reported them.
// - After close() of a line no event of that line, of its calls or of its
//   requests reaches the callback any more; after shutdown() of an
//   application nothing reaches its callback.
// - Everything here is for the loop thread only.
//
// Device lines come from providers (provider.h), added once at the
// composition root. Which provider serves which device id is decided at each
// initialize(): the devices of the first provider, then of the second, ...
#pragma once

#include "platform/eventloop/eventloop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class provider;

// ---- results ---------------------------------------------------------------

using telresult = std::int32_t;

constexpr telresult telerror(std::uint32_t code) {
    return static_cast<telresult>(code);
}

inline constexpr telresult telOk = 0;
inline constexpr telresult errAllocated = telerror(0x80000001u);   // device already in use
inline constexpr telresult errBadDeviceId = telerror(0x80000002u); // no such device id
inline constexpr telresult errIncompatibleApiVersion = telerror(0x8000000Cu);
inline constexpr telresult errInvalAppHandle = telerror(0x80000015u);
inline constexpr telresult errInvalCallHandle = telerror(0x80000018u);
inline constexpr telresult errInvalCallState = telerror(0x8000001Cu); // not in a state for it
inline constexpr telresult errInvalDeviceClass = telerror(0x80000024u);
inline constexpr telresult errInvalDigits = telerror(0x80000025u); // empty or unknown digit
inline constexpr telresult errInvalDigitMode = telerror(0x80000026u);
inline constexpr telresult errInvalLineHandle = telerror(0x8000002Bu);
inline constexpr telresult errInvalMediaMode = telerror(0x8000002Fu); // device lacks a media mode
inline constexpr telresult errInvalParam = telerror(0x80000032u);
inline constexpr telresult errInvalPrivilege = telerror(0x80000034u);
inline constexpr telresult errNotOwner = telerror(0x80000046u);
inline constexpr telresult errOperationFailed = telerror(0x80000048u);
inline constexpr telresult errOperationUnavail = telerror(0x80000049u); // not supported here
inline constexpr telresult errResourceUnavail = telerror(0x8000004Bu);
inline constexpr telresult errTargetNotFound = telerror(0x8000004Du); // hand-off: nobody takes it
inline constexpr telresult errTargetSelf = telerror(0x8000004Eu);     // hand-off: the target is us
inline constexpr telresult errUninitialized = telerror(0x80000050u);  // no providers / not started

// ---- handles -----------------------------------------------------------------

using lineapphandle = std::uint32_t; // an application's registration; 0 none
using linehandle = std::uint32_t;    // an open line device; 0 none
using callhandle = std::uint32_t;    // a call; 0 none

// ---- constants ---------------------------------------------------------------

// The one API version there is: 1.4.
inline constexpr std::uint32_t telApiVersion = 0x00010004;

// Call privileges (open(), and param3 of linemsg::callState).
inline constexpr std::uint32_t privilegeNone = 0x1;
inline constexpr std::uint32_t privilegeMonitor = 0x2;
inline constexpr std::uint32_t privilegeOwner = 0x4;

// Media modes (bits).
inline constexpr std::uint32_t mediaUnknown = 0x2;
inline constexpr std::uint32_t mediaInteractiveVoice = 0x4;
inline constexpr std::uint32_t mediaAutomatedVoice = 0x8;
inline constexpr std::uint32_t mediaDataModem = 0x10;
inline constexpr std::uint32_t mediaG3Fax = 0x20;
inline constexpr std::uint32_t mediaTdd = 0x40;
inline constexpr std::uint32_t mediaG4Fax = 0x80;
inline constexpr std::uint32_t mediaDigitalData = 0x100;

// Call states (param1 of linemsg::callState, low 24 bits).
inline constexpr std::uint32_t callIdle = 0x1;
inline constexpr std::uint32_t callOffering = 0x2;
inline constexpr std::uint32_t callAccepted = 0x4;
inline constexpr std::uint32_t callDialtone = 0x8;
inline constexpr std::uint32_t callDialing = 0x10;
inline constexpr std::uint32_t callRingback = 0x20;
inline constexpr std::uint32_t callBusy = 0x40;
inline constexpr std::uint32_t callSpecialInfo = 0x80;
inline constexpr std::uint32_t callConnected = 0x100;
inline constexpr std::uint32_t callProceeding = 0x200;
inline constexpr std::uint32_t callOnHold = 0x400;
inline constexpr std::uint32_t callDisconnected = 0x4000;
inline constexpr std::uint32_t callUnknown = 0x8000;

// Details of the disconnected state (param2 of linemsg::callState).
inline constexpr std::uint32_t disconnectNormal = 0x1; // the far end hung up
inline constexpr std::uint32_t disconnectUnknown = 0x2;
inline constexpr std::uint32_t disconnectReject = 0x4; // the far end refused
inline constexpr std::uint32_t disconnectBusy = 0x10;
inline constexpr std::uint32_t disconnectNoAnswer = 0x20;
inline constexpr std::uint32_t disconnectUnreachable = 0x800;

// Line device states (setStatusMessages(), param1 of linemsg::lineDevState).
inline constexpr std::uint32_t lineDevRinging = 0x2;

// Digit modes.
inline constexpr std::uint32_t digitPulse = 0x1;
inline constexpr std::uint32_t digitDtmf = 0x2;

// End of digit generation (param1 of linemsg::generate).
inline constexpr std::uint32_t generateDone = 0x1;
inline constexpr std::uint32_t generateCancelled = 0x2;

// Caller-id flags (callinfo::callerIdFlags).
inline constexpr std::uint32_t callerIdBlocked = 0x1;
inline constexpr std::uint32_t callerIdOutOfArea = 0x2;
inline constexpr std::uint32_t callerIdHasName = 0x4;
inline constexpr std::uint32_t callerIdAddress = 0x8;
inline constexpr std::uint32_t callerIdPartial = 0x10;
inline constexpr std::uint32_t callerIdUnknown = 0x20;
inline constexpr std::uint32_t callerIdUnavail = 0x40;

// Call parameters (callparams).
inline constexpr std::uint32_t bearerVoice = 0x1;
inline constexpr std::uint32_t callParamIdle = 0x2; // place the call on an idle address
inline constexpr std::uint32_t addressModeAddressId = 0x1;

// Device classes of getId().
inline constexpr const char* deviceClassWaveIn = "wave/in";
inline constexpr const char* deviceClassWaveOut = "wave/out";

// ---- events ------------------------------------------------------------------

// What the callback is told. `device` and the three parameters per kind:
enum class linemsg : std::uint32_t {
    // device = call; param1 = state (call*); param2 = detail (disconnect* for
    // the disconnected state, else 0); param3 = privilegeOwner when this
    // application has just become the call's owner (its first event of the
    // call: an offered call, or the first state of a call it placed), else 0.
    callState = 2,
    // device = line; param1 = lineDevRinging; param2 = 0; param3 = ring count
    // of this call so far (1 at the first ring). Only when asked for with
    // setStatusMessages().
    lineDevState = 8,
    // device = call; param1 = the key ('0'-'9', '*', '#', 'A'-'D'); param2 =
    // digitDtmf; param3 = loop time in ms. Only while monitorDigits() is on.
    monitorDigits = 9,
    // device = call; param1 = the detected media mode (one bit); param2 = 0;
    // param3 = 0. Only for modes given to monitorMedia().
    monitorMedia = 10,
    // device = call; param1 = generateDone or generateCancelled; param2 = 0;
    // param3 = loop time in ms. Once per accepted generateDigits().
    generate = 4,
    // device = 0; param1 = request id; param2 = result (0, or an err* value
    // as unsigned); param3 = the new call's handle for a successful makeCall,
    // else 0.
    reply = 12,
    // device = 0; instance = 0; param1 = the id of a device that was added
    // (by a provider's configuration dialog); param2 = param3 = 0. Every
    // application gets it; the new id is one past those it knew.
    create = 19,
};

// The application's callback. `instance` is the value given to open() for the
// line concerned. Loop thread.
using linecallback =
    std::function<void(std::uint32_t device, linemsg msg, std::uintptr_t instance,
                       std::uint32_t param1, std::uint32_t param2, std::uint32_t param3)>;

// ---- data --------------------------------------------------------------------

// What a line device can do.
struct linedevcaps {
    std::string name;              // shown to the owner, e.g. "Sim line 0"
    std::string providerInfo;      // which provider, free text
    std::uint32_t permanentLineId; // stable over runs: provider id << 16 | local index
    std::uint32_t permanentProviderId;
    std::uint32_t mediaModes;         // media* bits the device supports
    std::uint32_t bearerModes;        // bearerVoice
    std::uint32_t generateDigitModes; // digit* bits it can send
    std::uint32_t monitorDigitModes;  // digit* bits it can detect
    std::uint32_t maxActiveCalls;     // calls at a time (1 for a plain line)
};

// What is known about a call.
struct callinfo {
    std::uint32_t callerIdFlags = 0; // callerId* bits
    std::string callerIdNumber;      // the caller's number, when callerIdAddress
    std::string callerIdName;        // the caller's name, when callerIdHasName
    std::string callerIdUri;         // the caller's SIP or tel address, when known
    std::string calledNumber;        // the destination of a call we placed
    std::uint32_t mediaMode = 0;     // current media mode of the call
    std::uint32_t bearerMode = bearerVoice;
    bool outbound = false; // placed by makeCall
    // Connected, and not one packet of the far end's media was taken (so
    // far): what is recorded of it is no audio of the caller's.
    bool noAudio = false;
};

// What a mailbox's message-waiting lamps show, and who may see it.
struct mailboxsummary {
    int mailbox = -1;                     // -1 general, 0..9
    int newCount = 0;                     // messages not played yet
    int oldCount = 0;                     // messages played
    bool anySubscriber = false;           // anyone a line takes calls from may subscribe
    std::vector<std::string> subscribers; // else these SIP addresses (user@host compared)
    std::vector<std::string> notifyTo;    // told without subscribing (unsolicited NOTIFY)
};

// Parameters of makeCall.
struct callparams {
    std::uint32_t bearerMode = bearerVoice;
    std::uint32_t mediaMode = mediaAutomatedVoice;
    std::uint32_t callParamFlags = callParamIdle;
    std::uint32_t addressMode = addressModeAddressId;
    std::uint32_t addressId = 0;
};

// One entry of the provider ("driver") list.
struct providerentry {
    std::uint32_t permanentProviderId; // 1, 2, ... in the order providers were added
    std::string fileName;              // the provider's name, e.g. "sip"
};

// A request to show a configuration dialog, for the hook the user interface
// installs (this layer shows no windows).
struct configrequest {
    enum class kind { device, provider };
    kind what = kind::device;
    std::uint32_t deviceId = 0;            // kind::device: the device id
    std::uint32_t localDevice = 0;         // kind::device: its index inside its provider
    std::uint32_t permanentProviderId = 0; // both kinds
    provider* owner = nullptr;             // the provider concerned (not owned)
    std::string deviceClass;               // kind::device: "" for the line itself
    targetid parent = 0;                   // the window the dialog belongs to
};

// Shows the dialog (modal) and returns 0, or an error. Loop thread.
using confighook = std::function<telresult(const configrequest&)>;

// ---- the service ---------------------------------------------------------------

class telephonyservice {
public:
    // The service delivers every event through `loop` (postCall). `loop` must
    // outlive the service.
    explicit telephonyservice(eventloop& loop);
    // Closes every line, drops every call, stops the providers.
    ~telephonyservice();
    telephonyservice(const telephonyservice&) = delete;
    telephonyservice& operator=(const telephonyservice&) = delete;

    // Adds a provider (not owned; it must outlive the service, or be removed
    // first). Providers are started at the first initialize() and stopped by
    // the destructor or removeProvider(). Returns its permanent provider id.
    std::uint32_t addProvider(provider& p);
    // Removes a provider: closes its lines (their calls dropped) and stops it.
    void removeProvider(provider& p);
    // The provider of a permanent provider id, or null.
    provider* providerById(std::uint32_t permanentProviderId) const;

    // Registers an application. `callback` receives every event of the lines
    // it opens. `numDevs` gets the number of device ids now. Returns 0 and the
    // handle in `app`, or errInvalParam (no callback).
    telresult initialize(linecallback callback, lineapphandle& app, std::uint32_t& numDevs);
    // Ends a registration: its lines are closed (calls dropped), its pending
    // requests forgotten; its callback is not called any more.
    telresult shutdown(lineapphandle app);

    // The API version for `deviceId` within low..high: telApiVersion when it
    // lies in the range (errIncompatibleApiVersion otherwise); errBadDeviceId
    // for an unknown device.
    telresult negotiateApiVersion(lineapphandle app, std::uint32_t deviceId,
                                  std::uint32_t lowVersion, std::uint32_t highVersion,
                                  std::uint32_t& apiVersion);
    // The capabilities of a device.
    telresult getDevCaps(lineapphandle app, std::uint32_t deviceId, std::uint32_t apiVersion,
                         linedevcaps& caps);

    // Opens a device for `mediaModes` with `privileges` (privilegeOwner to be
    // offered incoming calls; privilegeNone only to place calls).
    // errInvalMediaMode when the device lacks one of the modes. `instance` is
    // passed back with every event of this line. A device may be opened by
    // several lines; a new call goes to the first one open as owner.
    telresult open(lineapphandle app, std::uint32_t deviceId, linehandle& line,
                   std::uint32_t apiVersion, std::uintptr_t instance, std::uint32_t privileges,
                   std::uint32_t mediaModes);
    // Closes a line: its calls are dropped and deallocated, nothing more of it
    // reaches the callback.
    telresult close(linehandle line);
    // Which line device states are reported (lineDevRinging or 0; none after open).
    telresult setStatusMessages(linehandle line, std::uint32_t lineStates,
                                std::uint32_t addressStates);
    // The rings after which the application means to answer (kept; advisory).
    telresult setNumRings(linehandle line, std::uint32_t addressId, std::uint32_t rings);

    // Answers an offered call. Request id, or an error.
    telresult answer(callhandle call);
    // Drops (hangs up) a call; the idle state follows. Request id, or an error.
    telresult drop(callhandle call);
    // Releases the handle of an idle call (errInvalCallState while it is not
    // idle). After it the handle means nothing.
    telresult deallocateCall(callhandle call);
    // Places a call to `destination` (a number, or a provider-specific
    // address). Request id, or an error. When the reply reports success, the
    // new call's handle has been written to `*callOut` (when not null) just
    // before the reply is delivered: `*callOut` must stay valid until the
    // reply arrives or the line is closed. The first callState of the new call
    // carries privilegeOwner in param3. A failed reply means no call exists.
    telresult makeCall(linehandle line, callhandle* callOut, const std::string& destination,
                       std::uint32_t countryCode, const callparams* params);

    // Sends DTMF digits on a connected call ('0'-'9', '*', '#', 'A'-'D'; ','
    // is a pause), also once a connected call has gone busy (the extension
    // it called through the switch is busy; the caller is still on it).
    // `durationMs` 0 is the provider's default. 0 when accepted, then one
    // linemsg::generate; a new generation cancels one in progress, and so
    // does the call reaching callDisconnected or callIdle (its generate
    // event, generateCancelled, comes just before that state).
    // errInvalDigits for an empty string or another character.
    telresult generateDigits(callhandle call, std::uint32_t digitMode, const std::string& digits,
                             std::uint32_t durationMs);
    // Reports detected digits of `digitModes` (0 stops).
    telresult monitorDigits(callhandle call, std::uint32_t digitModes);
    // Reports detected media modes among `mediaModes` (0 stops).
    telresult monitorMedia(callhandle call, std::uint32_t mediaModes);
    // Hands the call to the application for `mediaMode`: another application
    // of this process with a line open on the device for that mode as owner,
    // else a program the provider knows. 0 when one took it; errTargetSelf
    // when the only taker is this application (the call stays as it was);
    // errTargetNotFound when nobody takes it (the service then drops the
    // call). With any result but errTargetSelf (for a valid call) this
    // application is done with the call: no further event of it reaches the
    // callback, and the service releases the handle when the call ends.
    telresult handoff(callhandle call, const std::string& fileName, std::uint32_t mediaMode);
    // Transfers a call to `destination` without consultation. Request id, or
    // an error. On success the call goes idle.
    telresult blindTransfer(callhandle call, const std::string& destination,
                            std::uint32_t countryCode);
    // Transfers a connected call by a call of our own to `destination`,
    // joined to it once answered (see provider::transferByCall). Request id,
    // or an error (errOperationUnavail: the provider cannot). On success the
    // call stays connected until either side hangs up; on failure it stays
    // as it was.
    telresult transferByCall(callhandle call, const std::string& destination);

    // What is known about a call.
    telresult getCallInfo(callhandle call, callinfo& info);
    // The id of the device of `deviceClass` belonging to a call: the wave
    // device ids (deviceClassWaveIn, deviceClassWaveOut) that the wave layer
    // opens to play to and record from the caller. errInvalDeviceClass for
    // another class.
    telresult getId(callhandle call, const std::string& deviceClass, std::uint32_t& id);

    // The configuration dialog of a device, through the hook (errOperationUnavail
    // without one; errBadDeviceId for an unknown device).
    telresult configDialog(std::uint32_t deviceId, targetid parent, const std::string& deviceClass);
    // The set-up dialog of a provider, through the hook.
    telresult configProvider(targetid parent, std::uint32_t permanentProviderId);
    // After either dialog, devices a provider gained (a line set up in it)
    // have ids after all others, and every application has heard
    // linemsg::create for each by the time the call returns.
    // Installs the hook for both dialogs (an empty function removes it).
    void setConfigHook(confighook hook);

    // The mailboxes' message counts for phones' lamps: each provider tells
    // its subscribers what changed. The whole set, every time.
    void setMessageSummary(const std::vector<mailboxsummary>& boxes);

    // The providers, in the order they were added.
    telresult getProviderList(std::uint32_t apiVersion, std::vector<providerentry>& list) const;

private:
    struct state;
    std::shared_ptr<state> s;
};

} // namespace platform
