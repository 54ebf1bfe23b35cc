// The media helpers of the provider: the playout buffer, keys sent and
// received on the RTP path, and the fax calling tone detector.
#include "platform/telephony/sip/dtmf.h"
#include "platform/telephony/sip/playout.h"
#include "platform/telephony/sip/tonedetect.h"

#include "sipfixture.h"

namespace siptest {
namespace {

using namespace platform::sip;

// RTP timestamps count samples here, so packets that follow each other without a gap have
// timestamps F apart.
constexpr unsigned F = playout::frameSamples;

// Samples 0, 1, 2, ... so that what comes out shows where it came from.
std::vector<std::int16_t> ramp(std::size_t n, std::int16_t first) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
    return s;
}

// Each take moves the playout on by one frame whether or not a packet is there for it, so the
// position in the result is also the time at which a sample was played.
std::vector<std::int16_t> takeFrames(playout& p, unsigned frames) {
    std::vector<std::int16_t> out;
    std::int16_t f[F];
    for (unsigned i = 0; i < frames; ++i) {
        p.take(f);
        out.insert(out.end(), f, f + F);
    }
    return out;
}

TEST(playout, OutOfOrderPacketsComeOutInTimestampOrderAfterTheDelay) {
    // The delay is given in samples. It is what leaves room for the packet at 1000 + F to arrive
    // after the one at 1000 + 2F and still be played in its place.
    playout p(2 * F);
    auto a = ramp(F, 1), b = ramp(F, 1 + F), c = ramp(F, 1 + 2 * F);
    p.put(7, 1000, a.data(), F);
    p.put(7, 1000 + 2 * F, c.data(), F);
    p.put(7, 1000 + F, b.data(), F);
    std::vector<std::int16_t> out = takeFrames(p, 5);
    // Two frames of delay, then the three packets in order.
    for (unsigned i = 0; i < 2 * F; ++i)
        ASSERT_EQ(out[i], 0);
    for (unsigned i = 0; i < 3 * F; ++i)
        ASSERT_EQ(out[2 * F + i], static_cast<std::int16_t>(1 + i));
    // The statistics count samples, not packets: three packets make 3 * F.
    EXPECT_EQ(p.stats().delivered, 3u * F);
    EXPECT_EQ(p.stats().dropped, 0u);
}

TEST(playout, LostLateAndDuplicatePackets) {
    // Without a delay the first packet plays in the first frame, so the three frames taken below
    // stand for timestamps 0, F and 2F.
    playout p(0);
    auto s = ramp(F, 100);
    p.put(1, 0, s.data(), F);
    // ts F is lost; 2F arrives.
    p.put(1, 2 * F, s.data(), F);
    p.put(1, 2 * F, s.data(), F); // a duplicate
    std::vector<std::int16_t> out = takeFrames(p, 3);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[F], 0) << "the lost packet plays as silence";
    EXPECT_EQ(out[2 * F], 100);
    // Now the lost packet turns up, after its time: dropped.
    p.put(1, F, s.data(), F);
    // F samples for the duplicate and F for the packet that came too late. The gap already counted
    // as concealed is not taken back when the lost packet turns up.
    EXPECT_EQ(p.stats().dropped, 2u * F);
    EXPECT_EQ(p.stats().concealed, 1u * F);
    EXPECT_EQ(p.stats().restarts, 0u);
}

TEST(playout, NewStreamOrTimestampJumpStartsAfresh) {
    playout p(F);
    auto s = ramp(F, 5);
    p.put(1, 5000, s.data(), F);
    takeFrames(p, 1);
    p.put(2, 90, s.data(), F); // another SSRC
    EXPECT_EQ(p.stats().restarts, 1u);
    std::vector<std::int16_t> out = takeFrames(p, 2);
    EXPECT_EQ(out[F], 5) << "the new stream plays after the delay";
    p.put(2, 90 + 200000, s.data(), F); // far ahead: a new timeline
    EXPECT_EQ(p.stats().restarts, 2u);
    // This is timestamp 100090 after 200090. So large a step back starts a new timeline, while the
    // packet that was late by little in the test above was just dropped.
    p.put(2, 90 + 200000 - 100000, s.data(), F); // far behind
    EXPECT_EQ(p.stats().restarts, 3u);
}

TEST(playout, TheTenSecondsOfPacketsAStallHeldBackAreAllKept) {
    // The receiving program was stopped: 500 packets (10 s) reach the buffer
    // before any frame is taken. They are the caller's words, not a jump.
    playout p(3 * F);
    constexpr unsigned packets = 500;
    for (unsigned k = 0; k < packets; ++k) {
        auto s = ramp(F, static_cast<std::int16_t>(k % 100));
        p.put(1, 1000 + k * F, s.data(), F);
    }
    EXPECT_EQ(p.stats().restarts, 0u);
    EXPECT_EQ(p.ahead(), packets * F) << "all of it beyond the delay";
    std::vector<std::int16_t> out = takeFrames(p, packets + 3);
    for (unsigned k = 0; k < packets; ++k)
        ASSERT_EQ(out[(3 + k) * F], static_cast<std::int16_t>(k % 100)) << "packet " << k;
    EXPECT_EQ(p.stats().delivered, packets * F);
    EXPECT_EQ(p.stats().dropped, 0u);
    EXPECT_EQ(p.ahead(), 0u);
}

