// The wave layer's bookkeeping, on a device that the test drives by hand:
// header flags, completion messages through the loop, reset, close, removal
// of a call device, volume.
#include "platform/wave/wave.h"

#include "platform/eventloop/virtualloop.h"
#include "platform/wave/wavedevice.h"
#include "platform/wave/waveport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Tests the wave layer from both sides: as a player that opens a handle and queues buffers, and as
// the backend behind it. The device keeps the port it is given at open, and the test calls pull,
// played or push on that port in the place of audio hardware. Header flags change during those
// calls, while completion messages wait in the virtual loop until it is run and only then land in
// `got`. So a test can look at flags first and at messages after runUntilIdle. The stream's hooks
// and destructor count into the device, which shows when the layer calls or destroys it.
struct handdevice final : wavedevice {
    struct stream final : wavestream {
        handdevice* dev;
        explicit stream(handdevice* d) : dev(d) {}
        ~stream() override { dev->closed++; }
        void queued() override { dev->queuedHooks++; }
        void wasReset() override { dev->resets++; }
    };
    // A refusal returns before the port is stored or a stream is made, so a refused open leaves
    // the device as it was. On success the port is shared, and the test can go on using it
    // whatever the layer does with its own reference.
    waveerr open(std::shared_ptr<waveport> p, std::unique_ptr<wavestream>& s) override {
        if (refuse != waveerr::ok)
            return refuse;
        port = std::move(p);
        s = std::make_unique<stream>(this);
        return waveerr::ok;
    }
    waveerr refuse = waveerr::ok;
    std::shared_ptr<waveport> port;
    int queuedHooks = 0, resets = 0, closed = 0;
};

// One delivered completion. `flagsSeen` holds the header's flags at the time of delivery, not of
// posting, so changes made to the header in between show up here.
struct message {
    unsigned msg;
    wavehandle handle;
    waveheader* hdr;
    std::uint32_t flagsSeen;
};

// Members are initialised in the order they stand in: the loop before the wave system that refers
// to it, and the devices before their registration, which yields the ids. Moving one up past what
// it uses would read an object not yet built.
struct wavelayer : ::testing::Test {
    virtualloop loop;
    wavesystem waves{loop};
    std::shared_ptr<handdevice> out = std::make_shared<handdevice>();
    std::shared_ptr<handdevice> in = std::make_shared<handdevice>();
    std::vector<message> got;
    targetid target = loop.createTarget([this](unsigned m, std::uintptr_t w, std::intptr_t l) {
        // The message carries the header as a bare address and reads through it here, so a header
        // must stay alive until its message is delivered or dropped.
        auto* h = reinterpret_cast<waveheader*>(l);
        got.push_back(message{m, w, h, h->flags.load()});
        return std::intptr_t{0};
    });
    unsigned outId = waves.registerDevice(wavedir::output, "Line 1 playback", out);
    unsigned inId = waves.registerDevice(wavedir::input, "Line 1 recording", in);
    waveformat m16 = waveformat::pcm(1, 8000, 16);

    wavehandle openOut() {
        wavehandle h = 0;
        EXPECT_EQ(waves.openOutput(h, static_cast<int>(outId), m16, target), waveerr::ok);
        return h;
    }
    wavehandle openIn() {
        wavehandle h = 0;
        EXPECT_EQ(waves.openInput(h, static_cast<int>(inId), m16, target), waveerr::ok);
        return h;
    }
};

// The header holds the address of this object's own bytes, so a buffer has to stay in place, with
// `mem` unresized, while the layer has it.
struct buffer {
    std::vector<std::uint8_t> mem;
    waveheader hdr;
    explicit buffer(std::size_t n, std::uint8_t fill = 0) : mem(n, fill) {
        hdr.data = mem.data();
        hdr.length = static_cast<std::uint32_t>(n);
    }
};

