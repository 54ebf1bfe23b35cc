// The codec manager: format descriptions, which formats open, the size
// query, whole-block conversion and the start/end flags.
#include "platform/codec/codec.h"

#include "platform/codec/avlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// Builds a source format from the few fields the tests vary. The extra bytes stay empty unless a
// test fills them, so a block's frame count has to follow from the block size, channels and bits.
// hasBits is set even where bits is 0, as if the chunk had carried the field.
waveformat coded(std::uint16_t tag, std::uint16_t channels, std::uint16_t blockAlign,
                 std::uint16_t bits, std::uint32_t rate = 8000) {
    waveformat f;
    f.tag = tag;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = blockAlign;
    f.bitsPerSample = bits;
    f.hasBits = true;
    return f;
}

// The target copies the source's channel count and rate because open refuses a conversion that
// changes either. A refused source format shows as a null pointer, so callers test the result
// before using it.
std::unique_ptr<codecstream> openTo16(const waveformat& f) {
    return codecstream::open(f, waveformat::pcm16(f.channels, f.samplesPerSec),
                             codecOpenNonRealtime);
}

// Converts `in` in one call; returns the 16-bit samples.
std::vector<std::int16_t> convertAll(codecstream& s, const std::vector<std::uint8_t>& in,
                                     unsigned flags, std::uint32_t* used = nullptr) {
    // 1048576 samples, about 2 MB, so in these tests the input and the flags decide how much is
    // converted, not the room.
    std::vector<std::int16_t> out(1 << 20);
    codecheader h;
    h.src = in.data();
    h.srcLength = static_cast<std::uint32_t>(in.size());
    h.dst = reinterpret_cast<std::uint8_t*>(out.data());
    // The header counts bytes while the vector counts 16-bit samples, hence the doubling here and
    // the halving of dstLengthUsed below.
    h.dstLength = static_cast<std::uint32_t>(out.size() * 2);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failure the test goes on with whatever length the header holds.
    EXPECT_TRUE(s.convert(h, flags));
    out.resize(h.dstLengthUsed / 2);
    if (used)
        *used = h.srcLengthUsed;
    return out;
}

// A made-up but well-formed 4-bit IMA ADPCM block: a header per channel
// (predictor, step index, reserved) followed by nibbles.
std::vector<std::uint8_t> imaBlocks(int blocks, int blockAlign) {
    std::vector<std::uint8_t> b;
    for (int k = 0; k < blocks; ++k) {
        // One header per block, so these blocks are mono: predictor 0, step index 20, reserved
        // byte 0.
        b.insert(b.end(), {0x00, 0x00, 20, 0x00});
        // Starts at 4 because the header fills the first four bytes. The mask 0x77 clears the top
        // bit of both nibbles, which is the sign in IMA ADPCM, and k makes the blocks differ: byte
        // 4 is 0x14 in block 0 and 0x15 in block 1.
        for (int i = 4; i < blockAlign; ++i)
            b.push_back(static_cast<std::uint8_t>((i * 37 + k) & 0x77));
    }
    return b;
}

} // namespace

TEST(waveformat, parsesTheFixedFieldsAndCutsTheExtraBytesToTheChunk) {
    // Fields are little-endian: 0x40, 0x1F reads as 0x1F40, which is 8000. The fixed part with its
    // extra-size field takes 18 of the 20 bytes, which leaves two for the extra data.
    const std::uint8_t bytes[] = {0x11, 0x00, 0x02, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x00, 0x10,
                                  0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x09, 0x00, 0xF9, 0x03};
    waveformat f;
    ASSERT_TRUE(waveformat::parse(bytes, sizeof bytes, f));
    EXPECT_EQ(f.tag, 0x11);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    EXPECT_EQ(f.avgBytesPerSec, 4096u);
    EXPECT_EQ(f.blockAlign, 512);
    EXPECT_EQ(f.bitsPerSample, 4);
    EXPECT_TRUE(f.hasBits);
    // The extra-size field says 9, the chunk holds 2.
    EXPECT_EQ(f.extra, (std::vector<std::uint8_t>{0xF9, 0x03}));

    waveformat shortForm;
    // 14 bytes end right after the block size, the shortest form accepted. The bit depth is then
    // absent rather than zero, which hasBits tells apart. One byte less cuts into the block size
    // and parse refuses it.
    ASSERT_TRUE(waveformat::parse(bytes, 14, shortForm));
    EXPECT_FALSE(shortForm.hasBits);
    EXPECT_TRUE(shortForm.extra.empty());
    EXPECT_FALSE(waveformat::parse(bytes, 13, shortForm));
}

