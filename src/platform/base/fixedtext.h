// Fixed-size texts. Records and settings keep texts in fixed character buffers
// (records of 80 bytes, short settings of 19, names and addresses of 255, paths of 260,
// each counting the terminator); every copy into one is cut to fit. This is
// the one helper that does the cutting, for std::string and for char arrays.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// The buffer sizes of the stored texts, terminator included.
inline constexpr std::size_t shortValueSize = 19;
inline constexpr std::size_t longValueSize = 255;
inline constexpr std::size_t pathSize = 260;
inline constexpr std::size_t recordSize = 80;

// The text as a buffer of `bufferSize` bytes would hold it: at most
// bufferSize - 1 characters. A size of 0 holds nothing.
inline std::string cutToBuffer(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    return std::string(text.substr(0, bufferSize - 1));
}

// Copies `text` into `dest` of `destSize` bytes, cut to fit and terminated.
inline void copyToBuffer(char* dest, std::size_t destSize, std::string_view text) {
    if (destSize == 0)
        return;
    std::size_t n = text.size() < destSize - 1 ? text.size() : destSize - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

template <std::size_t N> void copyToBuffer(char (&dest)[N], std::string_view text) {
    copyToBuffer(dest, N, text);
}

} // namespace platform