TEST_F(wavelayer, OpenChecksDeviceFormatAndTarget) {
    struct row {
        const char* what;
        int device;
        waveformat fmt;
        targetid tgt;
        waveerr want;
    };
    waveformat bad24 = waveformat::pcm(1, 8000, 24);
    waveformat badAlign = m16;
    // Mono at 16 bits makes 2 bytes a frame, so 4 contradicts the other fields although each value
    // is plausible by itself.
    badAlign.blockAlign = 4;
    const row rows[] = {
        {"the call device", static_cast<int>(outId), m16, target, waveerr::ok},
        {"no such id", 7, m16, target, waveerr::badDeviceId},
        {"default without a sound card", waveDefaultDevice, m16, target, waveerr::badDeviceId},
        {"24-bit", static_cast<int>(outId), bad24, target, waveerr::badFormat},
        {"inconsistent block align", static_cast<int>(outId), badAlign, target, waveerr::badFormat},
        {"no target", static_cast<int>(outId), m16, 0, waveerr::invalidParam},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts as a nonzero value, so the check below proves that a failed open sets the handle
        // to 0 and does not just leave it alone.
        wavehandle h = 123;
        EXPECT_EQ(waves.openOutput(h, r.device, r.fmt, r.tgt), r.want);
        EXPECT_EQ(h != 0, r.want == waveerr::ok);
        if (h) {
            EXPECT_EQ(waves.close(h), waveerr::ok);
        }
    }
    // The device's own error must reach the caller unchanged, again with a zero handle.
    out->refuse = waveerr::allocated;
    wavehandle h = 0;
    EXPECT_EQ(waves.openOutput(h, static_cast<int>(outId), m16, target), waveerr::allocated);
    EXPECT_EQ(h, 0u);
}

TEST_F(wavelayer, HeaderFlagsFollowPrepareQueueDoneUnprepare) {
    wavehandle h = openOut();
    buffer b(8);
    EXPECT_EQ(waves.queue(h, b.hdr), waveerr::unprepared);
    ASSERT_EQ(waves.prepare(h, b.hdr), waveerr::ok);
    EXPECT_EQ(b.hdr.flags.load(), whdrPrepared);
    ASSERT_EQ(waves.queue(h, b.hdr), waveerr::ok);
    EXPECT_EQ(b.hdr.flags.load(), whdrPrepared | whdrInQueue);
    EXPECT_EQ(out->queuedHooks, 1);
    EXPECT_EQ(waves.queue(h, b.hdr), waveerr::stillPlaying);
    EXPECT_EQ(waves.unprepare(h, b.hdr), waveerr::stillPlaying);

    std::uint8_t sink[8];
    // Without a third argument, pull counts what it hands out as played, so taking all 8 bytes
    // completes the buffer within this call.
    EXPECT_EQ(out->port->pull(sink, sizeof sink), 8u);
    // Done at once, but the message comes through the loop.
    EXPECT_EQ(b.hdr.flags.load(), whdrPrepared | whdrDone);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(loop.isMessageWaiting());
    loop.runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, MM_WOM_DONE);
    EXPECT_EQ(got[0].handle, h);
    EXPECT_EQ(got[0].hdr, &b.hdr);
    EXPECT_EQ(got[0].flagsSeen & whdrDone, whdrDone);
    EXPECT_EQ(waves.unprepare(h, b.hdr), waveerr::ok);
    // Unprepare takes away only the prepared bit; the done bit stays until the owner clears it.
    EXPECT_EQ(b.hdr.flags.load(), whdrDone);

    // A length without memory behind it is refused at prepare, before the header can get into a
    // queue.
    waveheader noMemory;
    noMemory.length = 4;
    EXPECT_EQ(waves.prepare(h, noMemory), waveerr::invalidParam);
    EXPECT_EQ(waves.prepare(h + 100, b.hdr), waveerr::invalidHandle);
    EXPECT_EQ(waves.start(h), waveerr::invalidHandle) << "start is for input";
}

