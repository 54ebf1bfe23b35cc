// The buffer geometry and memory that the sound-card player and recorder
// share: 100 ms buffers (at most 4096 frames and 16380 bytes), 32 headers in
// one block that lives with the object, and 8 memory blocks of four buffers
// each that live from start to stop.
#pragma once

#include "gen/gensnd.h"
#include "platform/wave/wave.h"

#include <cstdint>
#include <memory>

inline constexpr int sndHeaderCount = 32;
inline constexpr int sndBlockCount = 8;
inline constexpr std::int32_t sndMaxBufferBytes = 16380;

// framesPerBuf = rate / 10, at most 4096; bytesPerBuf = framesPerBuf << shift,
// capped at 16380 bytes (then framesPerBuf = 16380 >> shift).
void sndBufferGeometry(std::int32_t rateHz, sft format, std::int32_t& framesPerBuf,
                       std::int32_t& bytesPerBuf);

// The device format for a stream: PCM, channels from bit 0 of the code, the
// rate, block align 1 << shift, bits (code >> 1) * 8.
platform::waveformat sndWaveFormat(sft format, std::int32_t rateHz);

// The 8 blocks of 4 * bytesPerBuf + 16 bytes each; header 4i + j uses block i
// at offset j * bytesPerBuf.
struct sndblocks {
    std::unique_ptr<std::uint8_t[]> block[sndBlockCount];

    // Allocates all 8; on failure frees those allocated and returns false.
    bool allocate(std::int32_t bytesPerBuf);
    void release();
    // Lays the 32 headers over the blocks: data, length bytesPerBuf, flags 0.
    void layout(platform::waveheader* hdrs, std::int32_t bytesPerBuf) const;
};

// Test seam: the Nth block allocation from now on (1 = the next) fails, as
// memory running out would; 0 turns it off. Loop thread only.
void sndFailNthBlock(int n);