TEST(waveformat, extensibleFormTakesTheTagOfItsSubFormat) {
    waveformat f = coded(waveTagExtensible, 1, 1, 8);
    f.extra = {8,    0,    4,    0,    0,    0,    0x07, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(f.codingTag(), waveTagMulaw);
    f.extra[20] = 0; // not the standard identifier
    EXPECT_EQ(f.codingTag(), waveTagExtensible);
    // Ten bytes still include the place of the tag but only the start of the identifier, so the
    // length has to be checked before the identifier is compared.
    f.extra.resize(10);
    EXPECT_EQ(f.codingTag(), waveTagExtensible);
    // A format that isn't extensible answers with its own tag and needs no extra bytes.
    EXPECT_EQ(coded(waveTagGsm610, 1, 65, 0).codingTag(), waveTagGsm610);
}

TEST(codecstream, opensTheFormatsItDecodesAndRefusesTheRest) {
    // The refused block sizes sit on the boundary: 4 bytes of mono IMA and 14 bytes of stereo MS
    // ADPCM hold just the block headers, with no nibbles left to decode.
    struct caseT {
        const char* what;
        waveformat f;
        bool opens;
    } cases[] = {
        {"µ-law mono", coded(waveTagMulaw, 1, 1, 8), true},
        {"A-law stereo", coded(waveTagAlaw, 2, 2, 8), true},
        {"IMA ADPCM 256", coded(waveTagImaAdpcm, 1, 256, 4), true},
        {"IMA ADPCM stereo 512", coded(waveTagImaAdpcm, 2, 512, 4), true},
        {"IMA ADPCM 3-bit", coded(waveTagImaAdpcm, 1, 256, 3), false},
        {"IMA ADPCM block too small", coded(waveTagImaAdpcm, 1, 4, 4), false},
        {"MS ADPCM 256", coded(waveTagMsAdpcm, 1, 256, 4), true},
        {"MS ADPCM block too small", coded(waveTagMsAdpcm, 2, 14, 4), false},
        {"GSM 6.10", coded(waveTagGsm610, 1, 65, 0), true},
        {"GSM 6.10 stereo", coded(waveTagGsm610, 2, 65, 0), false},
        {"GSM 6.10 odd block", coded(waveTagGsm610, 1, 33, 0), false},
        {"float 32", coded(waveTagFloat, 1, 4, 32), true},
        {"float 24", coded(waveTagFloat, 1, 3, 24), false},
        {"unknown tag", coded(0x55, 1, 1, 0), false},
        {"three channels", coded(waveTagMulaw, 3, 3, 8), false},
        {"no channels", coded(waveTagMulaw, 0, 1, 8), false},
        {"rate 0", coded(waveTagMulaw, 1, 1, 8, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openTo16(c.f) != nullptr, c.opens);
    }
    // The target must be 16-bit PCM at the source's rate and channel count.
    waveformat mulaw = coded(waveTagMulaw, 1, 1, 8);
    EXPECT_EQ(codecstream::open(mulaw, waveformat::pcm16(2, 8000), 0), nullptr);
    EXPECT_EQ(codecstream::open(mulaw, waveformat::pcm16(1, 16000), 0), nullptr);
    waveformat pcm8 = waveformat::pcm16(1, 8000);
    // Just the sample width differs from an accepted target, so the refusal has to come from that.
    pcm8.bitsPerSample = 8;
    EXPECT_EQ(codecstream::open(mulaw, pcm8, 0), nullptr);
}

TEST(codecstream, sizeQueryGivesWholeBlocksForAtMostTheOutput) {
    // The expected value is the number of output blocks that fit, rounded down, times the block
    // size. A mono IMA block of 256 has (256 - 4) * 2 + 1 = 505 frames, or 1010 bytes; 8192 / 1010
    // gives 8, and 8 * 256 = 2048. The 4096-byte block decodes to 16370 bytes, more than 8192, so
    // the answer is 0.
    struct caseT {
        const char* what;
        waveformat f;
        std::uint32_t dstBytes;
        std::uint32_t srcBytes;
    } cases[] = {
        {"µ-law mono, 4096 frames", coded(waveTagMulaw, 1, 1, 8), 8192, 4096},
        {"µ-law stereo, 4096 frames", coded(waveTagMulaw, 2, 2, 8), 16384, 8192},
        {"IMA 256: 8 blocks of 505 frames", coded(waveTagImaAdpcm, 1, 256, 4), 8192, 2048},
        {"IMA stereo 2048: 2 blocks of 2041", coded(waveTagImaAdpcm, 2, 2048, 4), 16384, 4096},
        {"MS ADPCM 256: 8 blocks of 500", coded(waveTagMsAdpcm, 1, 256, 4), 8192, 2048},
        {"GSM: 12 blocks of 320", coded(waveTagGsm610, 1, 65, 0), 8192, 780},
        {"IMA block larger than the output", coded(waveTagImaAdpcm, 1, 4096, 4), 8192, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = openTo16(c.f);
        // Fatal, because the next line dereferences the stream.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->size(c.dstBytes, codecSizeDestination), c.srcBytes);
    }
    auto gsm = openTo16(coded(waveTagGsm610, 1, 65, 0));
    // The query in the other direction: 130 source bytes are two blocks of 320 samples, which need
    // 2 * 640 = 1280 bytes.
    EXPECT_EQ(gsm->size(130, codecSizeSource), 1280u);
}

TEST(codecstream, decodesG711ToTheStandardValues) {
    auto mu = openTo16(coded(waveTagMulaw, 1, 1, 8));
    // µ-law has two codes for zero, 0xFF and 0x7F, and both must give 0. 0x00 and 0x80 are the two
    // ends of its range. A-law has no zero at all, so its smallest values are 8 and -8.
    EXPECT_EQ(convertAll(*mu, {0xFF, 0x7F, 0x00, 0x80}, codecConvertBlockAlign),
              (std::vector<std::int16_t>{0, 0, -32124, 32124}));
    auto a = openTo16(coded(waveTagAlaw, 1, 1, 8));
    EXPECT_EQ(convertAll(*a, {0xD5, 0x55}, codecConvertBlockAlign),
              (std::vector<std::int16_t>{8, -8}));
}

TEST(codecstream, decodesFloatWithRoundingAndClipping) {
    auto f = openTo16(coded(waveTagFloat, 1, 4, 32));
    // Full scale is 32768, so 0.5 gives 16384 and -1.0 just fits, while 2.0 and -3.0 are clipped
    // to the ends of the range. 1/65536 scales to exactly one half and must give 0; rounding
    // halves away from zero would give 1.
    std::vector<float> v = {0.0f, 0.5f, -1.0f, 2.0f, -3.0f, 1.0f / 65536};
    std::vector<std::uint8_t> in(v.size() * 4);
    std::memcpy(in.data(), v.data(), in.size());
    EXPECT_EQ(convertAll(*f, in, codecConvertBlockAlign),
              (std::vector<std::int16_t>{0, 16384, -32768, 32767, -32768, 0}));
}

TEST(codecstream, convertsWholeBlocksOnlyUnlessTheStreamEnds) {
    auto ima = openTo16(coded(waveTagImaAdpcm, 1, 256, 4));
    std::vector<std::uint8_t> in = imaBlocks(4, 256);
    in.resize(3 * 256 + 100); // a partial fourth block
    std::uint32_t used = 0;
    auto whole = convertAll(*ima, in, codecConvertBlockAlign, &used);
    // The input is 868 bytes. Three blocks of 256 are taken and the 100 bytes left over stay with
    // the caller, to be offered again with more data.
    EXPECT_EQ(used, 768u);
    EXPECT_EQ(whole.size(), 3u * 505);

    // The start flag makes the decoder begin afresh, so the same three blocks must give the same
    // samples as before. Leaving out the block-align flag and passing the end flag lets the last
    // 100 bytes through.
    auto atEnd = convertAll(*ima, in, codecConvertStart | codecConvertEnd, &used);
    EXPECT_EQ(used, in.size());
    EXPECT_GT(atEnd.size(), whole.size()); // ADPCM decodes the partial block
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), atEnd.begin()));

    // GSM refuses a partial block but still consumes it at the end.
    auto gsm = openTo16(coded(waveTagGsm610, 1, 65, 0));
    // Two whole blocks and 20 bytes: 640 samples come out, yet all 150 bytes count as used, so a
    // caller at the end of its stream isn't left with a remainder it can never convert.
    std::vector<std::uint8_t> g(65 * 2 + 20, 0x5A);
    EXPECT_EQ(convertAll(*gsm, g, codecConvertEnd, &used).size(), 640u);
    EXPECT_EQ(used, g.size());
}

