// The writer side of one call's message: the id allocated when the call is
// answered, the info text built while it runs, the record written when it
// ends.
//
// Two lines may answer within the same second. An id counts as taken when its
// record file exists or when a call in progress on another line holds it;
// the ids in progress live in one inprogressids that every line of the
// program shares (sharedIdsInProgress(), or one the composition root or a
// test owns and passes to each line).
//
// Usage (answering script):
//     auto msg = messages::newmessage::start(clock, messages::sharedIdsInProgress(), callerText);
//     record to msg->audioPath() ...
//     msg->setMailbox(5);  msg->notePlay(path);
//     if (msg->finish(recordedSeconds))
//         post(hwndMain, 0x407, msg->notificationWParam(), msg->id());
//     msg.reset();        // releases the id (the record file now holds it)
//
// Loop thread only.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "messages/msgdetails.h"
#include "messages/msgid.h"

namespace platform {
class clock;
}

namespace messages {

// Ids held by calls in progress.
class inprogressids {
public:
    bool held(msgid id) const { return ids.count(id) != 0; }
    // False when already held.
    bool hold(msgid id) { return ids.insert(id).second; }
    void release(msgid id) { ids.erase(id); }
    bool empty() const { return ids.empty(); }

private:
    std::set<msgid> ids;
};

// The one set of the program's lines.
inprogressids& sharedIdsInProgress();

// The first id from the clock's time on whose record and audio names are
// both free (no file, link or anything else there) and that is not held in
// `ids` (the time moved on by whole seconds).
msgid allocateId(const platform::clock& clk, const inprogressids& ids);

class newmessage {
public:
    // Allocates an id now, holds it in `ids` (which must outlive the object)
    // and starts the text with the date/time and caller pieces.
    static std::unique_ptr<newmessage> start(const platform::clock& clk, inprogressids& ids,
                                             std::string_view callerText);
    // Holds a given id (as start does, without allocating).
    newmessage(inprogressids& ids, msgid id, std::string_view callerText);
    ~newmessage(); // releases the id
    newmessage(const newmessage&) = delete;
    newmessage& operator=(const newmessage&) = delete;

    msgid id() const { return msgId; }
    std::string recordPath() const;
    std::string audioPath() const;
    // The audio path for a recording about to start: the recording file is
    // created exclusively, so a second recording of the same call first
    // removes the one this call made before. The script files a recording
    // that holds audio before it starts another (audio spoken is never
    // discarded): only an empty one is removed here.
    std::string freshAudioPath();
    const std::string& text() const { return info; }

    // "play " + path / "TNF " + target, cut to the room left.
    void notePlay(std::string_view path);
    void noteTransfer(std::string_view target);
    // "no audio received": the caller was never heard.
    void noteNoAudio();
    // "TAKEN": the owner took the call during its message.
    void noteTaken();
    // The mailbox prefix for voice mailbox `digit` (0..9).
    void setMailbox(int digit);
    // The caller's name, address and number, filed beside the record.
    void setCaller(std::string_view name, std::string_view uri, std::string_view number);

    // Appends the length piece and writes the details file, then the record
    // (so a listed record finds its details). The length is that of the
    // audio file when the call recorded one (what a caller hears when it is
    // played), else `recordedSeconds`. The filing is noted in the filing
    // journal first (messages/filingjournal.h). False when the record cannot
    // be written: then the message is not there yet and no notification is
    // due; writeAgain() tries again with the same text (the details stay
    // for it). Details that cannot be written cost only the caller's name:
    // the record is still written. Call once; later calls do nothing and
    // return false.
    bool finish(int recordedSeconds);
    bool finished() const { return done; }
    // After a finish() that could not write the record: writes it now.
    bool writeAgain();
    // Whether the call made an audio file that holds anything.
    bool audioHoldsFrames() const;

    // wParam of the 0x407 notification: 0, or mailbox digit + 1.
    int notificationWParam() const;

private:
    inprogressids& held;
    msgid msgId;
    std::string info;
    bool done = false;
    bool audioBegun = false; // freshAudioPath() was asked: the audio file is ours
    msgdetails details;      // the caller as the line named it; not played
};

} // namespace messages
