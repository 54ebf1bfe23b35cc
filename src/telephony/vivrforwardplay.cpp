// The forwarding call's script.
#include "telephony/vivrforwardplay.h"

#include "config/settings.h"
#include "platform/base/log.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"
#include "telephony/vivrmain.h"
#include "telephony/vivrremoteplay.h"

namespace telephony {

vIVRForwardPlay::vIVRForwardPlay(int mailbox_) : mailbox(mailbox_) {}

bool vIVRForwardPlay::answer(int rings, const char* callerId) {
    (void)rings;
    (void)callerId;
    return false;
}

void vIVRForwardPlay::skiptoMailBox() {
    telephony::skiptoMailBox(search, done, mailbox, wavPath);
}

void vIVRForwardPlay::playCurrent() {
    if (done)
        playFile(callLine, promptNoMoreMessages);
    else if (callLine) {
        playMessage(callLine, wavPath.c_str());
        markCurrentPlayed(callLine, search);
    }
}

void vIVRForwardPlay::start() {
    toneCount = 0;
    done = 1;
    playFile(callLine, promptTone);
}

void vIVRForwardPlay::playcomplete() {
    if (done) {
        if (!callLine)
            return;
        // Count first: the next tone may complete from inside play.
        int played = toneCount++;
        if (played <= maxToneRepeats)
            playFile(callLine, promptTone);
        else
            callLine->hangUp();
        return;
    }
    if (!search.next())
        done = 1;
    skiptoMailBox();
    playCurrent();
}

void vIVRForwardPlay::press(char key) {
    switch (key) {
    case '1':
        done = search.begin() ? 0 : 1;
        skiptoMailBox();
        // The count restarts before the sound: it may complete at once.
        toneCount = 0;
        config::settings().setUnplayed(false);
        playCurrent();
        break;
    case '2':
        if (done == 0)
            playcomplete();
        break;
    case '3':
        if (done == 0) {
            deleteCurrentMessage(callLine, search, wavPath);
            playcomplete();
        }
        break;
    case '7':
        if (done == 0 && callLine)
            playMessage(callLine, wavPath.c_str());
        break;
    case '9':
        if (callLine)
            callLine->hangUp();
        break;
    default:
        break;
    }
}

void vIVRForwardPlay::disconnect() {
    line* ln = callLine;
    if (!ln)
        return;
    platform::logLine("line", "forwarding call for mailbox " + std::to_string(mailbox) + " ended");
    // When this script is the installed one and not active (the call never
    // connected), this deletes it: nothing of it may be touched afterwards.
    ln->installScript(new vIVRMain());
}

} // namespace telephony
