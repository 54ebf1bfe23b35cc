// The answering script.
#include "telephony/vivrmain.h"

#include "config/configkeys.h"
#include "config/keymenu.h"
#include "config/settings.h"
#include "messages/calllog.h"
#include "messages/infotext.h"
#include "messages/newmessage.h"
#include "messages/storespace.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"
#include "telephony/vivrgetpassword.h"

#include <string>

namespace telephony {

// Constructor and destructor are defined here because the header only declares newmessage, and the
// unique_ptr needs the full type to delete it.
vIVRMain::vIVRMain() = default;

vIVRMain::~vIVRMain() = default;

std::string vIVRMain::info() const {
    return msg ? msg->text() : std::string();
}
std::string vIVRMain::txtPath() const {
    return msg ? msg->recordPath() : std::string();
}
std::string vIVRMain::wavPath() const {
    return msg ? msg->audioPath() : std::string();
}
messages::msgid vIVRMain::msgTime() const {
    return msg ? msg->id() : 0;
}

bool vIVRMain::answer(int rings, const char* callerId) {
    const platform::clock& clk = callLine ? callLine->App.clk : platform::systemClock();
    const char* caller = callerId ? callerId : "";
    int decision = config::settings().isToAnswer(rings);
    if (decision == 1) {
        // The last call's id is released first: its record exists by now, or
        // it left none and its name may be used again.
        msg.reset();
        messages::inprogressids& ids =
            callLine ? callLine->App.idsInProgress : messages::sharedIdsInProgress();
        msg = messages::newmessage::start(clk, ids, caller);
        callerText = caller;
        noteCaller();
        platform::logLine("line", "answering a call from " + messages::safeCallerText(caller));
        return true;
    }
    if (decision == -1 && rings == 1)
        messages::logUnansweredCall(clk, caller);
    return false;
}

void vIVRMain::noteCaller() {
    if (!callLine || callLine->hCall == 0)
        return;
    platform::callinfo info;
    if (callLine->App.service.getCallInfo(callLine->hCall, info) != platform::telOk)
        return;
    // A withheld identity stays withheld beside the record too.
    if (info.callerIdFlags & (platform::callerIdBlocked | platform::callerIdOutOfArea))
        return;
    msg->setCaller(info.callerIdFlags & platform::callerIdHasName ? info.callerIdName : "",
                   info.callerIdUri,
                   info.callerIdFlags & platform::callerIdAddress ? info.callerIdNumber : "");
}

// Also the way back to the greeting from a key's sound or a refused transfer, so it must reset
// everything a new round depends on.
void vIVRMain::start() {
    state = 0;
    recSeconds = 0;
    std::string greeting = config::readText(config::keys::ogm);
    if (callLine)
        playPath(callLine, config::greetingSoundPath(greeting).c_str());
}

void vIVRMain::press(char key) {
    // Keys of the answering menu are not secret; those of remote access (after
    // '*') go to the password script, which never logs them.
    platform::logLine("line", std::string("key ") + key);
    if (key == '#') {
        if (callLine)
            callLine->hangUp();
        return;
    }
    if (key == '*') {
        const bool filed = recSeconds > 5;
        if (filed) {
            // The record's length is read from the finished file.
            if (callLine)
                callLine->recordStop();
            disconnect();
        }
        // A recording too short to be filed would stay on disk with no
        // record: no listing shows it and nothing deletes it.
        const std::string orphan = !filed && msg && !msg->finished() ? wavPath() : std::string();
        // Recording and playback stop (the file is finished). The switch may
        // delete this script (when it answered the call but another has been
        // installed since): nothing of it may be touched afterwards.
        line* ln = callLine;
        if (ln)
            ln->switchScript(new vIVRGetPassword());
        if (!orphan.empty())
            platform::deleteFile(orphan);
        return;
    }
    if (key < '0' || key > '9')
        return;
    if (state == 9 || state == 10)
        return;
    if (state == 6) {
        if (key == '1') {
            state = 8;
            if (callLine)
                callLine->dial(acceptDigits.c_str());
        } else {
            state = 7;
            if (callLine)
                callLine->dial(rejectDigits.c_str());
        }
        return;
    }
    if (state == 1 && callLine && callLine->recordSink) {
        // A key the greeting's menu does not know leaves the recording
        // running; one it knows acts, and what the caller said so far stays
        // a message of its own.
        const config::scriptkey k =
            config::readScriptKey(config::readText(config::keys::ogm), key - '0');
        if (k.type == config::keytype::invalid)
            return;
        keepRecordingSoFar();
    }
    keyMenu(key - '0');
}

void vIVRMain::keepRecordingSoFar() {
    callLine->recordStop();
    if (!msg || !msg->audioHoldsFrames())
        return;
    disconnect();
    const platform::clock& clk = callLine->App.clk;
    msg.reset();
    msg = messages::newmessage::start(clk, callLine->App.idsInProgress, callerText);
    noteCaller();
    recSeconds = 0;
}

bool vIVRMain::readyToRecord() {
    if (!messages::roomToRecord())
        return false;
    if (!callLine || !msg)
        return true;
    std::string why;
    if (!callLine->prepareRecording(msg->freshAudioPath().c_str(), why)) {
        messages::noteRecordFault(why);
        return false;
    }
    messages::noteRecordingWorks();
    return true;
}

// The greeting's name and the key's settings are read afresh at each press, so a changed menu
// applies from the next key, even within a call.
void vIVRMain::keyMenu(int digit) {
    config::scriptkey k = config::readScriptKey(config::readText(config::keys::ogm), digit);
    switch (k.type) {
    case config::keytype::play:
        state = 2;
        if (msg)
            msg->notePlay(k.playfile);
        playPath(callLine, k.playfile.c_str());
        break;
    case config::keytype::drop:
        state = 3;
        playFile(callLine, promptDrop);
        break;
    case config::keytype::greeting:
        start();
        break;
    case config::keytype::message:
        takeMailboxMessage(digit);
        break;
    case config::keytype::opentransfer:
        transferNumber = k.transfer;
        transferByTapi = k.tapiTransfer;
        state = 4;
        if (msg)
            msg->noteTransfer(transferNumber);
        playFile(callLine, promptTransfer);
        break;
    case config::keytype::closedtransfer:
        // Kept in members because the transfer runs on through later dialcomplete, playcomplete
        // and press calls, long after k is gone. The pressed digit doubles as the mailbox for a
        // message after a refusal.
        transferNumber = k.transfer;
        acceptDigits = k.transferaccept;
        rejectDigits = k.transferreject;
        rejectToMessage = k.rejectToMessage;
        rejectMailbox = digit;
        state = 5;
        if (msg)
            msg->noteTransfer(transferNumber);
        playFile(callLine, promptTransfer);
        break;
    case config::keytype::invalid:
        state = 2;
        playFile(callLine, promptInvalidKey);
        break;
    }
}

// recSeconds goes back to 0 so that seconds from a recording this key interrupted are not counted
// for the new one.
void vIVRMain::takeMailboxMessage(int mailbox) {
    state = 9;
    recSeconds = 0;
    if (msg)
        msg->setMailbox(mailbox);
    std::string greeting = config::readMailboxText(mailbox, config::keys::mailboxOgm);
    if (callLine)
        playPath(callLine, config::greetingSoundPath(greeting).c_str());
}

void vIVRMain::playcomplete() {
    switch (state) {
    case 0:
        if (!readyToRecord()) {
            goodbye();
            break;
        }
        state = 1;
        playFile(callLine, promptTone);
        break;
    case 1:
    case 10:
        // The file was made before the tone; a recording that cannot start
        // now ends the call as one that cannot be recorded.
        if (callLine && msg && !callLine->recordFile(msg->audioPath().c_str()))
            goodbye();
        break;
    case 2:
        start();
        break;
    case 3:
        if (callLine)
            callLine->hangUp();
        break;
    case 4:
        if (!callLine)
            break;
        if (transferByTapi) {
            if (callLine->hCall != 0)
                callLine->blindTransfer(transferNumber.c_str());
        } else {
            // A call of our own to the number, joined to the caller when it
            // answers. Where the line cannot place one, the number is dialled
            // and the switch completes the transfer when the line hangs up
            // after the digits (dialcomplete).
            callLine->transferByCall(transferNumber.c_str());
        }
        break;
    case 5:
        if (callLine)
            callLine->dial(transferNumber.c_str());
        break;
    case 6:
        --questionsLeft;
        if (questionsLeft > 0) {
            playFile(callLine, promptTransferQuestion);
        } else {
            state = 7;
            if (callLine)
                callLine->dial(rejectDigits.c_str());
        }
        break;
    case 7:
        if (rejectToMessage)
            takeMailboxMessage(rejectMailbox);
        else
            start();
        break;
    case 9:
        if (!readyToRecord()) {
            goodbye();
            break;
        }
        state = 10;
        playFile(callLine, promptTone);
        break;
    default:
        break;
    }
}

// The hang-up is not made here but by playcomplete in state 3, so the caller hears the prompt to
// its end.
void vIVRMain::goodbye() {
    state = 3;
    playFile(callLine, promptDrop);
}

void vIVRMain::recordfailed(int recordedSeconds) {
    // The message keeps what was written; its length is the audio's.
    recSeconds = recordedSeconds;
    goodbye();
}

// In state 4 the digits have reached the switch and hanging up completes the transfer; in state 8
// the accept digits are out and the line can leave the two parties connected. State 5 moves on to
// questioning the extension.
void vIVRMain::dialcomplete() {
    switch (state) {
    case 4:
    case 8:
        if (callLine)
            callLine->hangUp();
        break;
    case 5:
        state = 6;
        questionsLeft = 5;
        playFile(callLine, promptTransferQuestion);
        break;
    case 7:
        playFile(callLine, promptTransferRefused);
        break;
    default:
        break;
    }
}

// A busy signal during the question counts as a refusal, so the caller is fetched back instead of
// losing the call. In other states the base class handles it.
void vIVRMain::busy() {
    if (state == 6) {
        state = 7;
        if (callLine)
            callLine->dial(rejectDigits.c_str());
        return;
    }
    vIVR::busy();
}

void vIVRMain::recordtime(int seconds) {
    recSeconds = seconds;
    // The limit itself is still allowed: with maxrec at 60 the line hangs up when 61 is reported.
    if (seconds > config::readNumber(config::keys::maxrec) && callLine)
        callLine->hangUp();
}

bool vIVRMain::take(vIVR* next) {
    if (!callLine || !msg || msg->finished() || callLine->recordSink == nullptr) {
        delete next;
        return false;
    }
    callLine->recordStop();
    msg->noteTaken();
    disconnect();
    // The line deletes `next` when it is switched out or the call ends.
    callLine->switchScript(next);
    return true;
}

void vIVRMain::disconnect() {
    // Records that could not be written before go first, in their order.
    if (callLine)
        callLine->App.writeUnwritten();
    if (!msg || msg->finished())
        return;
    if (callLine && callLine->noAudio)
        msg->noteNoAudio();
    if (!msg->finish(recSeconds)) {
        platform::logLine("line", "the message record could not be written: " + msg->recordPath() +
                                      "; it is kept and written as soon as it can be");
        if (callLine)
            callLine->App.keepUnwritten(std::move(msg));
        return;
    }
    platform::logLine("line", "message filed: " + msg->recordPath());
    if (callLine)
        callLine->App.postMain(wmNewMessageMsg,
                               static_cast<std::uintptr_t>(msg->notificationWParam()),
                               static_cast<std::intptr_t>(msg->id()));
}

} // namespace telephony
