// The call life cycle of a line: the device, the telephony callback, the six
// posted messages and their handlers, timer 1 and the script switch. The
// audio half of the class is in lineaudio.cpp.
#include "telephony/line.h"

#include "messages/infotext.h"
#include "platform/base/fixedtext.h"
#include "platform/base/log.h"
#include "telephony/vivr.h"

#include <algorithm>
#include <string>

namespace telephony {

using platform::linemsg;

line::line(LineApp& app) : App(app) {
    hwnd = App.loop.createTarget([this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
        return dispatch(msg, wParam, lParam);
    });
    marker = lineMarker;
    App.addLine(this);
}

line::~line() {
    shutDevice();
    dropPreparedRecording();
    closeWaveIn();
    closeWaveOut();
    App.removeLine(this);
    marker = 0;
    App.loop.killTimer(hwnd, lineTimerId);
    // A script may delete itself while it is told that the call ended, but
    // never the line's two pointers without updating them: read them now.
    if (activeScript != installedScript)
        delete activeScript;
    activeScript = nullptr;
    delete installedScript;
    installedScript = nullptr;
    dropAnsweringScript();
    App.loop.destroyTarget(hwnd);
    hwnd = 0;
}

void line::post(unsigned msg, std::uintptr_t wParam) {
    App.loop.post(hwnd, msg, wParam, 0);
}

std::intptr_t line::dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // What the line and its scripts log while they handle this is about its call.
    platform::logcontext about(logNumber);
    switch (msg) {
    case wmRingingMsg:
        return wmRinging(wParam);
    case wmConnectMsg:
        return wmConnect();
    case wmPressMsg:
        return wmPress(wParam);
    case wmDialCompleteMsg:
        return wmDialComplete();
    case wmBusyMsg:
        return wmBusy();
    case wmDisconnectMsg:
        return wmDisconnect();
    case platform::msgTimer:
        EvTimer(static_cast<unsigned>(wParam));
        return 0;
    case platform::MM_WIM_DATA:
        return wmMM_WIM_DATA(wParam, lParam);
    case platform::MM_WOM_DONE:
        return wmMM_WOM_DONE(wParam, lParam);
    default:
        return 0;
    }
}

// ---- the device -------------------------------------------------------------

bool line::openDevice(int device) {
    if (!App.OpenApp())
        return false;
    if (device < 0 || static_cast<std::uint32_t>(device) >= App.numDevs) {
        App.CloseApp();
        return false;
    }
    shutDevice();
    hCall = 0;
    std::uint32_t version = 0;
    if (App.service.negotiateApiVersion(App.hLineApp, static_cast<std::uint32_t>(device),
                                        platform::telApiVersion, platform::telApiVersion,
                                        version) != platform::telOk) {
        hLine = 0;
        App.CloseApp();
        return false;
    }
    auto tryOpen = [&](std::uint32_t modes) {
        return App.service.open(App.hLineApp, static_cast<std::uint32_t>(device), hLine, version,
                                reinterpret_cast<std::uintptr_t>(this), platform::privilegeOwner,
                                modes);
    };
    platform::telresult r = tryOpen(lineOpenMediaModes);
    if (r == platform::errInvalMediaMode)
        r = tryOpen(platform::mediaAutomatedVoice);
    if (r == platform::errInvalMediaMode)
        r = tryOpen(platform::mediaUnknown);
    if (r != platform::telOk) {
        hLine = 0;
        App.CloseApp();
        return false;
    }
    App.service.setStatusMessages(hLine, platform::lineDevRinging, 0);
    App.service.setNumRings(hLine, 0, 0);
    pendingKind = pendingNone;
    return true;
}

void line::shutDevice() {
    if (hLine == 0)
        return;
    // Closing the device ends the call without a further event: file it now,
    // as its idle state would have, so that no message is lost.
    if (hCall != 0 || activeScript || outgoing) {
        hangUp();
        endCall();
    }
    App.service.close(hLine);
    hLine = 0;
    hCall = 0;
    App.CloseApp();
}

void line::closeDevice() {
    shutDevice();
}

