// Remote message playback.
#include "telephony/vivrremoteplay.h"

#include "config/settings.h"
#include "telephony/line.h"
#include "telephony/vivrgetpassword.h"

namespace telephony {

vIVRRemotePlay::vIVRRemotePlay(int mailbox_) : vIVRMessagePlay(mailbox_) {}

void vIVRRemotePlay::start() {
    config::settings().setUnplayed(false);
    // Set afresh on each start, so '1' also works after the walk has reached its end.
    done = search.begin() ? 0 : 1;
    skiptoMailBox();
    playCurrent();
}

void vIVRRemotePlay::playcomplete() {
    if (done)
        return;
    playNext();
}

void vIVRRemotePlay::press(char key) {
    switch (key) {
    case '1':
        start();
        break;
    case '*':
        // Deletes this script: nothing of it may be touched afterwards.
        if (callLine)
            callLine->switchScript(new vIVRGetPassword());
        break;
    default:
        messageKey(key);
        break;
    }
}

} // namespace telephony
