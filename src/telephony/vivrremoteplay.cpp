// Remote message playback.
#include "telephony/vivrremoteplay.h"

#include "config/programdir.h"
#include "config/settings.h"
#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"
#include "telephony/vivrgetpassword.h"

namespace telephony {

void deleteCurrentMessage(line* ln, const icmsearch& search, const std::string& wavPath) {
    platform::deleteFile(config::programFile(search.name()));
    platform::deleteFile(wavPath);
    const messages::icmentry e{search.name(), messages::idFromName(search.name())};
    platform::deleteFile(messages::detailsPathOf(e));
    platform::logLine("line", "remote access: message " + search.name() + " deleted");
    if (ln)
        ln->App.postMain(wmDelMessageMsg, 0, 0);
}

void markCurrentPlayed(line* ln, const icmsearch& search) {
    const messages::icmentry e{search.name(), messages::idFromName(search.name())};
    if (messages::readDetails(e).played)
        return;
    if (!messages::markPlayed(e))
        platform::logLine("line",
                          "remote access: cannot mark message " + search.name() + " played");
    else if (ln)
        ln->App.postMain(wmDelMessageMsg, delMessagePlayed, 0);
}

vIVRRemotePlay::vIVRRemotePlay(int mailbox_) : mailbox(mailbox_) {}

void vIVRRemotePlay::skiptoMailBox() {
    telephony::skiptoMailBox(search, done, mailbox, wavPath);
}

void vIVRRemotePlay::playCurrent() {
    if (done)
        playFile(callLine, promptNoMoreMessages);
    else if (callLine) {
        playMessage(callLine, wavPath.c_str());
        markCurrentPlayed(callLine, search);
    }
}

void vIVRRemotePlay::start() {
    config::settings().setUnplayed(false);
    done = search.begin() ? 0 : 1;
    skiptoMailBox();
    playCurrent();
}

void vIVRRemotePlay::playcomplete() {
    if (done)
        return;
    if (!search.next())
        done = 1;
    skiptoMailBox();
    playCurrent();
}

void vIVRRemotePlay::press(char key) {
    switch (key) {
    case '1':
        start();
        break;
    case '2':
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
    case '*':
        // Deletes this script: nothing of it may be touched afterwards.
        if (callLine)
            callLine->switchScript(new vIVRGetPassword());
        break;
    default:
        break;
    }
}

} // namespace telephony
