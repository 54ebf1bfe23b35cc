// The codec manager: decoding compressed WAV data to 16-bit PCM.
//
// A decode stream is opened from two WAV format descriptions (the file's fmt
// chunk and the 16-bit PCM target at the same rate and channel count). It
// converts whole input blocks (the format's block align) into interleaved
// little-endian 16-bit samples, never writing more output than the caller
// offers. The flag values are those the compressed-WAV reader passes.
//
// Formats decoded (on libavcodec): µ-law (7), A-law (6), IMA ADPCM (0x11,
// 4 bits), MS ADPCM (2), GSM 6.10 (0x31, mono), IEEE float (3, 32 and 64
// bits) and the extensible form (0xFFFE) of any of them. Other tags do not
// open. Single-threaded: one stream belongs to one thread at a time.
//
// libavcodec is loaded when the first stream opens (avlib.h), not at start;
// without it no stream opens (the reason is logged once). The format
// descriptions below need no library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// A WAV format description: the fixed fields of a fmt chunk and the bytes
// that follow its extra-size field.
struct waveformat {
    std::uint16_t tag = 0;            // format tag (1 PCM, 7 µ-law, ...)
    std::uint16_t channels = 0;       // channel count
    std::uint32_t samplesPerSec = 0;  // frames per second
    std::uint32_t avgBytesPerSec = 0; // as stored; not relied on
    std::uint16_t blockAlign = 0;     // bytes per block of the coded data
    std::uint16_t bitsPerSample = 0;  // 0 when the chunk is too short to hold it
    bool hasBits = false;             // the chunk held the bits-per-sample field
    std::vector<std::uint8_t> extra;  // extra bytes, at most what the chunk holds

    // Reads a fmt chunk's bytes; false when fewer than 14 are given. The extra
    // bytes are cut to what the chunk holds when its extra-size field says more.
    static bool parse(const std::uint8_t* bytes, std::size_t size, waveformat& out);

    // 16-bit PCM with `channels` channels at `rate` frames per second.
    static waveformat pcm16(std::uint16_t channels, std::uint32_t rate);

    // The tag that says how the data is coded: for the extensible form
    // (0xFFFE) the tag inside its sub-format identifier, else `tag`. An
    // extensible description without a recognisable sub-format gives 0xFFFE.
    std::uint16_t codingTag() const;
};

inline constexpr std::uint16_t waveTagPcm = 1;
inline constexpr std::uint16_t waveTagMsAdpcm = 2;
inline constexpr std::uint16_t waveTagFloat = 3;
inline constexpr std::uint16_t waveTagAlaw = 6;
inline constexpr std::uint16_t waveTagMulaw = 7;
inline constexpr std::uint16_t waveTagImaAdpcm = 0x11;
inline constexpr std::uint16_t waveTagGsm610 = 0x31;
inline constexpr std::uint16_t waveTagExtensible = 0xFFFE;

// Opening: the stream is not used in real time (it may take its time).
inline constexpr unsigned codecOpenNonRealtime = 0x4;
// Size query: `bytes` is a source size; the answer is the most output it gives.
inline constexpr unsigned codecSizeSource = 0x0;
// Size query: `bytes` is an output size; the answer is the source size that
// gives at most that much output (whole blocks).
inline constexpr unsigned codecSizeDestination = 0x1;
// Conversion: convert whole blocks only; a partial block stays unused.
inline constexpr unsigned codecConvertBlockAlign = 0x4;
// Conversion: reset the decoder first (the start of the stream).
inline constexpr unsigned codecConvertStart = 0x10;
// Conversion: the end of the stream; a partial last block is decoded where
// the format allows it and consumed in any case.
inline constexpr unsigned codecConvertEnd = 0x20;

// One conversion's buffers and results.
struct codecheader {
    const std::uint8_t* src = nullptr; // coded input
    std::uint32_t srcLength = 0;       // bytes offered
    std::uint32_t srcLengthUsed = 0;   // set by convert: bytes consumed
    std::uint8_t* dst = nullptr;       // 16-bit PCM output
    std::uint32_t dstLength = 0;       // room in bytes
    std::uint32_t dstLengthUsed = 0;   // set by convert: bytes produced
};

class codecstream {
public:
    // Opens a stream from `src` to `dst`, which must be 16-bit PCM with the
    // source's rate and channel count. Null when no decoder serves the format
    // (unknown tag, unsupported channel count or block size) or libavcodec
    // cannot be loaded.
    static std::unique_ptr<codecstream> open(const waveformat& src, const waveformat& dst,
                                             unsigned flags);
    ~codecstream();
    codecstream(const codecstream&) = delete;
    codecstream& operator=(const codecstream&) = delete;

    // The size query (codecSizeSource or codecSizeDestination); 0 when not
    // even one block fits.
    std::uint32_t size(std::uint32_t bytes, unsigned flags) const;

    // Converts as many whole blocks of h.src as fit into h.dst and sets
    // h.srcLengthUsed and h.dstLengthUsed. A block that does not decode gives
    // silence of its length, so the output keeps its timing. An empty
    // conversion with codecConvertStart only resets the decoder. False only
    // for an invalid header (null buffers with a non-zero length).
    bool convert(codecheader& h, unsigned flags);

    // Output frames of one whole input block.
    std::uint32_t framesPerBlock() const;
    // Bytes of one input block.
    std::uint32_t blockBytes() const;

private:
    struct impl;
    explicit codecstream(std::unique_ptr<impl> p);
    std::unique_ptr<impl> d;
};

} // namespace platform
