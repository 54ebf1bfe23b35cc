// Allocating a message id and writing the record of one call.
#include "messages/newmessage.h"

#include "gen/wavfile.h"
#include "messages/filingjournal.h"
#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace messages {

inprogressids& sharedIdsInProgress() {
    static inprogressids ids;
    return ids;
}

msgid allocateId(const platform::clock& clk, const inprogressids& ids) {
    auto t = static_cast<msgid>(clk.wallSeconds());
    // Bounded by the number of records and held ids; the id space wraps
    // only after 136 years of seconds.
    // Either file of a name makes it taken: a recording left without its
    // record (a crash) and anything planted under the name (a link) alike.
    while (ids.held(t) || platform::nameTaken(recordPath(t)) || platform::nameTaken(audioPath(t)))
        ++t;
    return t;
}

std::unique_ptr<newmessage> newmessage::start(const platform::clock& clk, inprogressids& ids,
                                              std::string_view callerText) {
    return std::make_unique<newmessage>(ids, allocateId(clk, ids), callerText);
}

newmessage::newmessage(inprogressids& ids, msgid id, std::string_view callerText)
    : held(ids), msgId(id), info(infoStart(id, callerText)) {
    held.hold(msgId);
}

newmessage::~newmessage() {
    held.release(msgId);
}

std::string newmessage::recordPath() const {
    return messages::recordPath(msgId);
}
std::string newmessage::audioPath() const {
    return messages::audioPath(msgId);
}

std::string newmessage::freshAudioPath() {
    std::string path = audioPath();
    if (audioBegun)
        platform::deleteFile(path);
    audioBegun = true;
    return path;
}

void newmessage::notePlay(std::string_view path) {
    appendPlayNote(info, path);
}
void newmessage::noteTransfer(std::string_view target) {
    appendTransferNote(info, target);
}
void newmessage::noteNoAudio() {
    appendNoAudioNote(info);
}
void newmessage::noteTaken() {
    appendTakenNote(info);
}
void newmessage::setMailbox(int digit) {
    setMailboxPrefix(info, digit);
}

void newmessage::setCaller(std::string_view name, std::string_view uri, std::string_view number) {
    details.name = std::string(name);
    details.uri = std::string(uri);
    details.number = std::string(number);
}

bool newmessage::finish(int recordedSeconds) {
    if (done)
        return false;
    done = true;
    int seconds = recordedSeconds;
    if (audioBegun) {
        std::unique_ptr<sndsrc> audio(openWavFileSource(audioPath().c_str()));
        if (audio && audio->rate > 0)
            seconds = audio->len / audio->rate;
    }
    appendPiece(info, lengthPiece(seconds));
    journalBegin(msgId, notificationWParam(), info);
    // Written even when empty: it replaces whatever a crash left under the
    // name, and marks the message not played. A record that fails now is
    // written again later (or recovered): the details wait for it.
    const std::string detailsFile = detailsPath(msgId);
    if (!writeDetails(detailsFile, details))
        platform::logLine("messages", "cannot write " + detailsFile +
                                          ": the message is filed without its caller details");
    return writeRecord(recordPath(), info);
}

bool newmessage::writeAgain() {
    return done && writeRecord(recordPath(), info);
}

bool newmessage::audioHoldsFrames() const {
    if (!audioBegun)
        return false;
    std::unique_ptr<sndsrc> audio(openWavFileSource(audioPath().c_str()));
    return audio && audio->len > 0;
}

int newmessage::notificationWParam() const {
    return messages::notificationWParam(info);
}

} // namespace messages
