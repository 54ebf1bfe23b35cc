// Whole reads and writes on a POSIX file descriptor for the WAV reader and
// writer: retried after interruptions and partial transfers, so that a short
// count means the end of the file (reads) or a failure (writes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace genio {

// Reads up to `size` bytes at the current position; returns the count read
// (less only at the end of the file or on an error).
std::size_t readFull(int fd, void* buf, std::size_t size);

// Reads up to `size` bytes at file offset `offset`, leaving the file
// position alone; returns the count read (less only at the end of the file
// or on an error).
std::size_t readFullAt(int fd, void* buf, std::size_t size, std::int64_t offset);

// Writes `size` bytes at the current position; false when not all were
// written (a failure injected through the file layer counts as one).
bool writeFull(int fd, const void* buf, std::size_t size);

// The current file position, or -1.
std::int64_t tell(int fd);

// Moves to `offset` from the start; false on failure.
bool seekTo(int fd, std::int64_t offset);

} // namespace genio
