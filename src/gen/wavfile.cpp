// The RIFF WAVE reader and writer. Opening walks the top-level chunks until a
// RIFF WAVE form, then the form's chunks until a fmt chunk and, after it, a
// data chunk; PCM data is read here, any other coding by wavfinacm. Chunk
// sizes come from outside and are never trusted for more than a skip: the
// only allocation they steer is the fmt chunk, limited to 2048 bytes.
#include "gen/wavfile.h"

#include "gen/fileio.h"
#include "gen/wavfinacm.h"
#include "platform/base/byteorder.h"
#include "platform/codec/codec.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::readLE32;
using platform::writeLE16;
using platform::writeLE32;

bool isId(const std::uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

// Chunk sizes are rounded up to even (RIFF pads odd chunks with one byte).
std::int64_t paddedSize(std::uint32_t size) {
    return std::int64_t{size} + (size & 1);
}

std::int32_t clampFrames(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The data bytes that are really there: the data size, but no more than the
// file holds after `dataStart`. A truncated copy or a file from a streaming
// writer (data size 0xFFFFFFFF) would otherwise claim hours of silence that a
// player, a line or a conversion would faithfully read to the end. A file
// that our own writer is still recording always holds at least what its
// header says (it writes its buffered frames out before each header), so
// this takes nothing from it.
std::int64_t presentBytes(int fd, std::int64_t dataStart, std::uint32_t dataSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return dataSize;
    return std::clamp<std::int64_t>(st.st_size - dataStart, 0, dataSize);
}

// Walks the file to the first sample byte. On success the file is positioned
// there and `fmtBytes` and `dataSize` are set.
// Every skip must land inside the file (of `fileSize` bytes), so the walk
// ends with the file whatever the sizes say.
bool skipWithin(int fd, std::int64_t skip, std::int64_t fileSize) {
    std::int64_t at = genio::tell(fd);
    return at >= 0 && skip <= fileSize - at && ::lseek(fd, skip, SEEK_CUR) >= 0;
}

bool findFormatAndData(int fd, std::vector<std::uint8_t>& fmtBytes, std::uint32_t& dataSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const std::int64_t fileSize = st.st_size;
    std::uint8_t h[12];
    for (;;) {
        if (genio::readFull(fd, h, 12) != 12)
            return false;
        if (isId(h, "RIFF") && isId(h + 8, "WAVE"))
            break;
        std::int64_t size = paddedSize(readLE32(h + 4));
        if (size <= 4 || !skipWithin(fd, size - 4, fileSize))
            return false;
    }
    bool haveFmt = false;
    for (;;) {
        if (genio::readFull(fd, h, 8) != 8)
            return false;
        std::uint32_t size = readLE32(h + 4);
        if (!haveFmt && isId(h, "fmt ")) {
            if (size < 14 || size > 2048)
                return false;
            fmtBytes.resize(size);
            if (genio::readFull(fd, fmtBytes.data(), size) != size)
                return false;
            // An odd-sized fmt chunk is followed by its pad byte.
            if ((size & 1) != 0 && ::lseek(fd, 1, SEEK_CUR) < 0)
                return false;
            haveFmt = true;
            continue;
        }
        if (haveFmt && isId(h, "data")) {
            dataSize = size;
            return true;
        }
        std::int64_t skip = paddedSize(size);
        if (skip <= 0 || !skipWithin(fd, skip, fileSize))
            return false;
    }
}

} // namespace

sndsrc* openWavFileSource(const char* path) {
    if (path == nullptr)
        return nullptr;
    // Never blocks in open (a FIFO) and reads only a regular file (not a
    // device that never ends).
    int fd = platform::openRegularForReading(path);
    if (fd < 0)
        return nullptr;
    std::vector<std::uint8_t> fmtBytes;
    std::uint32_t dataSize = 0;
    platform::waveformat format;
    if (!findFormatAndData(fd, fmtBytes, dataSize) ||
        !platform::waveformat::parse(fmtBytes.data(), fmtBytes.size(), format)) {
        ::close(fd);
        return nullptr;
    }
    // Both constructors own the descriptor from here and close it on failure.
    sndsrc* source = nullptr;
    if (format.codingTag() == platform::waveTagPcm)
        source = new (std::nothrow) wavfinpcm(fd, format, dataSize);
    else
        source = new (std::nothrow) wavfinacm(fd, format, dataSize);
    if (source == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (source->Error()) {
        delete source;
        return nullptr;
    }
    return source;
}

sndsnk* openWavFileSink(const char* path, std::int32_t rateHz, sft format, wavcreate how) {
    return new (std::nothrow) wavfoutpcm(path, rateHz, format, how);
}

// ---- wavfinpcm ----

wavfinpcm::wavfinpcm(int file, const platform::waveformat& format, std::uint32_t dataSize) {
    if (file < 0)
        return;
    const int channels = format.channels;
    // A fmt chunk too short to hold bits per sample: the sample size follows
    // from the block align.
    int bits = format.hasBits ? format.bitsPerSample
                              : (channels > 0 ? format.blockAlign / channels * 8 : 0);
    int code = bits <= 8 ? 2 : (bits <= 16 ? 4 : 8);
    if (channels == 2)
        code |= 1;
    sft f = sft::fromCode(code);
    // Sizes other than 8, 16 and 32 bits are read in the container of the
    // next size up; packed samples (24 bits in 3 bytes) do not fit that rule
    // and are refused rather than read as noise.
    bool standardBits = bits == 8 || bits == 16 || bits == 32;
    bool containerFits = format.blockAlign == f.frameBytes();
    if ((channels != 1 && channels != 2) || (!standardBits && !containerFits) ||
        format.samplesPerSec == 0 || format.samplesPerSec > INT32_MAX) {
        ::close(file);
        return;
    }
    std::int64_t start = genio::tell(file);
    if (start < 4) {
        ::close(file);
        return;
    }
    fmt = f;
    fillByte = f.silenceByte();
    rate = static_cast<std::int32_t>(format.samplesPerSec);
    pos = 0;
    len = clampFrames(presentBytes(file, start, dataSize) >> fmt.shift);
    dataStart = start;
    sizeFieldPos = start - 4;
    hfile = file;
}

wavfinpcm::~wavfinpcm() {
    if (hfile != -1)
        ::close(hfile);
}

void wavfinpcm::read(snd* buf, std::uint16_t frames) {
    if (hfile == -1)
        return;
    auto* out = static_cast<std::uint8_t*>(buf);
    const std::int64_t n = frames;
    // The data is read where `pos` says, not at the file position: frames
    // given as silence past `len` advance `pos` only, and a file that grows
    // meanwhile (one still being recorded) must go on from there.
    const std::int64_t firstFileFrame = std::max<std::int64_t>(pos, 0);
    const std::int64_t newPos = std::int64_t{pos} + n;
    pos = clampFrames(newPos);
    std::int64_t count = n; // frames from the write point on that may take file data
    if (newPos < n) {
        // The read started before frame 0.
        std::memset(out, fillByte, static_cast<std::size_t>(n) << fmt.shift);
        if (newPos <= 0)
            return;
        out += static_cast<std::size_t>(n - newPos) << fmt.shift;
        count = newPos;
    }
    if (newPos > len) {
        if (newPos - len <= count)
            confirmEnd(); // the file may have grown
        if (newPos > len) {
            std::memset(out, fillByte, static_cast<std::size_t>(count) << fmt.shift);
            if (newPos - len >= count)
                return;
            count -= newPos - len;
        }
    }
    std::size_t bytes = static_cast<std::size_t>(count) << fmt.shift;
    std::size_t got =
        genio::readFullAt(hfile, out, bytes, dataStart + (firstFileFrame << fmt.shift));
    // A data size that promises more than the file holds: the missing frames
    // are silence.
    if (got < bytes)
        std::memset(out + got, fillByte, bytes - got);
}

void wavfinpcm::confirmEnd() {
    if (hfile == -1)
        return;
    std::uint8_t size[4];
    if (::pread(hfile, size, 4, sizeFieldPos) == 4)
        len = clampFrames(presentBytes(hfile, dataStart, readLE32(size)) >> fmt.shift);
}

void wavfinpcm::seek(std::int32_t frame) {
    // read finds the data from `pos`.
    pos = frame;
}

// ---- wavfoutpcm ----

// A full buffer ends on a frame boundary in every format (8 bytes at most).
static_assert(wavWriteBufferBytes % 8 == 0);

namespace {

// The 46 header bytes for `frames` frames of `f` at `rate`.
void buildHeader(sft f, std::int32_t rate, std::int64_t frames, std::uint8_t* h) {
    // Sizes beyond what the 32-bit fields hold are cut so that the RIFF size
    // does not wrap.
    std::uint64_t data = std::min<std::uint64_t>(
        std::uint64_t(std::max<std::int64_t>(frames, 0)) << f.shift, 0xFFFFFFFFull - 38);
    std::uint32_t align = 1u << f.shift;
    std::memcpy(h, "RIFF", 4);
    writeLE32(h + 4, static_cast<std::uint32_t>(data + 38));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    writeLE32(h + 16, 18);
    writeLE16(h + 20, 1);
    writeLE16(h + 22, f.stereo() ? 2 : 1);
    writeLE32(h + 24, static_cast<std::uint32_t>(rate));
    writeLE32(h + 28, align * static_cast<std::uint32_t>(rate));
    writeLE16(h + 32, align);
    writeLE16(h + 34, static_cast<std::uint32_t>(f.bitsPerSample()));
    writeLE16(h + 36, 0);
    std::memcpy(h + 38, "data", 4);
    writeLE32(h + 42, static_cast<std::uint32_t>(data));
}

// Opens the file a new sink writes: never through a link, never an existing
// name unless `how` replaces a regular file of that name.
int createSinkFile(const char* path, wavcreate how) {
    struct stat st {};
    if (how == wavcreate::replace && ::lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path);
    return platform::createExclusive(path, 0600);
}

} // namespace

wavfoutpcm::wavfoutpcm(const char* path, std::int32_t rateHz, sft format, wavcreate how) {
    if (path == nullptr || !format.isValid() || rateHz <= 0)
        return;
    int fd = createSinkFile(path, how);
    if (fd < 0) {
        failErrno = errno;
        return;
    }
    hfile = fd;
    rate = rateHz;
    fmt = sft::fromCode(format.code);
    pos = 0;
    const std::size_t frameBytes = std::size_t{1} << fmt.shift;
    const std::size_t second = static_cast<std::size_t>(rate) * frameBytes;
    capacity =
        std::max(frameBytes, std::min(second, wavWriteBufferBytes) / frameBytes * frameBytes);
    refreshFrames = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{rate} * wavHeaderRefreshSeconds, INT32_MAX));
    write_riff();
    if (writeFailed)
        endAtFailure();
}

