// The forwarding call's script.
#include "telephony/vivrforwardplay.h"

#include "config/settings.h"
#include "platform/base/log.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"
#include "telephony/vivrmain.h"

namespace telephony {

vIVRForwardPlay::vIVRForwardPlay(int mailbox_) : vIVRMessagePlay(mailbox_) {}

bool vIVRForwardPlay::answer(int rings, const char* callerId) {
    (void)rings;
    (void)callerId;
    return false;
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
    playNext();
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
    default:
        messageKey(key);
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
