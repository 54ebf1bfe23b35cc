// vIVR: the base class of call scripts.
//
// A script decides what happens on a call: whether to answer, what to play,
// what each key does, when to record and when to hang up. Its line calls the
// operations below from its message handlers; the script acts on the call
// only through its line's operations (play, recordFile, dial, hangUp, ...).
//
// Order of calls on an incoming call: answer on the installed script at each
// ring until it returns true; start when the call connects; then any number
// of press, playcomplete, dialcomplete, timeout or recordtime (once a
// second), busy; finally disconnect once when the call has ended. A script
// switched in during a call (line::switchScript) receives start at the switch
// and disconnect at the end of the call; the script it replaced receives no
// disconnect. On an outgoing call answer is not called.
//
// Conventions: a script records what it is doing before it asks the line to
// play, record or dial, because the completion may arrive from inside that
// very request; it hangs up only through its line's hangUp. A script that
// switches itself out (switchScript) may have been deleted when the call
// returns and must not touch its members afterwards.
//
// Scripts are created with new and deleted through the virtual destructor by
// whoever owns them at the moment (the line: see line.h).
#pragma once

namespace telephony {

class line;

class vIVR {
public:
    vIVR() = default;
    vIVR(const vIVR&) = delete;
    vIVR& operator=(const vIVR&) = delete;
    virtual ~vIVR();

    // On each ring (`rings` the ring count, 0 for a call offered) of an
    // incoming call, until it returns true. Default: true.
    virtual bool answer(int rings, const char* callerId);
    // The script became active (call connected, switched in, restarting).
    virtual void start();
    // A DTMF key: '0'-'9', '*', '#', 'A'-'D'.
    virtual void press(char key);
    // Digit generation started with dial has ended or was refused.
    virtual void dialcomplete();
    // Playback started with play has ended, or could not start.
    virtual void playcomplete();
    // Each second without playing, dialling or recording, with the line's
    // idle count. Default: start() at 10, hang up above 25.
    virtual void timeout(int seconds);
    // Each second of recording, with the line's idle count. Default: above
    // 60, reset the count and start().
    virtual void recordtime(int seconds);
    // The call reached the busy state. Default: hang up.
    virtual void busy();
    // The recording in progress ended because its file could not be written
    // (a full disk); `recordedSeconds` is the length kept. The line has
    // stopped recording and reopened playback. Default: hang up.
    virtual void recordfailed(int recordedSeconds);
    // The connected call ended (active script), or an outgoing call failed or
    // ended unconnected (installed script).
    virtual void disconnect();

    line* callLine = nullptr; // the line the script runs on; not owned
};

} // namespace telephony