bool line::makeCall(const char* number) {
    if (hLine == 0 || hCall != 0)
        return false;
    platform::callparams params;
    params.bearerMode = platform::bearerVoice;
    params.mediaMode = platform::mediaAutomatedVoice;
    params.callParamFlags = platform::callParamIdle;
    params.addressMode = platform::addressModeAddressId;
    params.addressId = 0;
    pendingKind = pendingMakeCall;
    ending = 0;
    pendingRequest = App.service.makeCall(hLine, &hCall, number ? number : ",", 0, &params);
    if (pendingRequest < 0) {
        // The script may replace (and so delete) itself here.
        if (installedScript)
            installedScript->disconnect();
        return false;
    }
    outgoing = 1;
    return true;
}

void line::dial(const char* digits) {
    if (hCall == 0)
        return;
    closeWaveIn();
    closeWaveOut();
    dialing = 1;
    platform::telresult r =
        App.service.generateDigits(hCall, platform::digitDtmf, digits ? digits : "", 0);
    if (r != platform::telOk) {
        // A refused dial completes like a finished one.
        dialing = 0;
        openWaveOut();
        post(wmDialCompleteMsg);
    }
}

void line::hangUp() {
    closeWaveIn();
    closeWaveOut();
    if (hCall != 0) {
        // Asked while the call is there: after the drop its facts are gone.
        platform::callinfo info;
        noAudio = App.service.getCallInfo(hCall, info) == platform::telOk && info.noAudio;
        ending = 1;
        pendingKind = pendingDrop;
        pendingRequest = App.service.drop(hCall);
    }
}

void line::blindTransfer(const char* number) {
    if (hCall == 0)
        return;
    closeWaveIn();
    closeWaveOut();
    pendingKind = pendingTransfer;
    pendingRequest = App.service.blindTransfer(hCall, number ? number : "", 0);
    if (pendingRequest < 0)
        hangUp();
    else
        transferring = 1;
}

void line::transferByCall(const char* number) {
    if (hCall == 0)
        return;
    platform::telresult r = App.service.transferByCall(hCall, number ? number : "");
    if (r == platform::errOperationUnavail) {
        dial(number);
        return;
    }
    closeWaveIn();
    closeWaveOut();
    pendingKind = pendingTransfer;
    pendingRequest = r;
    if (r < 0)
        hangUp();
    else
        transferring = 1;
}

void line::lineGetCallerID(platform::telephonyservice& service, platform::callhandle call,
                           char* out) {
    if (call == 0 || out == nullptr)
        return;
    platform::callinfo info;
    if (service.getCallInfo(call, info) != platform::telOk)
        info = platform::callinfo{};
    if (info.callerIdFlags & platform::callerIdBlocked)
        platform::copyToBuffer(out, 32, "blocked");
    else if (info.callerIdFlags & platform::callerIdOutOfArea)
        platform::copyToBuffer(out, 32, "out of area");
    else if (info.callerIdFlags & platform::callerIdAddress)
        platform::copyToBuffer(out, 32, info.callerIdNumber);
    else
        platform::copyToBuffer(out, 32, "No Caller ID");
}

unsigned line::lineGetWaveID(platform::telephonyservice& service, platform::callhandle call,
                             const char* deviceClass) {
    std::uint32_t id = 0;
    if (service.getId(call, deviceClass, id) != platform::telOk)
        return noWaveId;
    return id;
}

// ---- scripts ----------------------------------------------------------------

void line::switchScript(vIVR* next) {
    playStop();
    recordStop();
    // This may delete the very script that asked for the switch.
    if (activeScript && activeScript != installedScript)
        delete activeScript;
    activeScript = next;
    if (next) {
        next->callLine = this;
        next->start();
        idleSeconds = 0;
    } else {
        hangUp();
    }
}

void line::installScript(vIVR* script) {
    if (script == installedScript)
        return;
    if (installedScript != activeScript) {
        // A script that has answered the call keeps it until the call ends,
        // like the script of a connected call: it named the call's message.
        bool answeredByIt = answered != 0 && hCall != 0 && activeScript == nullptr &&
                            answeringScript == nullptr && !outgoing;
        if (answeredByIt)
            answeringScript = installedScript;
        else
            delete installedScript;
    }
    installedScript = script;
    if (script)
        script->callLine = this;
}

// ---- the telephony callback -------------------------------------------------

