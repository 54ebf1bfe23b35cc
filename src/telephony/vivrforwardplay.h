// vIVRForwardPlay: the script of a telephone forwarding call.
//
// The main window installs it on line 0 with its mailbox set and places the
// call. The person called hears a repeating tone (52 times in all, then the
// line hangs up); '1' plays the mailbox's messages one after another, then
// "sysNMM.wav", and the tone resumes. During playback the keys of remote
// access apply: '2' next, '3' delete and go on, '7' again, '9' hang up.
//
// However the call ends (never answered, refused, busy, completed, hung up by
// the far end), disconnect puts a fresh answering script back on the line;
// when the call never connected, that deletes this script.
//
// It never answers an incoming call: the messages are offered only to the
// number the owner configured, never to whoever happens to call the line
// while the forwarding call is set up.
#pragma once

#include "telephony/vivrmessageplay.h"

#include <cstdint>

namespace telephony {

// Tone repetitions after the first before the line hangs up.
inline constexpr int maxToneRepeats = 50;

class vIVRForwardPlay : public vIVRMessagePlay {
public:
    explicit vIVRForwardPlay(int mailbox);

    bool answer(int rings, const char* callerId) override;
    void start() override;
    void press(char key) override;
    void playcomplete() override;
    void disconnect() override;

    std::int32_t toneCount = 0; // tone repetitions since start or the last '1'
};

} // namespace telephony
