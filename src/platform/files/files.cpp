// Files and directories over POSIX calls. Every replacement of a file's
// content goes through one routine: write a temporary file beside it, flush
// it to the disk, then rename it over the old one (or link it, when an
// existing file must not be replaced), so that the old content survives any
// failure whole. A symbolic link is followed, so that a linked file stays
// linked; an existing file keeps its mode.
#include "platform/files/files.h"

#include "platform/base/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int> writesUntilFault{0}; // 0: no fault; n: the nth write fails
std::atomic<long long> writeCount{0}; // writes counted by writeAllowed()
std::atomic<long long> fakedFree{-1}; // freeBytes() answer, -1: the real one

void logRefusedLink(const std::string& path) {
    logLine("files", "refused " + path + ": it is a symbolic link where a file of ours belongs");
}

// '*' any run of characters, '?' exactly one; everything else literally.
bool matches(std::string_view name, std::string_view pattern) {
    std::size_t n = 0, p = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n]) &&
            pattern[p] != '*') {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t currentUmask() {
    // umask(2) can only be read by setting it, which would race with other
    // threads creating files; the kernel reports it here instead.
    std::string status;
    if (readFile("/proc/self/status", status)) {
        auto at = status.find("\nUmask:");
        if (at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
    }
    return 022;
}

void syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Replaces (or, with `exclusive`, creates) `path` with what `fill` writes to
// the descriptor of a temporary file in the same directory.
bool replaceFile(std::string_view pathView, unsigned newMode, bool exclusive, linkpolicy links,
                 const std::function<bool(int fd)>& fill) {
    std::string path(pathView);
    if (path.empty())
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (links == linkpolicy::refuse) {
            logRefusedLink(path);
            errno = ELOOP;
            return false;
        }
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && (exclusive || !S_ISREG(st.st_mode)))
        return false;
    // rename(2) asks only the directory, so a read-only file would be
    // replaced all the same; it is refused as a write in place would be
    // (also for root when the file has no write bit at all).
    if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        errno = EACCES;
        return false;
    }
    mode_t mode = exists ? (st.st_mode & 07777) : (static_cast<mode_t>(newMode) & ~currentUmask());

    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/.tmp-" + base + "-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAllowed() && fill(fd);
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && exclusive) {
        // link(2) fails when the name exists, so a file that appeared
        // meanwhile is not replaced either.
        ok = ::link(tmp.c_str(), path.c_str()) == 0;
        ::unlink(tmp.c_str());
    } else if (ok) {
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    syncDirectory(dir);
    return true;
}

} // namespace

std::vector<std::string> findFiles(std::string_view dir, std::string_view pattern) {
    std::vector<std::string> names;
    std::string d = dir.empty() ? std::string(".") : std::string(dir);
    DIR* h = ::opendir(d.c_str());
    if (!h)
        return names;
    while (dirent* e = ::readdir(h)) {
        std::string_view name(e->d_name);
        // Our own temporaries are never files of the program.
        if (name.starts_with(".tmp-") || !matches(name, pattern))
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            regular = ::stat((d + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.emplace_back(name);
    }
    ::closedir(h);
    std::sort(names.begin(), names.end());
    return names;
}

bool fileExists(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0;
}

bool nameTaken(std::string_view path) {
    struct stat st {};
    return ::lstat(std::string(path).c_str(), &st) == 0 || errno != ENOENT;
}

long long fileSize(std::string_view path) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

bool deleteFile(std::string_view path) {
    return ::unlink(std::string(path).c_str()) == 0;
}

bool renameFile(std::string_view from, std::string_view to) {
    std::string f(from), t(to);
    if (::rename(f.c_str(), t.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then remove the original.
    return copyFile(f, t, false) && ::unlink(f.c_str()) == 0;
}

bool copyFile(std::string_view from, std::string_view to, bool failIfExists) {
    int in = openRegularForReading(from);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    bool ok = replaceFile(to, st.st_mode & 07777, failIfExists, linkpolicy::follow, [in](int out) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(out, buf, static_cast<std::size_t>(n)))
                return false;
        }
    });
    ::close(in);
    return ok;
}

bool writeFileAtomic(std::string_view path, std::string_view bytes, unsigned mode,
                     linkpolicy links) {
    return replaceFile(path, mode, false, links,
                       [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

// An fd opened with O_NONBLOCK (so a FIFO cannot block the open) is kept only
// when it is a regular file, and then made blocking again; otherwise closed.
static int keepIfRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int openRegularForReading(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    return keepIfRegular(fd);
}

int createExclusive(std::string_view pathView, unsigned mode) {
    std::string path(pathView);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) {
        int saved = errno;
        struct stat st {};
        if (saved == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            logRefusedLink(path);
        errno = saved;
    }
    return fd;
}

int openForAppend(std::string_view pathView, unsigned mode) {
    std::string path(pathView);
    int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == ELOOP)
            logRefusedLink(path);
        return -1;
    }
    return keepIfRegular(fd);
}

bool readFile(std::string_view path, std::string& bytes, struct stat* opened) {
    bytes.clear();
    int fd = openRegularForReading(path);
    if (fd < 0)
        return false;
    if (opened) {
        *opened = {};
        if (::fstat(fd, opened) != 0)
            *opened = {};
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool makeDirs(std::string_view pathView) {
    std::string path(pathView);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return false;
    struct stat st {};
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long freeBytes(std::string_view path) {
    long long faked = fakedFree.load();
    if (faked >= 0)
        return faked;
    struct statvfs vfs {};
    if (::statvfs(std::string(path).c_str(), &vfs) != 0)
        return -1;
    return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

int lockDirectory(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

modefix restrictToOwner(std::string_view pathView, bool followLink) {
    std::string path(pathView);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT || (!followLink && errno == ELOOP))
            return modefix::fine;
        return modefix::failed;
    }
    struct stat st {};
    modefix result = modefix::fine;
    if (::fstat(fd, &st) != 0) {
        result = modefix::failed;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        result = ::fchmod(fd, 0600) == 0 ? modefix::fixed : modefix::failed;
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

void failNthWrite(int n) {
    writesUntilFault.store(n > 0 ? n : 0);
}

long long writesCounted() {
    return writeCount.load();
}

void fakeFreeBytes(long long bytes) {
    fakedFree.store(bytes < 0 ? -1 : bytes);
}

bool writeAllowed() {
    writeCount.fetch_add(1);
    int left = writesUntilFault.load();
    while (left > 0) {
        if (writesUntilFault.compare_exchange_weak(left, left - 1))
            break;
    }
    if (left == 1) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

} // namespace platform