wavfoutpcm::~wavfoutpcm() {
    if (hfile == -1)
        return;
    flush();
    if (genio::seekTo(hfile, 0))
        write_riff();
    if (writeFailed && genio::seekTo(hfile, 0)) {
        // A header rewritten in place needs no new room: one more try. If
        // that fails too, the start-up repair finds the file.
        writeFailed = false;
        write_riff();
        writeFailed = true;
    }
    ::fsync(hfile);
    ::close(hfile);
}

std::int64_t wavfoutpcm::dataEnd() const {
    return wavHeaderBytes + (std::int64_t{pos} << fmt.shift);
}

void wavfoutpcm::write_riff() {
    std::uint8_t h[wavHeaderBytes];
    buildHeader(fmt, rate, pos, h);
    if (!genio::writeFull(hfile, h, sizeof h) && !writeFailed) {
        writeFailed = true;
        failErrno = errno != 0 ? errno : EIO;
    }
    sinceHeader = 0;
}

void wavfoutpcm::endAtFailure() {
    if (failErrno == 0)
        failErrno = EIO;
    writeFailed = true;
    buffered = 0;
    // Everything before bufferStart was written whole; a piece of a failed
    // write may follow it and goes.
    if (::ftruncate(hfile, bufferStart) != 0) {
        // Then the bytes beyond stay, but the header counts none of them.
    }
    pos = static_cast<std::int32_t>((bufferStart - wavHeaderBytes) >> fmt.shift);
    if (genio::seekTo(hfile, 0)) {
        // The header is rewritten in place, which needs no new space.
        bool failedBefore = writeFailed;
        writeFailed = false;
        write_riff();
        writeFailed = failedBefore;
    }
    genio::seekTo(hfile, bufferStart);
}