void line_CallbackFunc(LineApp& app, std::uint32_t device, linemsg msg, std::uintptr_t instance,
                       std::uint32_t param1, std::uint32_t param2, std::uint32_t param3) {
    if (msg == linemsg::create) {
        // A device was added: lines may open it from now on.
        app.numDevs = std::max(app.numDevs, param1 + 1);
        return;
    }
    auto* l = reinterpret_cast<line*>(instance);
    if (l == nullptr || !app.isLine(l) || l->marker != lineMarker)
        return;
    l->callback(device, msg, param1, param2, param3);
}

void line::callback(std::uint32_t device, linemsg msg, std::uint32_t param1, std::uint32_t param2,
                    std::uint32_t param3) {
    switch (msg) {
    case linemsg::callState: {
        platform::callhandle call = device;
        if (param3 == platform::privilegeOwner && call != hCall) {
            if (hCall != 0) {
                // The line tracks one call. Taking over a second one would
                // leave the first running unseen and lose its message: turn
                // the newcomer away instead.
                App.service.drop(call);
                return;
            }
            hCall = call;
            answered = 0;
            ending = 0;
            App.service.monitorMedia(hCall, lineMonitorMediaModes);
        }
        std::uint32_t state = param1 & 0xFFFFFF;
        if (call != hCall) {
            // A call turned away above (or one already forgotten): release it
            // once it is over, and keep its events from the tracked call.
            if (state == platform::callIdle)
                App.service.deallocateCall(call);
            return;
        }
        switch (state) {
        case platform::callIdle:
            App.service.deallocateCall(hCall);
            hCall = 0;
            ending = 1;
            post(wmDisconnectMsg);
            break;
        case platform::callOffering:
            post(wmRingingMsg, 0);
            break;
        case platform::callBusy:
            if (hCall != 0)
                tailWaveIn();
            post(wmBusyMsg);
            break;
        case platform::callConnected:
            noAudio = 0;
            App.service.monitorDigits(hCall, platform::digitDtmf);
            waveOutId = lineGetWaveID(App.service, hCall, platform::deviceClassWaveOut);
            waveInId = lineGetWaveID(App.service, hCall, platform::deviceClassWaveIn);
            openWaveOut();
            dialing = 0;
            post(wmConnectMsg);
            break;
        case platform::callDisconnected:
            if (hCall != 0) {
                tailWaveIn();
                hangUp();
            }
            ending = 1;
            break;
        default:
            break;
        }
        break;
    }
    case linemsg::generate:
        if (device != hCall)
            return;
        dialing = 0;
        // An ending call gets no sound device back: nothing plays on it.
        if (ending == 0)
            openWaveOut();
        post(wmDialCompleteMsg);
        break;
    case linemsg::lineDevState:
        if (param1 == platform::lineDevRinging)
            post(wmRingingMsg, param3);
        break;
    case linemsg::monitorDigits:
        if (device != hCall)
            return;
        if (param2 == platform::digitDtmf && dialing == 0)
            post(wmPressMsg, param1 & 0xFF);
        break;
    case linemsg::monitorMedia: {
        if (device != hCall || hCall == 0)
            return;
        if (param1 == platform::mediaAutomatedVoice)
            break;
        platform::telresult r = App.service.handoff(hCall, "", param1);
        if (r != platform::errTargetSelf) {
            // The call is gone from this application: its wave devices with it.
            closeWaveIn();
            closeWaveOut();
            hCall = 0;
            ending = 1;
            post(wmDisconnectMsg);
        }
        break;
    }
    case linemsg::reply:
        if (static_cast<std::int32_t>(param1) != pendingRequest)
            break;
        if (param2 != 0 && pendingKind == pendingMakeCall) {
            outgoing = 0;
            pendingKind = pendingNone;
            // The script may replace (and so delete) itself here.
            if (installedScript)
                installedScript->disconnect();
        } else if (param2 != 0 && pendingKind == pendingTransfer && hCall != 0) {
            // The call stays here, but the transfer closed its audio: without
            // a playback device the caller would hear nothing for the rest of
            // the call, not even the script's idle restart.
            transferring = 0;
            openWaveOut();
        } else if (param2 != 0 && pendingKind == pendingAnswer && hCall != 0) {
            // The call is still offered: the next ring may answer it again.
            answered = 0;
            dropAnsweringScript();
        } else if (param2 != 0 && pendingKind == pendingDrop && hCall != 0) {
            // The call goes on after all; its script may act (and hang up
            // again) as before.
            ending = 0;
        }
        pendingKind = pendingNone;
        break;
    case linemsg::create: // the application's, handled before any line
        break;
    }
}

