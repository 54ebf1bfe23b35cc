// vIVRMain: the answering script.
//
// On each ring it asks the answer policy whether to answer; when it answers it
// names the message the call may leave (the first free id from the current
// time) and starts the call's information line. It plays the current greeting
// ([settings] ogm), acts on keys through the greeting's key menu, transfers
// calls openly or with screening, records messages into the general mailbox
// or into mailboxes 0-9, hands the call to remote access on '*', hangs up on
// '#', and when the call ends writes the 80-byte record and posts 0x407 to the
// main window (wParam 0 for the general mailbox, mailbox + 1 otherwise;
// lParam the message id).
//
// Nothing a caller has said is thrown away: before each tone the
// recording's file is made (a store that cannot take it greets and says
// goodbye without the tone, as when space is low); during the general
// recording a key the menu does not know is ignored, and one it knows first
// files what was recorded as a message of its own; a record that cannot be
// written is kept by LineApp until it can be. The record's length is what
// its recording holds.
//
// States (what is playing, and what follows when it ends):
//    0 greeting                        -> 1, the tone
//    1 tone before a general message   -> record
//    2 a key's sound, or invalid key   -> greeting again
//    3 goodbye                         -> hang up
//    4 announcement, open transfer     -> transfer
//    5 announcement, screened transfer -> dial the extension
//    6 question to the extension       -> ask again, or refuse after the 5th
//    7 refused: digits, then prompt    -> message or greeting
//    8 accepted: digits being sent     -> (hang up when sent)
//    9 mailbox greeting                -> 10, the tone
//   10 tone before a mailbox message   -> record
//
// One vIVRMain is installed on every open line and serves call after call.
#pragma once

#include "telephony/vivr.h"

#include "messages/msgid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace messages {
class newmessage;
}

namespace telephony {

// Prompts of the answering script, in the program directory.
inline constexpr const char* promptTone = "sysTone.wav";
inline constexpr const char* promptDrop = "sysDrop.wav";
inline constexpr const char* promptInvalidKey = "sysInKey.wav";
inline constexpr const char* promptTransfer = "sysTnf.wav";
inline constexpr const char* promptTransferQuestion = "sysTnfQu.wav";
inline constexpr const char* promptTransferRefused = "sysTnfRj.wav";

// The new-message notification to the main window.
inline constexpr unsigned wmNewMessageMsg = 0x407;

class vIVRMain : public vIVR {
public:
    vIVRMain();
    ~vIVRMain() override;

    bool answer(int rings, const char* callerId) override;
    void start() override;
    void press(char key) override;
    void dialcomplete() override;
    void playcomplete() override;
    void recordtime(int seconds) override;
    void busy() override;
    // The recording ended on a failed write: the caller hears the goodbye.
    void recordfailed(int recordedSeconds) override;
    void disconnect() override;
    // The owner takes the call while its message is being recorded: the
    // recording stops, the part so far is filed as a message marked
    // "TAKEN" (and announced, 0x407), and `next` (owned) becomes the
    // call's script. False, with `next` deleted, when no message is being
    // recorded.
    bool take(vIVR* next);

    // The call's message as far as it goes (empty before the first answer).
    std::string info() const;
    std::string txtPath() const;
    std::string wavPath() const;
    messages::msgid msgTime() const;

    std::int32_t recSeconds = 0;    // seconds recorded so far in this recording
    std::int32_t state = 0;         // 0..10, see above
    std::string transferNumber;     // dial string of the chosen transfer (<= 38)
    std::string acceptDigits;       // sent when a screened transfer is accepted
    std::string rejectDigits;       // sent when it is refused
    bool rejectToMessage = false;   // after a refusal, take a message
    std::int32_t rejectMailbox = 0; // the mailbox for that message (the key's digit)
    bool transferByTapi = false;    // open transfer by the service, not by digits
    std::int32_t questionsLeft = 0; // times the accept question may still play

private:
    void keyMenu(int digit);
    // State 3: the goodbye prompt, then the line hangs up.
    void goodbye();
    void takeMailboxMessage(int mailbox);
    // Before a tone: room on the disk, and the recording's file made (a
    // store that cannot take it is reported and the caller hears the
    // goodbye instead).
    bool readyToRecord();
    // A key acts during the general recording: the recording stops, and
    // what it holds is filed as this call's message; the call goes on with
    // a new one.
    void keepRecordingSoFar();

    std::string callerText; // the caller piece of the call's message
    // Gives the new message the caller's name, address and number.
    void noteCaller();

    // The id, paths and information line of the current (or last) call; it
    // holds the id among the calls in progress until the next answer.
    std::unique_ptr<messages::newmessage> msg;
};

} // namespace telephony