TEST(playout, NothingBeforeTheFirstPacket) {
    playout p;
    std::vector<std::int16_t> out = takeFrames(p, 3);
    for (auto v : out)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(p.stats().concealed, 0u) << "silence before any packet is not a loss";
}

// What digitsender produces for a dial string, frame by frame.
struct sent {
    // Tells which result of the frame counts: for an event it is the payload, for a tone the
    // samples, which run() does not keep.
    digitsender::output what;
    std::uint8_t payload[4];
    bool newEvent;
    bool finished;
};

// Carries on from the state the sender is in, so start() comes first. finished() is read after
// each frame, which ties the end of the sending to the very frame that caused it.
std::vector<sent> run(digitsender& d, unsigned frames) {
    std::vector<sent> out;
    for (unsigned i = 0; i < frames; ++i) {
        sent s{};
        std::int16_t samples[160];
        s.what = d.next(samples, s.payload, s.newEvent);
        s.finished = d.finished();
        out.push_back(s);
    }
    return out;
}

TEST(digitsender, EventsWithGrowingDurationThreeEndsAndAGap) {
    digitsender d;
    // 100 ms are 5 frames of 20 ms. The last argument chooses events on the RTP path; false sends
    // audible tones instead.
    d.start("1#", 100, true);
    std::vector<sent> f = run(d, 20);
    // '1': 5 frames of event, 3 end packets, 2 silent frames; then '#'.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(f[i].what, digitsender::output::event) << i;
        EXPECT_EQ(f[i].payload[0], 1);
        EXPECT_EQ(f[i].payload[1] & 0x80, 0);
        // The duration is a 16-bit number, high byte first, and grows by 160 with each frame: 160,
        // 320, up to 800 in the fifth.
        EXPECT_EQ((f[i].payload[2] << 8) | f[i].payload[3], 160 * (i + 1));
        EXPECT_EQ(f[i].newEvent, i == 0);
    }
    for (int i = 5; i < 8; ++i) {
        ASSERT_EQ(f[i].what, digitsender::output::event);
        // The top bit of the second byte marks the end of the event. All three end packets repeat
        // the final duration of 800, so losing one or two of them does no harm.
        EXPECT_EQ(f[i].payload[1] & 0x80, 0x80);
        EXPECT_EQ((f[i].payload[2] << 8) | f[i].payload[3], 800);
    }
    EXPECT_EQ(f[8].what, digitsender::output::silence);
    EXPECT_EQ(f[9].what, digitsender::output::silence);
    // One key takes 5 + 3 + 2 = 10 frames, so the second starts at frame 10 and has its end
    // packets in frames 15 to 17.
    EXPECT_EQ(f[10].payload[0], 11) << "'#' is event 11";
    EXPECT_TRUE(f[10].newEvent);
    // The last key ends the sending with its third end packet.
    for (int i = 10; i < 17; ++i)
        EXPECT_FALSE(f[i].finished) << i;
    EXPECT_TRUE(f[17].finished);
    EXPECT_EQ(f[18].what, digitsender::output::idle);
    EXPECT_FALSE(d.active());
}

TEST(digitsender, TonesAndPauses) {
    digitsender d;
    d.start("5,5", 0, false);
    // With duration 0 a key gets 5 frames. So the tone fills frames 0 to 4, the gap 5 to 9, the
    // comma's pause of 2 s 10 to 109 and the second tone 110 to 114; one more frame shows the idle
    // state.
    std::vector<sent> f = run(d, 5 + 5 + 100 + 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f[i].what, digitsender::output::tone);
    for (int i = 5; i < 110; ++i)
        EXPECT_EQ(f[i].what, digitsender::output::silence) << i;
    EXPECT_EQ(f[110].what, digitsender::output::tone);
    EXPECT_TRUE(f[114].finished) << "done when the last tone went out";
    EXPECT_EQ(f[115].what, digitsender::output::idle);
}

TEST(digitsender, NothingToSendFinishesAtOnceAndStopIsSilent) {
    digitsender d;
    d.start("xyz", 0, true);
    // None of the characters is a key, so the sender is finished before any frame was asked for. A
    // caller waiting for the end must not rely on next() being called first.
    EXPECT_TRUE(d.finished());
    d.start("123", 0, true);
    run(d, 3);
    d.stop();
    EXPECT_FALSE(d.active());
    // Stopping is not finishing: a sending that was cut off must not look like one that completed.
    EXPECT_FALSE(d.finished());
}

TEST(dtmfTone, TheTwoFrequenciesOfTheKey) {
    std::vector<std::int16_t> s(800);
    ASSERT_TRUE(dtmfTone('9', 0, s.data(), s.size()));
    // The two tones share the energy, about half each, so the limit is 0.4 and not the 0.8 used
    // for a single tone.
    EXPECT_GT(toneShare(s, 0, 800, 852), 0.4);
    EXPECT_GT(toneShare(s, 0, 800, 1477), 0.4);
    EXPECT_LT(toneShare(s, 0, 800, 697), 0.02);
    EXPECT_FALSE(dtmfTone(',', 0, s.data(), s.size()));
}

