// The installer's copy, step by step.
#include "setup/setupcopy.h"

#include "platform/files/files.h"
#include "setup/installrecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {

namespace {

// Reads `n` bytes at `offset`; how many were read (fewer at the end of the
// file or on an error).
long long readAt(int fd, char* buf, long long n, long long offset) {
    long long got = 0;
    while (got < n) {
        // pread may return fewer bytes than asked for, so each round continues at offset + got. It
        // leaves the descriptor's own position alone, so reads may come in any order.
        ssize_t r = ::pread(fd, buf + got, static_cast<std::size_t>(n - got), offset + got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

bool writeAll(int fd, const char* buf, long long n) {
    if (!platform::writeAllowed()) {
        // No system call has failed here, so errno is set by hand; step() turns it into the
        // sentence the user sees.
        errno = ENOSPC;
        return false;
    }
    while (n > 0) {
        ssize_t w = ::write(fd, buf, static_cast<std::size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        // A write may take only part of the buffer; the rest goes out in the next round.
        buf += w;
        n -= w;
    }
    return true;
}

// The temporary lies in the target folder so that the later rename stays on one file system.
// mkostemp replaces the X's in `path` itself; on failure the path is cleared, so dropTemporaries()
// has nothing to unlink.
int createTemporary(const std::string& dir, std::string& path) {
    path = dir + "/.tmp-setup-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        path.clear();
    return fd;
}

} // namespace

setupcopy::~setupcopy() {
    dropTemporaries();
    if (in >= 0)
        ::close(in);
}

bool setupcopy::open(const std::string& setupPath, std::string& error) {
    in = platform::openRegularForReading(setupPath);
    if (in < 0) {
        error = "The set-up file " + setupPath + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    // `in` stays open for prepare() and step(), which read through it; the destructor closes it.
    return readLayout(in, table, error);
}

bool setupcopy::prepare(const std::string& installDir, std::string& error) {
    dir = installDir;
    // The chmod also tightens a folder that existed before with a wider mode.
    if (!platform::makeDirs(dir) || ::chmod(dir.c_str(), 0700) != 0) {
        error = "The folder " + dir + " cannot be made: " + std::strerror(errno) + ".";
        return false;
    }
    pieces.clear();
    defaults.clear();
    for (int i = 0; i < fileCount; ++i) {
        piece p{fileNames[i], table.offsets[i], table.sizes[i], i == 0 ? 0755u : 0644u, i == 0};
        if (i >= firstGreeting && i <= lastGreeting) {
            std::string bytes(static_cast<std::size_t>(p.size), '\0');
            if (readAt(in, bytes.data(), p.size, p.offset) != p.size) {
                error = "The set-up file cannot be read whole.";
                return false;
            }
            // The digest comes from the set-up file's bytes, even when the installed recording is
            // then kept.
            greeting g{p.name, contentDigest(bytes)};
            // An existing greeting unlike every shipped default is the owner's.
            std::string found;
            const std::string target = dir + "/" + p.name;
            // A missing greeting is installed, and one equal to the new or an earlier shipped
            // default is replaced. One that cannot be digested is kept, since it may be the
            // owner's.
            if (platform::nameTaken(target))
                g.kept = !fileDigest(target, found) ||
                         (found != g.digest && !wasShipped(dir, p.name, found));
            p.skip = g.kept;
            defaults.push_back(g);
        }
        pieces.push_back(p);
    }
    long long moduleOffset = 0, moduleSize = 0;
    // The executable starts at offset 0, so an offset within it is also an offset in the set-up
    // file. The module's bytes are thus read twice and counted twice in `total`: inside the
    // executable and as a piece of their own.
    if (findModule(in, table.sizes[0], moduleOffset, moduleSize))
        pieces.push_back({moduleName, moduleOffset, moduleSize, 0644u, false});
    total = 0;
    for (const piece& p : pieces)
        total += p.size;
    buffer.resize(stepBytes);
    cur = 0;
    copied = 0;
    st = state::copying;
    return true;
}

int setupcopy::percent() const {
    // Zero before prepare() has set a total. It can reach 100 while the state is still copying,
    // because the last file must still be finished and renamed.
    return total > 0 ? static_cast<int>(copied * 100 / total) : 0;
}

// `out` tells where the copy stands: negative between pieces, open within one. Starting a piece
// and copying its first buffer share a call, while finishing takes its own. A file of 40000 bytes
// takes four calls: 16384, 16384 and 7232 bytes, then the finish.
setupcopy::state setupcopy::step() {
    lastBytes = 0;
    if (st != state::copying)
        return st;
    if (out < 0) {
        if (cur == pieces.size()) {
            st = state::done;
            return st;
        }
        lastFile = pieces[cur].name;
        if (pieces[cur].skip) {
            // Skipped bytes count as copied, so the percentage still ends at 100.
            copied += pieces[cur].size;
            ++cur;
            return st;
        }
        if (!startPiece())
            return st;
    }
    if (remaining == 0) {
        if (finishPiece())
            ++cur;
        return st;
    }
    const long long n = std::min(stepBytes, remaining);
    const long long got = readAt(in, buffer.data(), n, position);
    lastBytes = got;
    if (got != n) {
        fail("The set-up file could not be read whole (at " + pieces[cur].name +
             "): it may have changed or been moved during the installation.");
        return st;
    }
    if (!writeAll(out, buffer.data(), n) ||
        (twinOut >= 0 && !writeAll(twinOut, buffer.data(), n))) {
        // The sentence is built before fail() runs, so the close and unlink calls in there cannot
        // change the errno it reports.
        fail("Cannot write " + pieces[cur].name + " in " + dir + ": " + std::strerror(errno) + ".");
        return st;
    }
    // The counters move only after both outputs took the buffer; the twin's bytes are not counted
    // a second time.
    copied += n;
    position += n;
    remaining -= n;
    return st;
}

bool setupcopy::startPiece() {
    const piece& p = pieces[cur];
    out = createTemporary(dir, outTemp);
    if (out >= 0 && p.twin)
        twinOut = createTemporary(dir, twinTemp);
    // When only the second temporary fails, fail() also closes and deletes the first.
    if (out < 0 || (p.twin && twinOut < 0)) {
        fail("Cannot create " + p.name + " in " + dir + ": " + std::strerror(errno) + ".");
        return false;
    }
    remaining = p.size;
    position = p.offset;
    return true;
}

bool setupcopy::finishPiece() {
    const piece& p = pieces[cur];
    auto finish = [&](int& fd, std::string& temp, const std::string& name) {
        // The mode is set and the data flushed before the rename, so the final name is not given
        // to a file whose bytes have yet to reach the disk.
        bool fine = ::fchmod(fd, p.mode) == 0 && ::fsync(fd) == 0;
        // close stands first so that it runs even after a failure. The descriptor is then
        // forgotten, or dropTemporaries() would close it again.
        fine = ::close(fd) == 0 && fine;
        fd = -1;
        fine = fine && ::rename(temp.c_str(), (dir + "/" + name).c_str()) == 0;
        if (fine)
            temp.clear();
        return fine;
    };
    // The twin is renamed only after the main file. If the twin fails, the new executable is
    // already in place beside the old "uninst".
    if (!finish(out, outTemp, p.name) || (p.twin && !finish(twinOut, twinTemp, uninstallerName))) {
        fail("Cannot write " + p.name + " in " + dir + ": " + std::strerror(errno) + ".");
        return false;
    }
    return true;
}

void setupcopy::cancel() {
    dropTemporaries();
    // A copy that is already done or failed keeps its state.
    if (st == state::copying)
        st = state::cancelled;
}

void setupcopy::fail(const std::string& sentence) {
    dropTemporaries();
    st = state::failed;
    why = sentence;
}

// Descriptors are reset and paths cleared, so repeated calls do nothing more. A file already
// renamed has an empty path here and is not touched.
void setupcopy::dropTemporaries() {
    for (auto* f : {&out, &twinOut}) {
        if (*f >= 0)
            ::close(*f);
        *f = -1;
    }
    for (auto* t : {&outTemp, &twinTemp}) {
        if (!t->empty())
            ::unlink(t->c_str());
        t->clear();
    }
}

} // namespace setup
