#include "platform/shell/singleinstance.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* socketName = "/attendant.sock";
constexpr const char* lockName = "/attendant.lock";
// What a connection may send without a line break before it is dropped.
constexpr std::size_t maxPending = 64 * 1024;
// Later copies connected at once: past this many, the one quiet for longest
// is dropped (a copy sends its line at once; idle connections only hold
// descriptors).
constexpr std::size_t maxConnections = 32;
// How long accepting rests when the process has no descriptor left.
constexpr int acceptRestMs = 200;

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The peer at the other end of `fd` runs as this user (or as root, who can
// reach the runtime folder anyway). The folder's mode keeps others out;
// this holds even when the folder was opened to them afterwards.
bool trustedPeer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid() || cred.uid == 0;
}

bool socketAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "the runtime folder's path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to the running copy's socket within `timeoutMs`; -1 when nothing
// answers there (or what answers is not this user's).
int connectToRunning(const std::string& path, int timeoutMs) {
    sockaddr_un addr;
    std::string ignored;
    if (!socketAddress(path, addr, ignored))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EAGAIN) { // the running copy's backlog is full
        pollfd p{fd, POLLOUT, 0};
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::poll(&p, 1, timeoutMs) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
            rc = 0;
    }
    if (rc != 0 || !trustedPeer(fd)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendRequest(const std::string& path, const std::string& request) {
    int fd = connectToRunning(path, 1000);
    if (fd < 0)
        return false;
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = writeAll(fd, request + "\n");
    ::close(fd);
    return ok;
}

// Makes `dir` ours, safely: created 0700, then checked without following a
// link (ours, a directory, mode 0700). Another user may have made it first
// (in /tmp anyone can): then it is refused, never used or changed.
bool makePrivateDir(const std::string& dir, std::string& error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the runtime folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        error = "cannot use the runtime folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = "the runtime folder " + dir +
                " is not a directory (a link or a file is in its place); remove it or set "
                "XDG_RUNTIME_DIR";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error = "the runtime folder " + dir + " belongs to another user (uid " +
                std::to_string(st.st_uid) + "); remove it or set XDG_RUNTIME_DIR";
        return false;
    }
    if ((st.st_mode & 07777) != 0700) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the runtime folder " + dir + " is open to other users (mode " + mode +
                "); make it 0700, remove it or set XDG_RUNTIME_DIR";
        return false;
    }
    return true;
}

// Takes the lock of the running copy, waiting up to `timeoutMs` for another
// copy that is just starting. The kernel lets go of it when the process
// ends, however it ends, so a lock is never stale. -1 when not taken.
int takeLock(const std::string& path, int timeoutMs) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

// A request line as it may be logged: no control characters (a terminal
// escape or a line break would forge log lines), at most 200 characters.
std::string cleanRequest(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (out.size() >= 200)
            break;
        if (c >= 0x20 && c != 0x7f)
            out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string trimmed(const std::string& s) {
    const char* space = " \t\n\v\f\r";
    std::size_t b = s.find_first_not_of(space);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

} // namespace

// One connection of a later copy: the request lines it sends, and the reply
// being written back before the connection closes.
struct connection {
    int fd = -1;
    std::uint64_t activeMs = 0; // when it was accepted or last sent something
    std::string in;
    std::string out;
    QSocketNotifier* reading = nullptr;
    QSocketNotifier* writing = nullptr;
};

struct singleinstance::state {
    std::function<void(const std::string&)> onRequest;
    std::function<std::string(const std::string&)> replier;
    int lockFd = -1;
    int listenFd = -1;
    std::string socketPath;
    std::unique_ptr<QSocketNotifier> accepting;
    std::map<int, connection> connections;
    std::string error;

    void accept();
    void read(connection& c);
    void write(connection& c);
    // From a handler the notifiers are deleted later: one of them may be
    // the one being handled.
    void drop(int fd, bool fromHandler = true);
    // Drops the connection quiet for longest (other than `keep`).
    void dropQuietest(int keep);
};

void singleinstance::state::dropQuietest(int keep) {
    int oldest = -1;
    std::uint64_t at = 0;
    for (const auto& [fd, c] : connections)
        if (fd != keep && (oldest < 0 || c.activeMs < at)) {
            oldest = fd;
            at = c.activeMs;
        }
    if (oldest >= 0)
        drop(oldest);
}

void singleinstance::state::accept() {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && accepting) {
            // The socket stays readable while the connection waits: without
            // a rest the loop would wake for it again at once. A descriptor
            // is freed for the next try.
            dropQuietest(-1);
            accepting->setEnabled(false);
            QTimer::singleShot(acceptRestMs, accepting.get(),
                               [n = accepting.get()] { n->setEnabled(true); });
            return;
        }
        if (fd < 0)
            return;
        if (!trustedPeer(fd)) {
            ::close(fd);
            continue;
        }
        connection& c = connections[fd];
        c.fd = fd;
        c.activeMs = nowMs();
        if (connections.size() > maxConnections)
            dropQuietest(fd);
        c.reading = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(c.reading, &QSocketNotifier::activated, [this, fd] {
            auto it = connections.find(fd);
            if (it != connections.end())
                read(it->second);
        });
        // What is already there is taken now, so that requests are handled
        // in the order the connections came.
        read(c);
    }
}