TEST(codecstream, outputNeverExceedsTheRoomOffered) {
    auto ima = openTo16(coded(waveTagImaAdpcm, 1, 256, 4));
    std::vector<std::uint8_t> in = imaBlocks(4, 256);
    // The fill value marks samples that were never written. The vector is longer than the 1100
    // samples offered, so a write past the room shows up in the loop below instead of leaving the
    // buffer.
    std::vector<std::int16_t> out(1200, 0x7777);
    codecheader h;
    h.src = in.data();
    h.srcLength = static_cast<std::uint32_t>(in.size());
    h.dst = reinterpret_cast<std::uint8_t*>(out.data());
    h.dstLength = 1100 * 2; // room for two blocks of 505 frames, not three
    ASSERT_TRUE(ima->convert(h, codecConvertEnd));
    // Two blocks need 1010 samples and three would need 1515. Even with the end flag, the blocks
    // that don't fit are left unconsumed: 512 of 1024 bytes are used.
    EXPECT_EQ(h.srcLengthUsed, 512u);
    EXPECT_EQ(h.dstLengthUsed, 1010u * 2);
    for (std::size_t i = 1100; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0x7777) << i;

    codecheader bad;
    // Claims ten source bytes without setting any buffer, so convert must report failure.
    bad.srcLength = 10;
    EXPECT_FALSE(ima->convert(bad, codecConvertBlockAlign));
}

