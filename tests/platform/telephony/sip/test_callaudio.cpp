// The call wave devices: the wave layer's buffers move through them 20 ms at
// a time, with the wave layer's completions, and only the line's format.
#include "platform/telephony/sip/callaudio.h"

#include "sipfixture.h"

namespace siptest {
namespace {

using platform::sip::callaudio;

class callaudiotest : public ::testing::Test {
protected:
    callaudiotest() : waves(loop) {
        // Only the message number is kept. The tests run the loop before they look at the list, so
        // that completions still queued there are counted.
        target = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
            messages.push_back(msg);
            return std::intptr_t{0};
        });
        outId = waves.registerDevice(wavedir::output, "call out", audio->outputDevice());
        inId = waves.registerDevice(wavedir::input, "call in", audio->inputDevice());
    }

    // Members are built in the order they are declared, and waves takes the loop in its
    // constructor, so the loop has to stay above it.
    virtualloop loop;
    wavesystem waves;
    std::shared_ptr<callaudio> audio = std::make_shared<callaudio>();
    unsigned outId = 0, inId = 0;
    targetid target = 0;
    std::vector<unsigned> messages;
    waveformat line = waveformat::pcm(1, 8000, 16);
};

TEST_F(callaudiotest, OutputBufferIsSentInFramesAndCompletesWithItsLastSample) {
    wavehandle h = 0;
    ASSERT_EQ(waves.openOutput(h, static_cast<int>(outId), line, target), waveerr::ok);
    std::vector<std::int16_t> samples(400);
    // The values run from 1 to 400, so each one tells its place in the buffer and a 0 can only be
    // silence.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i + 1);
    waveheader hdr;
    hdr.data = reinterpret_cast<std::uint8_t*>(samples.data());
    // The length is in bytes: 400 samples of 2 bytes.
    hdr.length = 800;
    ASSERT_EQ(waves.prepare(h, hdr), waveerr::ok);
    ASSERT_EQ(waves.queue(h, hdr), waveerr::ok);

    // One frame is 160 samples, 20 ms at 8000 Hz. The 400 samples therefore take three frames:
    // 160, 160 and a last one with 80 samples.
    std::int16_t f[160];
    EXPECT_TRUE(audio->takeOutput(f));
    EXPECT_EQ(f[0], 1);
    EXPECT_TRUE(audio->takeOutput(f));
    loop.runUntilIdle();
    EXPECT_TRUE(messages.empty()) << "80 samples are still to go";
    // A partly filled frame still counts as output: index 79 holds the last sample, and the rest
    // is zeroed. False comes only when nothing was queued, and the frame is filled with silence
    // then too.
    EXPECT_TRUE(audio->takeOutput(f));
    EXPECT_EQ(f[79], 400);
    EXPECT_EQ(f[80], 0) << "silence after the last queued sample";
    loop.runUntilIdle();
    ASSERT_EQ(messages, std::vector<unsigned>{MM_WOM_DONE});
    EXPECT_FALSE(audio->takeOutput(f)) << "nothing queued: silence";
    EXPECT_EQ(f[0], 0);
    waves.close(h);
}

TEST_F(callaudiotest, InputBufferFillsFromFrames) {
    wavehandle h = 0;
    ASSERT_EQ(waves.openInput(h, static_cast<int>(inId), line, target), waveerr::ok);
    // 320 samples are 640 bytes, exactly two frames, so the buffer is half full after the first
    // and completes with the second.
    std::vector<std::int16_t> mem(320);
    waveheader hdr;
    hdr.data = reinterpret_cast<std::uint8_t*>(mem.data());
    hdr.length = 640;
    ASSERT_EQ(waves.prepare(h, hdr), waveerr::ok);
    ASSERT_EQ(waves.queue(h, hdr), waveerr::ok);
    // Unlike the output side, input has to be started as well as given a buffer.
    ASSERT_EQ(waves.start(h), waveerr::ok);
    std::vector<std::int16_t> frame(160, 7);
    audio->giveInput(frame.data());
    loop.runUntilIdle();
    EXPECT_TRUE(messages.empty());
    audio->giveInput(frame.data());
    loop.runUntilIdle();
    ASSERT_EQ(messages, std::vector<unsigned>{MM_WIM_DATA});
    EXPECT_EQ(hdr.bytesRecorded, 640u);
    EXPECT_EQ(mem[319], 7);
    waves.close(h);
}

TEST_F(callaudiotest, OnlyTheLineFormatAndOneHandleAtATime) {
    wavehandle h = 0, h2 = 0;
    // Stereo and 16000 Hz are each refused, which shows that nothing is converted on the way to
    // the line.
    EXPECT_EQ(waves.openOutput(h, static_cast<int>(outId), waveformat::pcm(2, 8000, 16), target),
              waveerr::badFormat);
    EXPECT_EQ(waves.openOutput(h, static_cast<int>(outId), waveformat::pcm(1, 16000, 16), target),
              waveerr::badFormat);
    ASSERT_EQ(waves.openOutput(h, static_cast<int>(outId), line, target), waveerr::ok);
    EXPECT_EQ(waves.openOutput(h2, static_cast<int>(outId), line, target), waveerr::allocated);
    waves.close(h);
    // Closing the first handle frees the device, so the open that was just refused as allocated
    // now succeeds.
    EXPECT_EQ(waves.openOutput(h2, static_cast<int>(outId), line, target), waveerr::ok);
    waves.close(h2);
    // Once the call is over nothing opens.
    audio->end();
    // The device is still registered with the wave layer, so the refusal comes from the ended
    // call. The test leaves open which error is given.
    EXPECT_NE(waves.openOutput(h, static_cast<int>(outId), line, target), waveerr::ok);
}

} // namespace
} // namespace siptest