void wavfoutpcm::flush() {
    if (hfile == -1 || writeFailed || buffered == 0)
        return;
    errno = 0;
    if (!genio::writeFull(hfile, buffer, buffered)) {
        failErrno = errno != 0 ? errno : EIO;
        endAtFailure();
        return;
    }
    bufferStart += static_cast<std::int64_t>(buffered);
    buffered = 0;
}

void wavfoutpcm::refreshHeader() {
    // The header never counts frames that are not in the file yet.
    flush();
    if (writeFailed)
        return;
    errno = 0;
    if (genio::seekTo(hfile, 0))
        write_riff();
    if (writeFailed) {
        endAtFailure();
        return;
    }
    genio::seekTo(hfile, bufferStart);
}

void wavfoutpcm::write(const snd* buf, std::uint16_t frames) {
    if (hfile == -1) {
        pos = clampFrames(std::int64_t{pos} + frames);
        return;
    }
    if (writeFailed)
        return;
    errno = 0;
    if (!platform::writeAllowed()) {
        failErrno = errno != 0 ? errno : EIO;
        flush();
        endAtFailure();
        return;
    }
    pos = clampFrames(std::int64_t{pos} + frames);
    const std::size_t bytes = static_cast<std::size_t>(frames) << fmt.shift;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    for (std::size_t left = bytes; left > 0 && !writeFailed;) {
        std::size_t n = std::min(left, capacity - buffered);
        std::memcpy(buffer + buffered, p, n);
        buffered += n;
        p += n;
        left -= n;
        if (buffered == capacity)
            flush();
    }
    if (writeFailed)
        return;
    sinceHeader += frames;
    if (sinceHeader >= refreshFrames)
        refreshHeader();
}

