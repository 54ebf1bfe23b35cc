// Keys on a call's audio path, both ways, one 20 ms frame at a time.
//
// digitsender turns a dial string into what each frame carries while it is
// sent: RFC 4733 telephone-event payloads (to a peer that offered
// telephone-event) or in-band dual tones, with the gap after each key and
// two seconds of silence for a ','. eventreceiver turns received
// telephone-event packets into keys, once per key press (a press repeats its
// packets and sends its end packet three times). Pure; one thread (the SIP
// stack's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sip {

class digitsender {
public:
    static constexpr unsigned frameSamples = 160;
    static constexpr unsigned frameMs = 20;
    static constexpr unsigned defaultMs = 100; // tone and gap of each key
    static constexpr unsigned pauseMs = 2000;  // a ','

    enum class output {
        idle,    // not sending: the frame carries the call's audio
        silence, // the frame carries silence (a gap or a pause)
        tone,    // `samples` holds the frame (in-band)
        event,   // `payload` holds a 4-byte telephone-event payload
    };

    // Starts sending `digits` ('0'-'9', '*', '#', 'A'-'D', ','; others are
    // skipped) with each key lasting `durationMs` (0: 100 ms; clamped to
    // 40..2000, whole frames) followed by a gap as long; `events` chooses
    // RFC 4733 over in-band tones. Replaces a sending in progress.
    void start(std::string_view digits, unsigned durationMs, bool events);
    // Stops at once (an event in progress gets no end packet: the peer ends it
    // by its own timeout, as after a lost end).
    void stop();
    bool active() const { return pos < keys.size() || endsLeft > 0; }

    // The current frame. For output::event, `newEvent` is true on the first
    // packet of a key (it carries the marker bit and a new timestamp).
    output next(std::int16_t* samples, std::uint8_t* payload, bool& newEvent);

    // True once, on the frame after the last key's last tone or end packet
    // went out (the sending is over; the trailing gap is not waited for).
    bool finished() {
        bool f = justFinished;
        justFinished = false;
        return f;
    }

private:
    std::string keys;
    std::size_t pos = 0;
    unsigned keyFrames = 5;
    bool useEvents = true;
    unsigned frame = 0;    // frame within the current key (tone, then gap)
    unsigned endsLeft = 0; // end packets still to send for the last key
    std::uint32_t phase = 0;
    bool justFinished = false;
};

class eventreceiver {
public:
    // One received telephone-event payload with its RTP timestamp. Returns the
    // key to report (at the first packet of a press, or at its end packet if
    // every earlier packet was lost), else 0.
    char packet(std::uint32_t ts, const std::uint8_t* payload, std::size_t size);
    // True once any telephone-event packet arrived.
    bool seen() const { return any; }

private:
    bool any = false;
    bool haveLast = false;
    std::uint32_t lastTs = 0;
    bool reported = false;
};

// The keys of one call from its two paths, RFC 4733 events and tones in the
// audio, as one stream. Phones and gateways that offer telephone-event may
// send a press either way or both ways at once; a key from one path that
// follows the same key from the other within `pressMs` (and that key not
// already matched) is the same press and is dropped. Pure; one thread.
class keymerger {
public:
    enum class path { event, tone };
    // Longer than a press takes to reach both detectors (the tone path
    // lags by the playout delay and the detector's own 40 ms or so), shorter
    // than two presses of one key on a keypad.
    static constexpr std::uint64_t pressMs = 400;

    // Key `key` from `from` at `nowMs` (monotonic): true to report it.
    bool take(char key, path from, std::uint64_t nowMs);

private:
    struct last {
        char key = 0;
        std::uint64_t atMs = 0;
        bool matched = false; // paired with a key of the other path already
    };
    last paths[2];
};

// Writes `count` samples of the dual tone of `key` starting at sample
// `phase` (8000 Hz, about -7 dBm0 per tone). False for a key with no tone.
bool dtmfTone(char key, std::uint32_t phase, std::int16_t* samples, std::size_t count);

} // namespace platform::sip
