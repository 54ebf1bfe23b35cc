#include "platform/telephony/sip/dtmf.h"

#include "platform/telephony/sip/sipaddress.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::sip {

namespace {

constexpr std::uint8_t eventVolume = 10; // -10 dBm0
constexpr unsigned endPackets = 3;

} // namespace

bool dtmfTone(char key, std::uint32_t phase, std::int16_t* samples, std::size_t count) {
    static const int rows[4] = {697, 770, 852, 941};
    static const int cols[4] = {1209, 1336, 1477, 1633};
    static const char layout[] = "123A456B789C*0#D";
    int code = digitEvent(key);
    if (code < 0)
        return false;
    // The search below has no bound, so k must occur in layout; going through the event code
    // brings the key to eventDigit's spelling first.
    char k = eventDigit(code);
    int i = 0;
    while (layout[i] != k)
        ++i;
    // Four keys to a row: '6' is at index 6, so row 1 and column 2, 770 and 1477 Hz.
    double f1 = rows[i / 4], f2 = cols[i % 4];
    for (std::size_t n = 0; n < count; ++n) {
        double t = static_cast<double>(phase + n) / 8000.0;
        // The two sines together stay within 14000, inside the 16-bit range.
        double v = 7000.0 * std::sin(2 * std::numbers::pi * f1 * t) +
                   7000.0 * std::sin(2 * std::numbers::pi * f2 * t);
        samples[n] = static_cast<std::int16_t>(std::lround(v));
    }
    return true;
}

void digitsender::start(std::string_view digits, unsigned durationMs, bool events) {
    keys.clear();
    for (char c : digits)
        if (c == ',' || digitEvent(c) >= 0)
            keys.push_back(c);
    unsigned ms = durationMs ? std::clamp(durationMs, 40u, 2000u) : defaultMs;
    // Rounds to the nearest frame: 50 ms gives 60 / 20 = 3 frames. The clamp keeps this between 2
    // and 100.
    keyFrames = (ms + frameMs / 2) / frameMs;
    useEvents = events;
    pos = 0;
    frame = 0;
    endsLeft = 0;
    phase = 0;
    justFinished = false;
    // With nothing to send, next stays idle and would never raise the flag, so it is raised here.
    if (keys.empty())
        justFinished = true;
}

// A stopped sending is not reported by finished.
void digitsender::stop() {
    keys.clear();
    pos = 0;
    endsLeft = 0;
    justFinished = false;
}

digitsender::output digitsender::next(std::int16_t* samples, std::uint8_t* payload,
                                      bool& newEvent) {
    newEvent = false;
    if (endsLeft > 0) {
        // The last key's end packets; the sending is over after the third.
        --endsLeft;
        // At most 100 frames of 160 samples, 16000, so the duration fits the 16-bit field.
        auto duration = static_cast<std::uint16_t>(keyFrames * frameSamples);
        payload[0] = static_cast<std::uint8_t>(digitEvent(keys.back()));
        payload[1] = 0x80 | eventVolume;
        payload[2] = static_cast<std::uint8_t>(duration >> 8);
        payload[3] = static_cast<std::uint8_t>(duration);
        if (endsLeft == 0) {
            keys.clear();
            pos = 0;
            justFinished = true;
        }
        return output::event;
    }
    if (pos >= keys.size())
        return output::idle;

    char key = keys[pos];
    bool last = pos + 1 == keys.size();
    // A short key sent as events may need more than its gap: 2 tone frames and 2 gap frames cannot
    // hold 3 end packets, so it takes 5.
    unsigned frames = key == ',' ? pauseMs / frameMs
                                 : std::max(2 * keyFrames, useEvents ? keyFrames + endPackets : 0u);
    output out = output::silence;
    if (key != ',') {
        if (useEvents) {
            // Tone frames carry the growing duration; the first three gap
            // frames carry the end packets.
            if (frame < keyFrames + endPackets) {
                bool end = frame >= keyFrames;
                // With 5 tone frames the duration runs 160, 320 up to 800, and the end packets
                // repeat 800.
                unsigned f = end ? keyFrames : frame + 1;
                auto duration = static_cast<std::uint16_t>(f * frameSamples);
                payload[0] = static_cast<std::uint8_t>(digitEvent(key));
                payload[1] = static_cast<std::uint8_t>((end ? 0x80 : 0) | eventVolume);
                payload[2] = static_cast<std::uint8_t>(duration >> 8);
                payload[3] = static_cast<std::uint8_t>(duration);
                newEvent = frame == 0;
                out = output::event;
            }
            if (last && frame + 1 == keyFrames) {
                // Nothing follows the last key: its end packets close the sending.
                endsLeft = endPackets;
                ++pos;
                frame = 0;
                return out;
            }
        } else if (frame < keyFrames) {
            dtmfTone(key, phase, samples, frameSamples);
            // Carrying the phase over keeps the waveform continuous from one frame to the next.
            phase += frameSamples;
            out = output::tone;
            if (last && frame + 1 == keyFrames) {
                ++pos;
                frame = 0;
                keys.clear();
                pos = 0;
                justFinished = true;
                return out;
            }
        }
    }
    if (++frame >= frames) {
        frame = 0;
        phase = 0;
        ++pos;
        if (pos >= keys.size()) {
            keys.clear();
            pos = 0;
            justFinished = true;
        }
    }
    return out;
}

char eventreceiver::packet(std::uint32_t ts, const std::uint8_t* payload, std::size_t size) {
    if (size < 4)
        return 0;
    any = true;
    // haveLast lets a first packet with timestamp 0 count as new although lastTs also starts at 0.
    if (!haveLast || ts != lastTs) {
        haveLast = true;
        lastTs = ts;
        reported = false;
    }
    if (reported)
        return 0;
    // An unknown event code leaves reported unset, so a later packet with the same timestamp can
    // still give a key.
    char key = eventDigit(payload[0]);
    if (!key)
        return 0;
    // The first packet of a press that arrives, be it a start or (when all
    // before it were lost) an end packet.
    reported = true;
    return key;
}

bool keymerger::take(char key, path from, std::uint64_t nowMs) {
    last& mine = paths[from == path::event ? 0 : 1];
    last& other = paths[from == path::event ? 1 : 0];
    bool same =
        other.key == key && !other.matched && nowMs >= other.atMs && nowMs - other.atMs <= pressMs;
    mine = {key, nowMs, same};
    if (same)
        other.matched = true;
    return !same;
}

} // namespace platform::sip