TEST_F(wavelayer, OutputPlaysBuffersInOrderAcrossPulls) {
    wavehandle h = openOut();
    buffer a(6, 1), b(3, 2), c(4, 3); // b has an odd length: its last byte is skipped
    for (buffer* x : {&a, &b, &c}) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
    // Samples are 2 bytes wide, so b counts for 2 of its 3 bytes: 6 + 2 + 4 = 12.
    EXPECT_EQ(out->port->queuedBytes(), 12u);
    std::uint8_t dst[16] = {};
    EXPECT_EQ(out->port->pull(dst, 4), 4u);
    // The first pull took 4 of a's 6 bytes. This one asks for 16 and gets the 8 that are left: 2
    // from a, 2 from b and 4 from c, joined without a gap.
    EXPECT_EQ(out->port->pull(dst + 4, 16), 8u);
    const std::uint8_t want[] = {1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 3, 3};
    EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
    loop.runUntilIdle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].hdr, &a.hdr);
    EXPECT_EQ(got[1].hdr, &b.hdr);
    EXPECT_EQ(got[2].hdr, &c.hdr);
}

TEST_F(wavelayer, PauseHoldsAndPlayedPositionCompletesLater) {
    wavehandle h = openOut();
    buffer a(4, 1), b(4, 2);
    for (buffer* x : {&a, &b}) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
    std::uint8_t dst[8];
    ASSERT_EQ(waves.pause(h), waveerr::ok);
    EXPECT_EQ(out->port->pull(dst, 8), 0u);
    ASSERT_EQ(waves.restart(h), waveerr::ok);
    // With false, pulled bytes do not count as played. Both buffers have left the queue here but
    // are not done, as with a backend that holds audio for a while before it is heard.
    EXPECT_EQ(out->port->pull(dst, 8, false), 8u);
    EXPECT_EQ(a.hdr.flags.load() & whdrDone, 0u) << "pulled is not yet played";
    // Completion goes by position in the stream: a ends at byte 4 and is done, b ends at byte 8
    // and must wait until the position gets there.
    out->port->played(4);
    EXPECT_EQ(a.hdr.flags.load() & whdrDone, whdrDone);
    EXPECT_EQ(b.hdr.flags.load() & whdrDone, 0u);
    out->port->played(out->port->pulledBytes());
    loop.runUntilIdle();
    EXPECT_EQ(got.size(), 2u);
}

TEST_F(wavelayer, ResetReturnsAllAndLateMessagesSeeClearedFlags) {
    wavehandle h = openOut();
    buffer a(4), b(4), c(4);
    for (buffer* x : {&a, &b, &c}) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
    std::uint8_t dst[4];
    out->port->pull(dst, 4); // a is done, its message in flight
    ASSERT_EQ(waves.reset(h), waveerr::ok);
    EXPECT_EQ(out->resets, 1);
    for (buffer* x : {&a, &b, &c}) {
        EXPECT_EQ(x->hdr.flags.load(), whdrPrepared | whdrDone);
        EXPECT_EQ(waves.unprepare(h, x->hdr), waveerr::ok);
        // Clears the flags while all three messages still wait in the loop. They are delivered all
        // the same and then show 0, so whoever receives a message cannot count on the done bit
        // being set in it.
        x->hdr.flags = 0; // what the players do
    }
    EXPECT_EQ(out->port->queuedBytes(), 0u);
    loop.runUntilIdle();
    ASSERT_EQ(got.size(), 3u);
    for (const message& m : got)
        EXPECT_EQ(m.flagsSeen, 0u);
}

