// Little-endian integers in byte buffers, as RIFF (WAV) headers and PCM
// samples store them, whatever the machine's own byte order.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint16_t readLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes the low 16 bits of `v`.
inline void writeLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void writeLE32(std::uint8_t* p, std::uint32_t v) {
    writeLE16(p, v);
    writeLE16(p + 2, v >> 16);
}

} // namespace platform
