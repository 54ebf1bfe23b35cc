// Fuzz target for the WAV reader: openWavFileSource on arbitrary bytes, then
// reading to the end (as a player would), a seek before the start and one
// into the middle, and the level meter over what was read. Nothing may crash
// or hang, whatever the chunk sizes, fmt sizes or truncations say.
#include "gen/gensnd.h"
#include "gen/wavfile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The input lives in an anonymous memory file, opened again by its path.
int inputFile() {
    static int fd = ::memfd_create("wavsource", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = inputFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    std::unique_ptr<sndsrc> s(openWavFileSource(path));
    if (!s)
        return 0;
    if (s->Error())
        __builtin_trap(); // a source in error must never be handed out

    // A data size may promise far more than the file holds, but the end
    // test must hold once what the bytes can decode to (at most about 5
    // frames per byte, for GSM) plus a few blocks of padding has been read:
    // a source that goes on longer would keep a player or a line busy with
    // silence for hours.
    const std::int64_t limit = 8 * static_cast<std::int64_t>(size) + 3 * 4096;
    std::vector<std::uint8_t> buf(4096 * 8);
    const std::uint16_t sizes[] = {4096, 1, 777, 4095, 2048};
    std::int64_t done = 0;
    for (int i = 0; !s->atEnd(); ++i) {
        if (done >= limit)
            __builtin_trap();
        std::uint16_t n = sizes[i % 5];
        s->read(buf.data(), n);
        s->fmt.getMaxDB(buf.data(), n);
        done += n;
    }
    s->seek(-100);
    s->read(buf.data(), 150);
    if (s->canSeek()) {
        s->seek(s->len / 2);
        s->read(buf.data(), 4096);
    }
    s->confirmEnd();
    return 0;
}