TEST_F(wavelayer, BackendThreadTakesEveryBufferOnceWhileTheLoopQueuesAndResets) {
    // The backend pulls on a thread of its own, 20 ms frames as fast as it
    // can, while the loop thread queues more buffers than the ring first
    // holds, then resets and scribbles over what it got back.
    wavehandle h = openOut();
    // Written only by the backend thread and read here only after join, so it needs no lock.
    std::vector<std::uint8_t> heard;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread backend([&] {
        std::uint8_t frame[320];
        while (!stop.load()) {
            std::size_t n = out->port->pull(frame, sizeof frame);
            heard.insert(heard.end(), frame, frame + n);
            ++passes;
        }
    });
    // Waits until the backend has finished `more` further pulls, counted from now.
    auto passesGo = [&](int more) {
        for (int until = passes.load() + more; passes.load() < until;)
            std::this_thread::yield();
    };
    // A deque, because emplace_back leaves the existing elements where they are; the queued
    // headers and their memory must not move while the backend uses them.
    std::deque<buffer> bufs;
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 100; ++i) {
        // Lengths run from 200 to 398 bytes, so buffer ends keep falling inside the 320-byte
        // frames and pulls have to cross them. The fill value differs from buffer to buffer, which
        // makes a lost or swapped one visible in `heard`.
        bufs.emplace_back(200 + 2 * i, static_cast<std::uint8_t>(i + 1));
        sent.insert(sent.end(), bufs.back().mem.begin(), bufs.back().mem.end());
        waves.prepare(h, bufs.back().hdr);
        waves.queue(h, bufs.back().hdr);
    }
    // Each wait lasts at most 10 ms, so a lost completion ends the loop after about 10 seconds
    // instead of hanging the test.
    for (int waits = 0; got.size() < bufs.size() && waits < 1000; ++waits) {
        loop.waitForPost(10ms);
        loop.runUntilIdle();
    }
    ASSERT_EQ(got.size(), bufs.size());
    for (int i = 0; i < 100; ++i) {
        bufs.emplace_back(640, 0x55);
        waves.prepare(h, bufs.back().hdr);
        waves.queue(h, bufs.back().hdr);
    }
    // Lets the backend take at least one buffer's worth of the second batch, so that the reset
    // comes while it is at work.
    while (out->port->pulledBytes() < sent.size() + 640)
        std::this_thread::yield();
    ASSERT_EQ(waves.reset(h), waveerr::ok);
    for (buffer& b : bufs) {
        EXPECT_EQ(b.hdr.flags.load(), whdrPrepared | whdrDone);
        // After reset the memory belongs to the caller again. If the backend still read from it,
        // 0xEE would turn up in `heard`, where only 0x55 may follow the first batch.
        std::fill(b.mem.begin(), b.mem.end(), 0xEE); // no longer the backend's
    }
    // Gives a late read the time to happen: 100 more pulls after the overwriting, before the
    // thread is stopped.
    passesGo(100);
    stop = true;
    backend.join();
    ASSERT_GE(heard.size(), sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), heard.begin()));
    EXPECT_TRUE(std::all_of(heard.begin() + static_cast<long>(sent.size()), heard.end(),
                            [](std::uint8_t v) { return v == 0x55; }));
    loop.runUntilIdle();
    // Compares the headers of both batches, 200 in all, with the queue order. Equality rules out a
    // missing, a doubled and a misplaced message at once, whether a buffer ended by playing or by
    // the reset.
    std::vector<waveheader*> done;
    for (const message& m : got)
        done.push_back(m.hdr);
    std::vector<waveheader*> all;
    for (buffer& b : bufs)
        all.push_back(&b.hdr);
    EXPECT_EQ(done, all) << "every buffer done once, in queue order";
}

TEST_F(wavelayer, CloseReturnsQueuedBuffersAndDropsPendingMessages) {
    wavehandle h = openOut();
    buffer a(4), b(4);
    for (buffer* x : {&a, &b}) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
    std::uint8_t dst[4];
    out->port->pull(dst, 4);
    // A reference of the test's own, standing for a backend thread that has not yet noticed the
    // close.
    std::shared_ptr<waveport> port = out->port;
    ASSERT_EQ(waves.close(h), waveerr::ok);
    EXPECT_EQ(out->closed, 1);
    // Close gives b back through its flags alone. Its message, like a's that was already waiting,
    // never arrives, so after close the owner has to go by the flags.
    EXPECT_EQ(b.hdr.flags.load() & (whdrDone | whdrInQueue), whdrDone);
    loop.runUntilIdle();
    EXPECT_TRUE(got.empty());
    // A backend thread that still holds the port is harmless.
    EXPECT_EQ(port->pull(dst, 4), 0u);
    EXPECT_EQ(waves.close(h), waveerr::invalidHandle);
    EXPECT_EQ(waves.queue(h, a.hdr), waveerr::invalidHandle);
}

