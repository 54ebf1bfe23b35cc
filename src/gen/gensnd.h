// The core of the sound library: sample formats, frame types, pull and push
// streams, the 1/16384 s time unit and levels in whole decibels.
//
// Conventions every stream keeps:
// - Lengths and positions are in frames (one sample of every channel).
// - The 32-bit formats carry samples on a 20-bit scale: a 16-bit sample v is
//   v * 16 on it, an 8-bit sample u is (u - 128) * 2048. 16-bit full scale is
//   therefore +-2^19 and 8-bit full scale +-2^18 (half of it, on purpose).
// - Samples are little-endian; stereo frames hold the left sample first.
// - Streams are used on one thread and take no locks. Failures are reported
//   through Error(), never through exceptions; read() itself reports nothing.
// - A wrapper (converter, filter) owns the source it wraps and destroys it in
//   its own destructor; destroying the top of a chain closes its files.
#pragma once

#include <cstdint>

// Untyped sample memory: a contiguous run of frames in a stream's format.
// The caller owns it.
using snd = void;

// A level in whole decibels; -127 means nothing measurable. 0 dB is a peak of
// a quarter of 16-bit full scale.
struct levdb {
    std::int8_t db = -127;

    constexpr levdb() = default;
    constexpr levdb(int value) : db(static_cast<std::int8_t>(value)) {}
    constexpr operator int() const { return db; }

    // Entry i is 20*log10(i/32768) + 30 rounded; entry 0 is -127.
    static const std::int8_t lin_to_db[32];
    // Decibel table for mean squares, indexed like lin_to_db.
    static const std::int8_t sqr_to_db[32];

    // The level of a peak on the 20-bit scale (negative peaks count as 0).
    static levdb fromPeak(std::int32_t peak);
    // The level of a mean square P (the mean of v^2 divided by 16, for 16-bit v).
    static levdb fromMeanSquare(std::uint32_t p);
};

// Two levels, left then right.
struct levdbstereo {
    levdb left;
    levdb right;
};

// The sample format: a format code and log2 of the bytes per frame.
// Bit 0 of `code` set means stereo; code >> 1 is the bytes per sample.
// Formats compare by `code` only.
struct sft {
    std::uint8_t code = 0;  // 2, 3, 4, 5, 8 or 9 (M8, S8, M16, S16, M32, S32)
    std::uint8_t shift = 0; // byte count = frame count << shift

    constexpr bool operator==(const sft& other) const { return code == other.code; }

    constexpr bool stereo() const { return (code & 1) != 0; }
    constexpr int channels() const { return stereo() ? 2 : 1; }
    constexpr int bytesPerSample() const { return code >> 1; }
    constexpr int bitsPerSample() const { return (code >> 1) * 8; }
    constexpr int frameBytes() const { return 1 << shift; }
    // The byte that fills silence: 128 for the 8-bit formats, else 0.
    constexpr std::uint8_t silenceByte() const { return (code >> 1) == 1 ? 128 : 0; }

    // True for the six codes of the frame types below.
    static constexpr bool isValidCode(int c) {
        return c == 2 || c == 3 || c == 4 || c == 5 || c == 8 || c == 9;
    }
    constexpr bool isValid() const { return isValidCode(code); }
    // The format with code `c` and its shift; a code that is not one of the
    // six gives code 0.
    static constexpr sft fromCode(int c) {
        switch (c) {
        case 2:
            return sft{2, 0};
        case 3:
            return sft{3, 1};
        case 4:
            return sft{4, 1};
        case 5:
            return sft{5, 2};
        case 8:
            return sft{8, 2};
        case 9:
            return sft{9, 3};
        default:
            return sft{0, 0};
        }
    }

    // Peak levels of `frames` frames of this format in `buf`: mono formats
    // give the same level on both sides, stereo ones the left and the right
    // channel. A code outside the six calls assertfail("gen/gensnd", line);
    // if that returns, codes above 5 are measured as S32 and below 4 as S8.
    levdbstereo getMaxDB(const snd* buf, std::uint16_t frames) const;
};

// The six frame types. Each holds one frame; `format` is its sft. The peak
// operations take (buffer, frame count) and return the peak magnitude on the
// 20-bit scale (0 for an empty buffer).

struct M8 {
    using sample = std::uint8_t;
    static constexpr sft format{2, 0};
    static constexpr int channels = 1;
    static constexpr int bits = 8;
    static constexpr sample silence = 128;

    sample v;

    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
};

struct S8 {
    using sample = std::uint8_t;
    static constexpr sft format{3, 1};
    static constexpr int channels = 2;
    static constexpr int bits = 8;
    static constexpr sample silence = 128;

    sample l;
    sample r;

    // Both channels together.
    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
    // Left channel only.
    static std::int32_t getMaxMono(const snd* buf, std::uint16_t frames);
    // Right channel only.
    static std::int32_t getMaxRight(const snd* buf, std::uint16_t frames);
};

struct M16 {
    using sample = std::int16_t;
    static constexpr sft format{4, 1};
    static constexpr int channels = 1;
    static constexpr int bits = 16;
    static constexpr sample silence = 0;

