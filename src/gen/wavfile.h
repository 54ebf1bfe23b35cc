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
// The writer rewrites the header at creation, whenever a second of frames
// (at the sink's rate) has been written since the last rewrite, on every
// backward seek and at destruction, so a file that is still being recorded
// can be opened and its growing length picked up through confirmEnd.
//
// Frames are gathered in a buffer of at most one second (and at most
// wavWriteBufferBytes) and reach the file in pieces of up to that size: when
// the buffer is full, and at the latest before a header rewrite, a backward
// seek and the final header. So the file always holds at least the frames its
// header counts, and a crash (kill -9) loses at most the gathered second; the
// header on disk lags the data by at most a second too. The finished file is
// flushed to the disk (fsync) before it is closed.
//
// A write that fails (a full disk) ends the recording there: the frames
// written so far stay, the file is cut to them and its header counts them;
// later writes are ignored and Error() is true, failure() says why.
//
// New files are created O_CREAT|O_EXCL|O_NOFOLLOW with mode 0600 (they hold
// callers' voices): a symbolic link where the file should be is never
// written through, it is refused (and logged).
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

// How a sink comes to its file.
enum class wavcreate {
    replace,   // an existing regular file of that name is removed first
    exclusive, // the name must be free (a message's recording)
};

// Creates a WAV file for `format` at `rateHz` (see wavcreate). Null only when
// memory is exhausted; a file that cannot be created gives a sink whose
// Error() is true, which the caller must check and destroy. The caller owns
// the result.
sndsnk* openWavFileSink(const char* path, std::int32_t rateHz, sft format,
                        wavcreate how = wavcreate::replace);

// Brings the header of a WAV file our writer left unfinished (a crash, a
// kill) in line with the data actually on disk: the sizes count the whole
// frames after the 46-byte header, a partial last frame is cut off, and the
// file is flushed to the disk. A file shorter than its header gets a fresh
// 8000 Hz mono 16-bit header of 0 frames. The frames the file holds, or -1
// when it is not a file of our writer's layout (left untouched) or cannot
// be repaired. The rate is returned in `rateHz`.
long long repairWavHeader(const char* path, std::int32_t& rateHz);

// Seconds of frames (at the sink's rate) between two header refreshes.
inline constexpr std::int32_t wavHeaderRefreshSeconds = 1;
// Bytes of the header the writer puts before the samples.
inline constexpr int wavHeaderBytes = 46;
// Bytes the writer gathers at most before it writes them out (less when one
// second at the sink's rate is less): a whole number of frames of every
// format.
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
// `pos` counts the frames written, buffered ones included; after a failed
// write, the frames the file keeps.
class wavfoutpcm : public sndsnk {
public:
    // Creates `path` as `how` says; Error() is true when that fails.
    wavfoutpcm(const char* path, std::int32_t rateHz, sft format,
               wavcreate how = wavcreate::replace);
    // Writes the buffered frames and the final header, flushes the file to
    // the disk and closes it.
    ~wavfoutpcm() override;

    // True when the file could not be created, or a write to it failed (a
    // full disk): the recording ended at the frames written before. A write
    // that is only buffered fails when the buffer is written out (at the
    // latest at the next header refresh, flush or the destructor).
    bool Error() const override { return hfile == -1 || writeFailed; }
    // The errno of the failed creation or write, 0 while none failed.
    int failure() const { return failErrno; }
    // Each call reports one write to the file layer (platform::writeAllowed),
    // so an injected fault fails that call; writing the buffer out and
    // rewriting the header report one more each.
    void write(const snd* buf, std::uint16_t frames) override;
    // Only backwards: cuts the file to `frame` frames (0 at least).
    void seek(std::int32_t frame) override;
    // Writes the buffered frames to the file now, for a caller that needs
    // the file (or Error()) to be complete before the sink is destroyed. On
    // failure the recording ends at the frames already in the file.
    void flush();

    // Writes the 46-byte header for the current `pos` at the current file
    // position and sets sinceHeader to 0.
    void write_riff();

    int hfile = -1;               // open file, or -1
    std::int32_t sinceHeader = 0; // frames written since the header was last written
    bool writeFailed = false;     // a write or header rewrite did not complete

private:
    std::int64_t dataEnd() const;
    // A write failed: cut the file to what it surely holds and stop.
    void endAtFailure();
    void refreshHeader();

    int failErrno = 0;                         // see failure()
    std::size_t capacity = 0;                  // bytes gathered at most
    std::int32_t refreshFrames = 0;            // frames between header refreshes
    std::int64_t bufferStart = wavHeaderBytes; // file offset the buffered bytes belong at
    std::size_t buffered = 0;                  // bytes in `buffer`
    std::uint8_t buffer[wavWriteBufferBytes];  // frames not yet written to the file
};