TEST_F(wavelayer, InputFillsBuffersWhenStartedAndResetReturnsPartial) {
    wavehandle h = openIn();
    buffer a(4), b(4);
    for (buffer* x : {&a, &b}) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(in->port->push(data, 6), 0u) << "not started";
    ASSERT_EQ(waves.start(h), waveerr::ok);
    // The 6 bytes fill a with 1 to 4 and leave 5 and 6 in b. Only a is reported now; b comes back
    // at the reset with bytesRecorded 2.
    EXPECT_EQ(in->port->push(data, 6), 6u);
    EXPECT_EQ(a.hdr.flags.load() & whdrDone, whdrDone);
    EXPECT_EQ(a.hdr.bytesRecorded, 4u);
    EXPECT_EQ(std::memcmp(a.mem.data(), data, 4), 0);
    loop.runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, MM_WIM_DATA);
    waves.reset(h);
    EXPECT_EQ(b.hdr.bytesRecorded, 2u);
    EXPECT_EQ(b.hdr.flags.load() & whdrDone, whdrDone);
    EXPECT_EQ(in->port->push(data, 2), 0u) << "reset stops the input";
    loop.runUntilIdle();
    EXPECT_EQ(got.size(), 2u);
}

// A tap copies what the tapped handle moves, in the backend's steps, and
// leaves the tapped buffers as they would be without it.
TEST_F(wavelayer, TapCopiesInputAndOutputInBackendStepsWithoutTouchingTheSource) {
    wavehandle hin = openIn(), hout = openOut();
    buffer rec(8), play(6, 9);
    waves.prepare(hin, rec.hdr);
    waves.queue(hin, rec.hdr);
    waves.prepare(hout, play.hdr);
    waves.queue(hout, play.hdr);
    waves.start(hin);
    wavehandle tin = 0, tout = 0;
    ASSERT_EQ(waves.openTap(tin, hin, target), waveerr::ok);
    ASSERT_EQ(waves.openTap(tout, hout, target), waveerr::ok);
    wavehandle again = 0;
    EXPECT_EQ(waves.openTap(again, tin, target), waveerr::invalidHandle) << "no tap of a tap";
    buffer t1(2), t2(2), t3(2), o1(4);
    for (buffer* x : {&t1, &t2, &t3}) {
        waves.prepare(tin, x->hdr);
        waves.queue(tin, x->hdr);
    }
    waves.prepare(tout, o1.hdr);
    waves.queue(tout, o1.hdr);
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(in->port->push(data, 2), 2u);
    EXPECT_EQ(t1.hdr.flags.load() & whdrDone, 0u) << "the tap is stopped until started";
    waves.start(tin);
    waves.start(tout);
    EXPECT_EQ(in->port->push(data + 2, 4), 4u);
    EXPECT_EQ(t1.hdr.flags.load() & whdrDone, whdrDone) << "done after 2 bytes, not 8";
    EXPECT_EQ(t2.hdr.flags.load() & whdrDone, whdrDone);
    EXPECT_EQ(std::memcmp(t1.mem.data(), data + 2, 2), 0);
    EXPECT_EQ(std::memcmp(t2.mem.data(), data + 4, 2), 0);
    EXPECT_EQ(rec.hdr.flags.load() & whdrDone, 0u) << "the recording buffer is not full yet";
    std::uint8_t sent[6] = {};
    waves.setVolume(hout, 0);
    EXPECT_EQ(out->port->pull(sent, 4), 4u);
    EXPECT_EQ(sent[0], 0) << "the source's volume applies to the source";
    EXPECT_EQ(o1.mem[0], 9) << "the tap hears what was played, before the volume";
    EXPECT_EQ(o1.hdr.flags.load() & whdrDone, whdrDone);
    // Closing the tap detaches it; the source goes on alone.
    ASSERT_EQ(waves.close(tin), waveerr::ok);
    EXPECT_EQ(in->port->push(data, 2), 2u);
    EXPECT_EQ(rec.hdr.flags.load() & whdrDone, whdrDone);
    EXPECT_EQ(std::memcmp(rec.mem.data(), data, 6), 0);
    EXPECT_EQ(std::memcmp(rec.mem.data() + 6, data, 2), 0);
    EXPECT_EQ(t3.hdr.flags.load() & whdrDone, whdrDone) << "closing returns the tap's buffers";
    // Closing the source leaves the tap open and silent.
    ASSERT_EQ(waves.close(hout), waveerr::ok);
    buffer o2(2);
    waves.prepare(tout, o2.hdr);
    EXPECT_EQ(waves.queue(tout, o2.hdr), waveerr::ok);
    EXPECT_EQ(waves.close(tout), waveerr::ok);
}

