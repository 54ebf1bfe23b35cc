/*
 * Each transfer loops over one POSIX call, adding up partial counts until the request is met, the
 * file ends or a call fails. All but readFullAt work through the descriptor's own offset, so they
 * affect one another's position.
 */
#include "gen/fileio.h"

#include "platform/files/files.h"

#include <cerrno>
#include <unistd.h>

namespace genio {

std::size_t readFull(int fd, void* buf, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        // An interrupted call moved no bytes, so the same request is repeated with done unchanged.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t readFullAt(int fd, void* buf, std::size_t size, std::int64_t offset) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool writeFull(int fd, const void* buf, std::size_t size) {
    // A refusal comes before the first write, so the file and its position stay as they were.
    if (!platform::writeAllowed())
        return false;
    auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes from earlier rounds stay written and the position has moved past them.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t tell(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}

bool seekTo(int fd, std::int64_t offset) {
    return offset >= 0 && ::lseek(fd, offset, SEEK_SET) == offset;
}

} // namespace genio