TEST(eventreceiver, OneKeyPerPressEvenWhenItsStartIsLost) {
    eventreceiver r;
    // The bytes are the event, the end bit with the volume, and the duration: 1, 64 is 320 and 3,
    // 32 is 800. 0x8A is the volume 10 with the end bit set.
    std::uint8_t start[4] = {5, 10, 0, 160}, more[4] = {5, 10, 1, 64}, end[4] = {5, 0x8A, 3, 32};
    EXPECT_FALSE(r.seen());
    // The key is given with the first packet of a new timestamp; later packets with that timestamp
    // give 0, the repeated end packets included.
    EXPECT_EQ(r.packet(1000, start, 4), '5');
    EXPECT_TRUE(r.seen());
    EXPECT_EQ(r.packet(1000, more, 4), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.packet(1000, end, 4), 0);
    // The same key again is a new press (a new timestamp).
    EXPECT_EQ(r.packet(2000, start, 4), '5');
    // A press of which only the end packets arrive.
    std::uint8_t hashEnd[4] = {11, 0x8A, 3, 32};
    EXPECT_EQ(r.packet(3000, hashEnd, 4), '#');
    EXPECT_EQ(r.packet(3000, hashEnd, 4), 0);
    EXPECT_EQ(r.packet(4000, hashEnd, 3), 0) << "too short";
    std::uint8_t flash[4] = {16, 10, 0, 160};
    EXPECT_EQ(r.packet(5000, flash, 4), 0) << "not a key";
}

TEST(keymerger, APressThatComesBothWaysCountsOnce) {
    using P = keymerger::path;
    struct step {
        char key;
        P from;
        std::uint64_t atMs;
        bool reported;
    };
    struct row {
        const char* name;
        std::vector<step> steps;
    } const rows[] = {
        {"event, then its tone", {{'5', P::event, 0, true}, {'5', P::tone, 120, false}}},
        {"tone, then its late event", {{'5', P::tone, 0, true}, {'5', P::event, 90, false}}},
        {"one key twice, each press both ways",
         {{'1', P::event, 0, true},
          {'1', P::tone, 110, false},
          {'1', P::event, 250, true},
          {'1', P::tone, 360, false}}},
        {"tones only", {{'7', P::tone, 0, true}, {'7', P::tone, 200, true}}},
        {"events only", {{'7', P::event, 0, true}, {'7', P::event, 200, true}}},
        {"another key by tone", {{'5', P::event, 0, true}, {'6', P::tone, 100, true}}},
        {"the same key by tone long after", {{'5', P::event, 0, true}, {'5', P::tone, 900, true}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        keymerger m;
        for (const step& st : r.steps)
            EXPECT_EQ(m.take(st.key, st.from, 1000 + st.atMs), st.reported) << st.atMs;
    }
}

// Feeds `s` 20 ms at a time; the frame (counted from 1) at which it fired, or 0.
unsigned firesAt(const std::vector<std::int16_t>& s) {
    // A fresh detector for each signal, so nothing heard in one case counts towards the next.
    // Samples at the end that do not fill a frame are left out.
    cngdetector d;
    for (std::size_t i = 0; i + 160 <= s.size(); i += 160)
        if (d.frame(s.data() + i))
            return static_cast<unsigned>(i / 160 + 1);
    return 0;
}

TEST(cngdetector, FaxCallingToneAndWhatIsNotOne) {
    std::vector<std::int16_t> cng = tone(0, 1, 0);
    append(cng, tone(1100, 0.5, 3000));
    // The second of silence is 50 frames, and the detector fires on the 20th frame of the tone.
    // The 0.3 s tone below has only 15 frames and stays under that.
    EXPECT_EQ(firesAt(cng), 50u + 20u) << "400 ms into the tone";
    EXPECT_EQ(firesAt(tone(1100, 0.3, 3000)), 0u) << "too short";
    EXPECT_EQ(firesAt(tone(1000, 2, 3000)), 0u) << "another frequency";
    EXPECT_EQ(firesAt(tone(1100, 2, 20)), 0u) << "too quiet";
    EXPECT_EQ(firesAt(tone(1209, 2, 3000, 697)), 0u) << "a key";
    std::vector<std::int16_t> withSpeech = tone(1100, 2, 3000);
    std::vector<std::int16_t> voice = tone(300, 2, 6000);
    // Both are halved before they are added so that the sum stays within 16 bits. The voice keeps
    // twice the amplitude of the tone, 3000 against 1500.
    for (std::size_t i = 0; i < withSpeech.size(); ++i)
        withSpeech[i] = static_cast<std::int16_t>(withSpeech[i] / 2 + voice[i] / 2);
    EXPECT_EQ(firesAt(withSpeech), 0u) << "the tone under a louder voice";
}

} // namespace
} // namespace siptest