void singleinstance::state::read(connection& c) {
    const int fd = c.fd;
    bool ended = false;
    for (;;) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            ended = true;
            break;
        }
        c.in.append(buf, static_cast<std::size_t>(n));
        c.activeMs = nowMs();
        if (c.in.size() > maxPending)
            break;
    }
    std::string line;
    while (c.out.empty() && singleinstance::takeRequestLine(c.in, line)) {
        std::string reply = replier ? replier(line) : std::string();
        if (!reply.empty()) {
            // The reply is written, then the connection is closed.
            c.out = std::move(reply);
            c.reading->setEnabled(false);
            write(c);
            return;
        }
        if (onRequest)
            onRequest(line);
    }
    if (!c.out.empty())
        return;
    if (ended || c.in.size() > maxPending)
        drop(fd);
}

void singleinstance::state::write(connection& c) {
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.writing) {
                const int fd = c.fd;
                c.writing = new QSocketNotifier(fd, QSocketNotifier::Write);
                QObject::connect(c.writing, &QSocketNotifier::activated, [this, fd] {
                    auto it = connections.find(fd);
                    if (it != connections.end())
                        write(it->second);
                });
            }
            return;
        }
        if (n <= 0)
            break;
        c.out.erase(0, static_cast<std::size_t>(n));
    }
    drop(c.fd);
}

void singleinstance::state::drop(int fd, bool fromHandler) {
    auto it = connections.find(fd);
    if (it == connections.end())
        return;
    for (QSocketNotifier* n : {it->second.reading, it->second.writing}) {
        if (n && fromHandler) {
            n->setEnabled(false);
            n->deleteLater();
        } else {
            delete n;
        }
    }
    ::close(fd);
    connections.erase(it);
}

singleinstance::singleinstance(std::function<void(const std::string&)> onRequest)
    : s(std::make_unique<state>()) {
    s->onRequest = std::move(onRequest);
}

singleinstance::~singleinstance() {
    while (!s->connections.empty())
        s->drop(s->connections.begin()->first, false);
    s->accepting.reset();
    if (s->listenFd >= 0) {
        ::unlink(s->socketPath.c_str());
        ::close(s->listenFd);
    }
    // The lock file stays: removing it could let a copy that opened it just
    // now lock a file nobody else sees.
    if (s->lockFd >= 0)
        ::close(s->lockFd);
}

const std::string& singleinstance::error() const {
    return s->error;
}

void singleinstance::setReplier(std::function<std::string(const std::string&)> replier) {
    s->replier = std::move(replier);
}

bool singleinstance::ask(const std::string& request, std::string& reply, std::string& error) {
    const std::string path = runtimeDir() + socketName;
    sockaddr_un addr;
    if (!socketAddress(path, addr, error))
        return false;
    int fd = connectToRunning(path, 1000);
    if (fd < 0) {
        error = "no attendant is running (nothing answers on " + path + ")";
        return false;
    }
    bool ok = writeAll(fd, request + "\n");
    reply.clear();
    // The reply ends when the running copy closes the connection.
    while (ok) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) {
            ok = false;
            break;
        }
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || reply.empty()) {
        error = "the running attendant did not answer";
        return false;
    }
    return true;
}

bool singleinstance::takeRequestLine(std::string& pending, std::string& line) {
    std::size_t nl = pending.find('\n');
    if (nl == std::string::npos)
        return false;
    line = cleanRequest(trimmed(pending.substr(0, nl)));
    pending.erase(0, nl + 1);
    return true;
}

std::string singleinstance::runtimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/kepora";
    // Without a runtime folder, one under the user's own cache folder: a
    // shared one such as /tmp lets another user take the name first.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/kepora-run";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/kepora-run";
    return "/tmp/kepora-" + std::to_string(::getuid());
}

bool singleinstance::send(const std::string& request) {
    return sendRequest(runtimeDir() + socketName, request);
}

bool singleinstance::claim(const std::string& request) {
    const std::string dir = runtimeDir();
    // The cache folder that holds the fallback may not exist yet.
    std::size_t slash = dir.rfind('/');
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (slash != std::string::npos && slash > 0 && !(xdg && *xdg)) {
        std::error_code ec;
        std::filesystem::create_directories(dir.substr(0, slash), ec);
    }
    if (!makePrivateDir(dir, s->error))
        return false;
    const std::string path = dir + socketName;
    sockaddr_un addr;
    if (!socketAddress(path, addr, s->error))
        return false;

    // A running copy answers on its socket at once; only when none answers is
    // the lock needed. It serialises two copies starting at once and is held
    // for the whole life of the running copy.
    if (sendRequest(path, request))
        return false;
    s->lockFd = takeLock(dir + lockName, 2000);
    if (s->lockFd < 0) {
        if (sendRequest(path, request))
            return false;
        s->error = "another copy holds " + dir + lockName + " but does not answer";
        return false;
    }
    // We hold the lock, so a socket left behind is stale.
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 50) != 0) {
        s->error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    s->listenFd = fd;
    s->socketPath = path;
    s->accepting = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(s->accepting.get(), &QSocketNotifier::activated, [this] { s->accept(); });
    return true;
}

} // namespace platform