TEST(codecstream, startFlagResetsTheDecoderState) {
    // GSM carries state from block to block: decoding the same blocks again
    // gives the same output only after a reset.
    auto gsm = openTo16(coded(waveTagGsm610, 1, 65, 0));
    std::vector<std::uint8_t> in(65 * 8);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>((i * 97 + 13) & 0xFF);
    // The fresh stream gives the reference output. It leaves the decoder in the state after eight
    // blocks, which the start flag on the next call has to clear.
    auto first = convertAll(*gsm, in, codecConvertBlockAlign);
    auto again = convertAll(*gsm, in, codecConvertStart | codecConvertBlockAlign);
    EXPECT_EQ(first, again);
    // A start flag with no data is a valid call that just resets. The conversion after it passes
    // no start flag, so it matches the first output only if this call did the reset.
    codecheader empty;
    EXPECT_TRUE(gsm->convert(empty, codecConvertStart));
    EXPECT_EQ(empty.dstLengthUsed, 0u);
    EXPECT_EQ(convertAll(*gsm, in, codecConvertBlockAlign), first);
}

TEST(avlib, loadsTheVersionedLibrariesAndNamesTheOneThatIsMissing) {
    EXPECT_NE(std::string(avlib::avcodecName()).find("libavcodec.so."), std::string::npos);
    EXPECT_NE(std::string(avlib::avutilName()).find("libavutil.so."), std::string::npos);
    std::string why;
    ASSERT_NE(avlib::get(&why), nullptr) << why;

    // Each row spoils one library and passes a usable name for the other, so the message has to
    // blame the right one.
    struct {
        const char* avutil;
        const char* avcodec;
        const char* named;
    } missing[] = {
        {"libkepora-no-such-avutil.so.1", avlib::avcodecName(), "libkepora-no-such-avutil.so.1"},
        {avlib::avutilName(), "libkepora-no-such-avcodec.so.1", "libkepora-no-such-avcodec.so.1"},
        // A library that loads but is not libavcodec: the first missing function.
        {avlib::avutilName(), avlib::avutilName(), "has no avcodec_find_decoder"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.named);
        // The string is shared by all rows; clearing it keeps an earlier row's message from
        // satisfying this row's search.
        why.clear();
        EXPECT_EQ(avlib::load(m.avutil, m.avcodec, why), nullptr);
        EXPECT_NE(why.find(m.named), std::string::npos) << why;
    }
}
