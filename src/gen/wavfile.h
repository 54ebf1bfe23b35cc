// WAV files: the reader of uncompressed PCM data (`wavfinpcm`), the writer
// (`wavfoutpcm`), and the two factories that open a file as a source or
// create one as a sink. Compressed data is read by `wavfinacm`
// (gen/wavfinacm.h), which openWavFileSource builds for any format tag other
// than PCM.
//
// Layout written (all little-endian, 46-byte header, samples from offset 46):
//   "RIFF" <data bytes + 38> "WAVE" "fmt " <18> <tag 1> <channels> <rate>
//   <block align * rate> <block align = 1 << shift> <bits = (code >> 1) * 8>
//   <0 extra bytes> "data" <data bytes = pos << shift>
// The 32-bit formats are written with 32 bits per sample holding the
// library's 20-bit-scale values as they are.
//
// The writer rewrites the header at creation, whenever more than 220500
// frames have been written since the last rewrite, on every backward seek and
// at destruction, so a file that is still being recorded can be opened and
// its growing length picked up through confirmEnd.
//
// Frames are gathered in a buffer of wavWriteBufferBytes and reach the file
// in pieces of up to that size: when the buffer is full, and at the latest
// before a header rewrite, a backward seek and the final header. So the file
// always holds at least the frames its header counts, and a crash loses at
// most the buffered frames (the header on disk lags far more anyway).
#pragma once

#include "gen/gensnd.h"

#include <cstddef>
#include <cstdint>

namespace platform {
struct waveformat;
}

// Opens a RIFF WAVE file as a source. Null when the file cannot be opened,
// holds no fmt chunk followed by a data chunk, or its data cannot be read
// (unsupported format or codec). The caller owns the result.
sndsrc* openWavFileSource(const char* path);

// Creates (or replaces) a WAV file for `format` at `rateHz`. Null only when
// memory is exhausted; a file that cannot be created gives a sink whose
// Error() is true, which the caller must check and destroy. The caller owns
// the result.
sndsnk* openWavFileSink(const char* path, std::int32_t rateHz, sft format);

// Frames written between two header refreshes, at most.
inline constexpr std::int32_t wavHeaderRefreshFrames = 220500;
// Bytes of the header the writer puts before the samples.
inline constexpr int wavHeaderBytes = 46;
// Bytes the writer gathers before it writes them out: a whole number of
// frames of every format. A 4096-byte recording buffer goes to the file in
// every eighth write.
inline constexpr std::size_t wavWriteBufferBytes = 32768;

// Uncompressed PCM data of an open file. `len` is the data chunk's size in
// frames, cut to the frames the file really holds after the chunk header (at
// opening and at every confirmEnd), so a damaged or streamed file whose size
// field says more ends where its data ends. Frames are read at the data start
// plus `pos` (the file position is not used), so a file that is still being
// written stays aligned after frames given as silence past `len`.
class wavfinpcm : public sndsrc {
public:
    // Takes ownership of `file` (positioned at the first sample byte); closes
    // it and reports Error() when the format cannot be read as PCM.
    wavfinpcm(int file, const platform::waveformat& format, std::uint32_t dataSize);
    ~wavfinpcm() override;

    bool Error() const override { return hfile == -1; }
    void read(snd* buf, std::uint16_t frames) override;
    void confirmEnd() override;
    void seek(std::int32_t frame) override;

    int hfile = -1;                // open file, or -1 when construction failed
    std::int64_t dataStart = 0;    // file offset of the first sample byte
    std::int64_t sizeFieldPos = 0; // file offset of the data chunk's size field
    std::uint8_t fillByte = 0;     // silence: 128 for 8-bit formats, else 0
};

// The writer: PCM samples of one format, header kept up to date as above.
// `pos` counts the frames written, buffered ones included.
class wavfoutpcm : public sndsnk {
public:
    // Creates (replacing) `path`; Error() is true when that fails.
    wavfoutpcm(const char* path, std::int32_t rateHz, sft format);
    // Writes the buffered frames and the final header, and closes the file.
    ~wavfoutpcm() override;

    // True when the file could not be created, or a write to it failed (a
    // full disk): the frames of a failed write read back as zero bytes, the
    // header still counts them. A write that is only buffered fails when the
    // buffer is written out (at the latest by flush or the destructor).
    bool Error() const override { return hfile == -1 || writeFailed; }
    // Each call reports one write to the file layer (platform::writeAllowed),
    // so an injected fault fails that call's frames; writing the buffer out
    // reports another.
    void write(const snd* buf, std::uint16_t frames) override;
    // Only backwards: cuts the file to `frame` frames (0 at least).
    void seek(std::int32_t frame) override;
    // Writes the buffered frames to the file now, for a caller that needs
    // the file (or Error()) to be complete before the sink is destroyed. On
    // failure writeFailed is set and the frames become a gap of zero bytes.
    void flush();

    // Writes the 46-byte header for the current `pos` at the current file
    // position and sets sinceHeader to 0.
    void write_riff();

    int hfile = -1;               // open file, or -1
    std::int32_t sinceHeader = 0; // frames written since the header was last written
    bool writeFailed = false;     // a write or header rewrite did not complete

private:
    std::int64_t dataEnd() const;

    std::int64_t bufferStart = wavHeaderBytes; // file offset the buffered bytes belong at
    std::size_t buffered = 0;                  // bytes in `buffer`
    std::uint8_t buffer[wavWriteBufferBytes];  // frames not yet written to the file
};
