// Compressed WAV input: a source that decodes a WAV file's non-PCM data chunk
// to 16-bit PCM through the codec manager (platform/codec).
//
// The data is read in whole input blocks of `srcSize` bytes, the most input
// that decodes to at most 4096 frames, and decoded into a 4096-frame buffer;
// left-over bytes wait for the next block. The length starts as an estimate,
// (data size / srcSize) * 4096 frames, and becomes exact when the end of the
// file has been read. Reading does not stop at the end of the data chunk:
// everything to the end of the file goes to the decoder. A seek to any frame
// restarts from frame 0 (decoders such as GSM carry state from block to
// block, so restarting is the only exact seek). Frames past the end are
// silence. A consumer that reaches the estimate before the true end (the end
// test calls confirmEnd) finds the length extended, so no frame is lost.
#pragma once

#include "gen/gensnd.h"

#include <cstdint>
#include <memory>

namespace platform {
struct waveformat;
class codecstream;
} // namespace platform

class wavfinacm : public sndsrc {
public:
    // Takes ownership of `file`, positioned at the first data byte. On
    // failure (no decoder for the format, channels other than 1 or 2, a
    // block that decodes to more than 4096 frames, no memory) the file is
    // closed and Error() is true.
    wavfinacm(int file, const platform::waveformat& format, std::uint32_t dataSize);
    // Releases the buffers, then the stream, then the file.
    ~wavfinacm() override;

    bool Error() const override { return hfile == -1; }
    // Leaves `buf` untouched when in error.
    void read(snd* buf, std::uint16_t frames) override;
    // At the length estimate, before the end of the file has been read:
    // decodes the next block ahead so that `len` covers the frames that are
    // really there (at the true end it becomes exact).
    void confirmEnd() override;
    // Restarts at frame 0 whatever frame is asked for; `len` keeps its value.
    void seek(std::int32_t frame) override;

    int hfile = -1;                                 // open file, or -1
    std::int64_t dataStart = 0;                     // file offset of the first data byte
    std::unique_ptr<platform::codecstream> hstream; // the decode stream
    std::unique_ptr<std::uint8_t[]> srcBuf;         // compressed input
    std::uint32_t srcSize = 0;                      // its size in bytes
    std::uint32_t srcFill = 0;                      // bytes it holds
    std::unique_ptr<std::uint8_t[]> dstBuf;         // decoded output, 4096 frames
    std::uint32_t dstSize = 0;                      // its size in bytes
    std::uint32_t dstFill = 0;                      // decoded bytes it holds
    bool srcEnd = false;                            // the file has been read to its end

private:
    // Reads and decodes the next input block into the empty dstBuf; sets
    // srcEnd at the end of the file.
    void decodeNext();
};
