/*
 * Decodes compressed WAV data to 16-bit PCM as frames are asked for. The constructor opens the
 * decode stream, sizes both buffers and estimates the length. After that, read drains the output
 * buffer and calls decodeNext when more is needed, while confirmEnd decodes ahead once the
 * position reaches the estimate. They share the two fill counts and srcEnd, so a refill must start
 * from an empty output buffer. A set hfile marks a source that was built completely.
 */
#include "gen/wavfinacm.h"

#include "gen/fileio.h"
#include "platform/codec/codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {
constexpr std::uint32_t blockFrames = 4096;
}

wavfinacm::wavfinacm(int file, const platform::waveformat& format, std::uint32_t dataSize) {
    if (file < 0)
        return;
    // Error() tests hfile, which is still -1 here, so the file is closed through the parameter and
    // the destructor will not close it again.
    auto fail = [&] {
        srcBuf.reset();
        dstBuf.reset();
        hstream.reset();
        ::close(file);
    };
    if (format.channels != 1 && format.channels != 2) {
        fail();
        return;
    }
    platform::waveformat target =
        platform::waveformat::pcm16(format.channels, format.samplesPerSec);
    hstream = platform::codecstream::open(format, target, platform::codecOpenNonRealtime);
    if (!hstream) {
        fail();
        return;
    }
    dstSize = target.blockAlign * blockFrames;
    // Asks the codec how much input fits the output buffer; an answer of 0 is treated as a failure
    // below, which also keeps it from being the divisor of the length estimate.
    srcSize = hstream->size(dstSize, platform::codecSizeDestination);
    std::int64_t start = genio::tell(file);
    if (srcSize == 0 || start < 0) {
        fail();
        return;
    }
    srcBuf.reset(new (std::nothrow) std::uint8_t[srcSize]);
    dstBuf.reset(new (std::nothrow) std::uint8_t[dstSize]);
    if (!srcBuf || !dstBuf) {
        fail();
        return;
    }
    srcFill = 0;
    dstFill = 0;
    hfile = file;
    fmt = format.channels == 2 ? S16::format : M16::format;
    rate = static_cast<std::int32_t>(format.samplesPerSec);
    pos = 0;
    // The division drops a partial block: 10000 data bytes with a srcSize of 2048 give 4 * 4096 =
    // 16384 frames. The product is formed in 64 bits and capped before it is narrowed.
    len = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{dataSize / srcSize} * blockFrames, INT32_MAX));
    dataStart = start;
    srcEnd = false;
}

wavfinacm::~wavfinacm() {
    srcBuf.reset();
    dstBuf.reset();
    hstream.reset();
    if (hfile != -1)
        ::close(hfile);
}

void wavfinacm::decodeNext() {
    srcFill += static_cast<std::uint32_t>(
        genio::readFull(hfile, srcBuf.get() + srcFill, srcSize - srcFill));
    // A buffer that could not be filled means the file has ended. The decoder is then told so with
    // the end flag, rather than being held to whole blocks.
    srcEnd = srcFill < srcSize;
    platform::codecheader h;
    h.src = srcBuf.get();
    h.srcLength = srcFill;
    h.dst = dstBuf.get();
    h.dstLength = dstSize;
    hstream->convert(h, srcEnd ? platform::codecConvertEnd : platform::codecConvertBlockAlign);
    // Input the decoder did not take moves to the front, and the next read appends behind it.
    std::memmove(srcBuf.get(), srcBuf.get() + h.srcLengthUsed, srcFill - h.srcLengthUsed);
    srcFill -= h.srcLengthUsed;
    dstFill = h.dstLengthUsed;
    // A full input buffer always holds a whole block; should the decoder
    // still take nothing, end here rather than ask it again forever.
    if (!srcEnd && h.srcLengthUsed == 0)
        srcEnd = true;
}

void wavfinacm::read(snd* buf, std::uint16_t frames) {
    if (hfile == -1)
        return;
    auto* out = static_cast<std::uint8_t*>(buf);
    // Counts the whole request, including frames that turn out to be silence; the length
    // calculation below subtracts the shortfall again.
    pos = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{pos} + frames, INT32_MAX));
    std::size_t wanted = static_cast<std::size_t>(frames) << fmt.shift;
    for (;;) {
        std::size_t take = std::min<std::size_t>(dstFill, wanted);
        std::memcpy(out, dstBuf.get(), take);
        std::memmove(dstBuf.get(), dstBuf.get() + take, dstFill - take);
        dstFill -= static_cast<std::uint32_t>(take);
        out += take;
        wanted -= take;
        if (wanted == 0)
            return;
        if (srcEnd) {
            std::memset(out, 0, wanted);
            return;
        }
        decodeNext();
        // With pos already at 5000, 2000 bytes still wanted, 600 decoded and a shift of 1, 700
        // frames are lacking and len becomes 4300. If more was decoded than is wanted, the
        // difference is negative and len lies beyond pos.
        if (srcEnd) // the length is known now
            len = static_cast<std::int32_t>(
                std::int64_t{pos} - ((static_cast<std::int64_t>(wanted) - dstFill) >> fmt.shift));
    }
}

void wavfinacm::confirmEnd() {
    if (hfile == -1 || srcEnd || pos < len)
        return;
    // The estimate counts whole input blocks only; what lies beyond it is
    // found by decoding ahead. Every frame delivered so far came out of the
    // decoder, so the frames still buffered start at pos.
    if (dstFill == 0)
        decodeNext();
    std::int64_t buffered = std::int64_t{pos} + (dstFill >> fmt.shift);
    // Before the end of the file len can only grow here; at the end it takes the exact value, even
    // a smaller one.
    if (srcEnd || buffered > len)
        len = static_cast<std::int32_t>(std::min<std::int64_t>(buffered, INT32_MAX));
}

void wavfinacm::seek(std::int32_t frame) {
    (void)frame; // compressed input always restarts from its first frame
    pos = 0;
    if (hfile == -1)
        return;
    genio::seekTo(hfile, dataStart);
    platform::codecheader h;
    // Resets the decoder's carried state, which must not leak from the old position into the first
    // block.
    hstream->convert(h, platform::codecConvertStart);
    srcFill = 0;
    dstFill = 0;
    srcEnd = false;
}