void wavfoutpcm::seek(std::int32_t frame) {
    if (frame >= pos)
        return;
    pos = std::max(frame, 0);
    if (hfile == -1)
        return;
    std::int64_t end = dataEnd();
    // Buffered frames beyond the cut never reach the file.
    buffered = static_cast<std::size_t>(
        std::clamp<std::int64_t>(end - bufferStart, 0, static_cast<std::int64_t>(buffered)));
    flush();
    if (writeFailed) {
        // The recording ended at a failure already; a cut still applies.
        bufferStart = std::min(end, bufferStart);
        endAtFailure();
        return;
    }
    if (genio::seekTo(hfile, 0))
        write_riff();
    genio::seekTo(hfile, end);
    bufferStart = end;
    if (::ftruncate(hfile, end) != 0 && !writeFailed) {
        writeFailed = true;
        failErrno = errno;
    }
    if (writeFailed)
        endAtFailure();
}

// ---- repairing an unfinished file ----

long long repairWavHeader(const char* path, std::int32_t& rateHz) {
    rateHz = 8000;
    if (path == nullptr)
        return -1;
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    std::uint8_t h[wavHeaderBytes] = {};
    const std::size_t got = genio::readFull(fd, h, sizeof h);
    sft f = M16::format;
    if (got == sizeof h) {
        // Our writer's layout: RIFF WAVE, an 18-byte PCM fmt chunk, data at 46.
        std::uint32_t channels = h[22] | (h[23] << 8);
        std::uint32_t bits = h[34] | (h[35] << 8);
        std::uint32_t samplesPerSec = readLE32(h + 24);
        if (!isId(h, "RIFF") || !isId(h + 8, "WAVE") || !isId(h + 12, "fmt ") ||
            readLE32(h + 16) != 18 || h[20] != 1 || h[21] != 0 || !isId(h + 38, "data") ||
            (channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 32) ||
            samplesPerSec == 0 || samplesPerSec > INT32_MAX) {
            ::close(fd);
            return -1;
        }
        f = sft::fromCode(static_cast<int>(bits / 4) | (channels == 2 ? 1 : 0));
        rateHz = static_cast<std::int32_t>(samplesPerSec);
    } else if (std::memcmp(h, "RIFF", std::min<std::size_t>(got, 4)) != 0) {
        ::close(fd);
        return -1;
    }
    const std::int64_t size = std::max<std::int64_t>(st.st_size, wavHeaderBytes);
    const std::int64_t frames =
        std::min<std::int64_t>((size - wavHeaderBytes) >> f.shift, (0xFFFFFFFFll - 38) >> f.shift);
    std::uint8_t fresh[wavHeaderBytes];
    buildHeader(f, rateHz, frames, fresh);
    if (got == sizeof h && std::memcmp(h, fresh, sizeof h) == 0 &&
        st.st_size == wavHeaderBytes + (frames << f.shift)) {
        ::close(fd);
        return frames; // finished already
    }
    bool ok = ::ftruncate(fd, wavHeaderBytes + (frames << f.shift)) == 0 &&
              ::pwrite(fd, fresh, sizeof fresh, 0) == static_cast<ssize_t>(sizeof fresh);
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok ? frames : -1;
}
