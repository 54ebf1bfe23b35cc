// Playing a mailbox's messages to a caller: the part both scripts share.
#include "telephony/vivrmessageplay.h"

#include "config/programdir.h"
#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"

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

vIVRMessagePlay::vIVRMessagePlay(int mailbox_) : mailbox(mailbox_) {}

void vIVRMessagePlay::skiptoMailBox() {
    telephony::skiptoMailBox(search, done, mailbox, wavPath);
}

void vIVRMessagePlay::playCurrent() {
    if (done)
        playFile(callLine, promptNoMoreMessages);
    else if (callLine) {
        playMessage(callLine, wavPath.c_str());
        markCurrentPlayed(callLine, search);
    }
}

void vIVRMessagePlay::playNext() {
    if (!search.next())
        done = 1;
    skiptoMailBox();
    playCurrent();
}

bool vIVRMessagePlay::messageKey(char key) {
    switch (key) {
    case '2':
        if (done == 0)
            playNext();
        return true;
    case '3':
        if (done == 0) {
            deleteCurrentMessage(callLine, search, wavPath);
            playNext();
        }
        return true;
    case '7':
        if (done == 0 && callLine)
            playMessage(callLine, wavPath.c_str());
        return true;
    case '9':
        if (callLine)
            callLine->hangUp();
        return true;
    default:
        return false;
    }
}

} // namespace telephony