TEST_F(wavelayer, UnregisteredDeviceLeavesDeadHandlesAndItsIdIsReused) {
    wavehandle h = openOut();
    buffer a(4);
    waves.prepare(h, a.hdr);
    waves.queue(h, a.hdr);
    EXPECT_EQ(waves.deviceCount(wavedir::output), 1u);
    EXPECT_EQ(waves.deviceName(wavedir::output, outId), "Line 1 playback");

    // Unlike close, removing the device still reports the returned buffer, and the handle stays
    // known: queue and pause answer noDriver, while reset and close succeed, so a player can wind
    // down in its usual way.
    waves.unregisterDevice(wavedir::output, outId);
    EXPECT_EQ(out->closed, 1);
    EXPECT_EQ(a.hdr.flags.load() & whdrDone, whdrDone);
    loop.runUntilIdle();
    EXPECT_EQ(got.size(), 1u) << "the returned buffer is reported";
    // Prepared afresh, so that the refusal below comes from the missing device and not from the
    // header.
    waves.unprepare(h, a.hdr);
    waves.prepare(h, a.hdr);
    EXPECT_EQ(waves.queue(h, a.hdr), waveerr::noDriver);
    EXPECT_EQ(waves.pause(h), waveerr::noDriver);
    EXPECT_EQ(waves.reset(h), waveerr::ok);
    EXPECT_EQ(waves.close(h), waveerr::ok);
    EXPECT_EQ(waves.deviceCount(wavedir::output), 0u);
    EXPECT_EQ(waves.deviceName(wavedir::output, outId), "");

    auto again = std::make_shared<handdevice>();
    // The lowest free id is handed out again; the next device then gets the one after it.
    EXPECT_EQ(waves.registerDevice(wavedir::output, "Line 2 playback", again), outId);
    EXPECT_EQ(waves.registerDevice(wavedir::output, "Line 3 playback", again), outId + 1);
    EXPECT_EQ(waves.deviceCount(wavedir::input), 1u) << "input ids are a space of their own";
}

TEST_F(wavelayer, VolumeScalesSixteenBitSamplesPerChannel) {
    wavehandle h = 0;
    ASSERT_EQ(waves.openOutput(h, static_cast<int>(outId), waveformat::pcm(2, 8000, 16), target),
              waveerr::ok);
    std::uint32_t v = 0;
    waves.getVolume(h, v);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    // The low word is the left channel and the high word the right: 0xFFFF leaves left at full,
    // 0x8000 halves right. Samples alternate left and right, so 1000 becomes 500 and -30000
    // becomes -15000 on the right only. Full volume has to be exact: 1000 * 65535 / 65536, cut to
    // an integer, would give 999.
    ASSERT_EQ(waves.setVolume(h, 0x8000FFFFu), waveerr::ok); // right at half
    const std::int16_t samples[4] = {1000, 1000, -30000, -30000};
    buffer a(sizeof samples);
    std::memcpy(a.mem.data(), samples, sizeof samples);
    waves.prepare(h, a.hdr);
    waves.queue(h, a.hdr);
    std::int16_t outs[4];
    out->port->pull(reinterpret_cast<std::uint8_t*>(outs), sizeof outs);
    EXPECT_EQ(outs[0], 1000);
    EXPECT_EQ(outs[1], 500);
    EXPECT_EQ(outs[2], -30000);
    EXPECT_EQ(outs[3], -15000);
}

TEST(waveconfig, ParsesBackendNames) {
    // The letter case of a name does not matter, and an unknown name returns false and leaves the
    // earlier value in `k`.
    waveconfig::kind k = waveconfig::kind::none;
    EXPECT_TRUE(waveconfig::parseKind("File", k));
    EXPECT_EQ(k, waveconfig::kind::file);
    EXPECT_TRUE(waveconfig::parseKind("soundcard", k));
    EXPECT_EQ(k, waveconfig::kind::soundcard);
    EXPECT_FALSE(waveconfig::parseKind("alsa", k));
    EXPECT_EQ(k, waveconfig::kind::soundcard);
}

} // namespace
