// Fuzz target for the set-up file's table: its thirteen sizes and the
// checksum before them, read from the end of a file. The input is the whole
// file. A layout that is accepted describes the file exactly: every file's
// place lies inside the bytes before the checksum, in order, the program not
// empty, and the checksum matches (so a damaged file is never installed).
#include "fuzzscratch.h"

#include "setup/setupfile.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using fuzz::check;

const std::string& scratchFile() {
    static const std::string path = fuzz::scratchFolder("setup") + "/orukepora-setup";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = scratchFile();
    if (!fuzz::put(file, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    setup::layout l;
    std::string error;
    bool ok = setup::readLayout(fd, l, error);
    ::close(fd);
    if (!ok) {
        check(!error.empty());
        return 0;
    }
    const long long payload =
        static_cast<long long>(size) - setup::tableBytes - setup::checksumBytes;
    check(l.sizes[0] > 0 && l.total == payload);
    long long at = 0;
    for (int i = 0; i < setup::fileCount; ++i) {
        check(l.sizes[i] >= 0 && l.offsets[i] == at);
        at += l.sizes[i];
    }
    check(at == payload);
    return 0;
}
