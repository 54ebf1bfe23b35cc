// Buffer geometry and memory of the sound-card player and recorder.
#include "gen/sndbuffers.h"

#include <new>

namespace {
// Shared by every sndblocks object, so the count runs on across separate allocate calls.
int failCountdown = 0;
}

void sndFailNthBlock(int n) {
    failCountdown = n;
}

void sndBufferGeometry(std::int32_t rateHz, sft format, std::int32_t& framesPerBuf,
                       std::int32_t& bytesPerBuf) {
    // Integer division: a rate below 10 gives 0 frames, which sndplayer::start refuses.
    framesPerBuf = rateHz / 10;
    if (framesPerBuf > 4096)
        framesPerBuf = 4096;
    bytesPerBuf = framesPerBuf << format.shift;
    // At 44100 Hz with shift 2, 4410 frames are cut to 4096, which make 16384 bytes; this second
    // cap leaves 16380 bytes and 4095 frames.
    if (bytesPerBuf > sndMaxBufferBytes) {
        bytesPerBuf = sndMaxBufferBytes;
        framesPerBuf = sndMaxBufferBytes >> format.shift;
    }
}

platform::waveformat sndWaveFormat(sft format, std::int32_t rateHz) {
    platform::waveformat f;
    f.formatTag = 1;
    f.channels = static_cast<std::uint16_t>(format.channels());
    f.rateHz = static_cast<std::uint32_t>(rateHz);
    f.blockAlign = static_cast<std::uint16_t>(1 << format.shift);
    f.avgBytesPerSec = f.blockAlign * f.rateHz;
    f.bitsPerSample = static_cast<std::uint16_t>(format.bitsPerSample());
    return f;
}

bool sndblocks::allocate(std::int32_t bytesPerBuf) {
    for (auto& b : block) {
        // The count drops only while positive, so it fails one block and then stays off: from 3,
        // two blocks succeed and the third fails.
        bool injected = failCountdown > 0 && --failCountdown == 0;
        if (!injected)
            b.reset(new (std::nothrow)
                        std::uint8_t[4 * static_cast<std::size_t>(bytesPerBuf) + 16]);
        if (!b) {
            release();
            return false;
        }
    }
    return true;
}

void sndblocks::release() {
    for (auto& b : block)
        b.reset();
}

void sndblocks::layout(platform::waveheader* hdrs, std::int32_t bytesPerBuf) const {
    for (int i = 0; i < sndHeaderCount; ++i) {
        platform::waveheader& h = hdrs[i];
        // Header 6 gets block 1 at offset 2 * bytesPerBuf. The pointer is borrowed and dangles
        // after release.
        h.data = block[i / 4].get() + (i % 4) * bytesPerBuf;
        h.length = static_cast<std::uint32_t>(bytesPerBuf);
        h.bytesRecorded = 0;
        // sndplayer::process takes nonzero flags to mean still queued.
        h.flags = 0;
    }
}