    sample v;

    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
    // Mean-square level of 16-bit mono samples; -127 for no frames or silence.
    static levdb getRMSDB(const snd* buf, std::uint16_t frames);
};

struct S16 {
    using sample = std::int16_t;
    static constexpr sft format{5, 2};
    static constexpr int channels = 2;
    static constexpr int bits = 16;
    static constexpr sample silence = 0;

    sample l;
    sample r;

    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
    static std::int32_t getMaxMono(const snd* buf, std::uint16_t frames);
    static std::int32_t getMaxRight(const snd* buf, std::uint16_t frames);
};

struct M32 {
    using sample = std::int32_t;
    static constexpr sft format{8, 2};
    static constexpr int channels = 1;
    static constexpr int bits = 32;
    static constexpr sample silence = 0;

    sample v;

    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
};

struct S32 {
    using sample = std::int32_t;
    static constexpr sft format{9, 3};
    static constexpr int channels = 2;
    static constexpr int bits = 32;
    static constexpr sample silence = 0;

    sample l;
    sample r;

    static std::int32_t getMax(const snd* buf, std::uint16_t frames);
    static std::int32_t getMaxMono(const snd* buf, std::uint16_t frames);
    static std::int32_t getMaxRight(const snd* buf, std::uint16_t frames);
};

static_assert(sizeof(M8) == 1 && sizeof(S8) == 2 && sizeof(M16) == 2 && sizeof(S16) == 4 &&
              sizeof(M32) == 4 && sizeof(S32) == 8);

// A time in units of 1/16384 second.
using sndtime = std::int32_t;

// Frame position `frames` at `rateHz` as a sndtime:
// (p / r) * 16384 + ((p mod r) * 16384) / r, so long positions do not overflow.
sndtime framesToSndTime(std::int32_t frames, std::int32_t rateHz);
// A sndtime as frames at `rateHz`: r * (t >> 14) + ((r * (t & 16383)) >> 14).
std::int32_t sndTimeToFrames(sndtime t, std::int32_t rateHz);

// A pull stream: the consumer reads frames at its own pace.
struct sndsrc {
    std::int32_t pos = 0;  // frame that the next read delivers first; may be negative
    std::int32_t len = 0;  // length in frames as far as known; confirmEnd may grow it
    std::int32_t rate = 0; // frames per second
    sft fmt{};             // format of the frames read delivers

    sndsrc() = default;
    sndsrc(const sndsrc&) = delete;
    sndsrc& operator=(const sndsrc&) = delete;
    virtual ~sndsrc() = default;

    // True when the stream could not be set up; such a stream must not be read.
    virtual bool Error() const { return false; }
    // Fills `buf` with exactly `frames` frames of `fmt` and advances `pos` by
    // that many; positions below 0 and at or beyond `len` give silence.
    // Callers ask for at most 4096 frames per call.
    virtual void read(snd* buf, std::uint16_t frames) = 0;
    // Brings `len` up to date from the underlying data.
    virtual void confirmEnd() {}
    virtual bool canSeek() const { return true; }
    // Sets `pos` to `frame` and positions the data behind it (sources with a
    // rule of their own, such as compressed input, restart instead).
    virtual void seek(std::int32_t frame) { (void)frame; }

    // The end test: false while pos < len; otherwise asks confirmEnd once and
    // answers whether pos >= len still holds.
    bool atEnd() {
        if (pos < len)
            return false;
        confirmEnd();
        return pos >= len;
    }

    // After a read of `frames` frames whose end test was true: how many of
    // them were data, count - (pos - len) clamped to 0..count.
    int validFrames(int frames) const {
        std::int64_t v = static_cast<std::int64_t>(frames) - (static_cast<std::int64_t>(pos) - len);
        if (v < 0)
            return 0;
        return v > frames ? frames : static_cast<int>(v);
    }
};

// A push stream: frames are written into it.
struct sndsnk {
    std::int32_t pos = 0;  // frames written so far, the current length
    std::int32_t rate = 0; // frames per second
    sft fmt{};             // format of the frames written

    sndsnk() = default;
    sndsnk(const sndsnk&) = delete;
    sndsnk& operator=(const sndsnk&) = delete;
    virtual ~sndsnk() = default;

    // True when the sink could not be set up (or its file cannot be written).
    virtual bool Error() const { return false; }
    // Writes exactly `frames` frames of `fmt` from `buf` and advances `pos`.
    virtual void write(const snd* buf, std::uint16_t frames) = 0;
    virtual bool canSeek() const { return true; }
    // Moves back to `frame` and discards what lies beyond; never forward.
    virtual void seek(std::int32_t frame) { (void)frame; }
};

// The library's assertion for programming errors (an impossible format):
// shows a warning with caption `sourceName` (for example "gen/gensnd") and
// the line number as text, with Abort, Retry and Ignore, through the
// platform's assertion hook. Abort ends the process with exit code 1; Retry
// and Ignore return and the caller carries on. Headless, the hook writes a
// line to stderr and answers Retry.
void assertfail(const char* sourceName, int line);