// ---- the posted messages ----------------------------------------------------

std::intptr_t line::wmRinging(std::uintptr_t rings) {
    if (hCall == 0 || installedScript == nullptr || answered != 0)
        return 0;
    lineGetCallerID(App.service, hCall, callerId);
    platform::logLine("line", "ring " + std::to_string(rings) + " from " +
                                  messages::safeCallerText(callerId));
    if (installedScript->answer(static_cast<int>(rings), callerId)) {
        answered = 1;
        pendingKind = pendingAnswer;
        pendingRequest = App.service.answer(hCall);
    }
    return 0;
}

std::intptr_t line::wmConnect() {
    // A connection reported just before the device was closed finds no call.
    if (hCall == 0)
        return 0;
    connectedAt = App.loop.now();
    App.loop.killTimer(hwnd, lineTimerId);
    vIVR* callScript = answeringScript ? answeringScript : installedScript;
    answeringScript = nullptr;
    if (activeScript != callScript) {
        if (activeScript != installedScript)
            delete activeScript;
        activeScript = callScript;
    }
    wrongPasswordEntries = 0;
    if (activeScript) {
        activeScript->callLine = this;
        activeScript->start();
        idleSeconds = 0;
        App.loop.setTimer(hwnd, lineTimerId, lineTimerMs);
    } else {
        hangUp();
    }
    return 0;
}

std::intptr_t line::wmPress(std::uintptr_t key) {
    if (activeScript == nullptr || !callGoesOn() || transferring)
        return 0;
    // While recording, idleSeconds is the length recorded: a key that leaves
    // the recording running (one the script ignores) must not restart it,
    // or a caller could record past maxrec by pressing keys.
    const std::int32_t recorded = idleSeconds;
    const std::uint32_t recording = recordSink ? recordings : 0;
    idleSeconds = 0;
    activeScript->press(static_cast<char>(key & 0xFF));
    if (recording != 0 && recordSink && recordings == recording)
        idleSeconds = recorded;
    return 0;
}

std::intptr_t line::wmDialComplete() {
    if (activeScript && callGoesOn())
        activeScript->dialcomplete();
    return 0;
}

std::intptr_t line::wmBusy() {
    if (activeScript)
        activeScript->busy();
    return 0;
}

void line::dropAnsweringScript() {
    delete answeringScript;
    answeringScript = nullptr;
}

void line::endCall() {
    App.loop.killTimer(hwnd, lineTimerId);
    dropAnsweringScript();
    // A key or a timer handled after the hang-up may have started a sound or
    // a recording on the ending call: finish them before the script files
    // the call, so that its recording is complete when it is announced.
    dropPreparedRecording();
    closeWaveIn();
    closeWaveOut();
    if (activeScript) {
        activeScript->disconnect();
        // disconnect may install another script (the forwarding script puts
        // the answering one back); compare with the installed one as it is now.
        if (activeScript != installedScript)
            delete activeScript;
        activeScript = nullptr;
    } else if (outgoing && installedScript) {
        // An outgoing call that ended before it connected: its script
        // restores the answering script (and may delete itself doing so).
        outgoing = 0;
        installedScript->disconnect();
    }
    outgoing = 0;
    ending = 0;
    transferring = 0;
    App.audioChanged(*this);
}

std::intptr_t line::wmDisconnect() {
    endCall();
    return 0;
}

void line::EvTimer(unsigned id) {
    App.loop.killTimer(hwnd, id);
    if (id != lineTimerId || activeScript == nullptr)
        return;
    if (dialing == 0 && playSource == nullptr && callGoesOn() && transferring == 0) {
        ++idleSeconds;
        if (recordSink)
            activeScript->recordtime(idleSeconds);
        else
            activeScript->timeout(idleSeconds);
    }
    // The script may have hung up, but the call goes on until its idle state;
    // the timer runs while a script is active.
    if (activeScript)
        App.loop.setTimer(hwnd, lineTimerId, lineTimerMs);
}

} // namespace telephony
