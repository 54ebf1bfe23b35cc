#include "platform/shell/singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

struct singleinstance::state {
    std::function<void(const std::string&)> onRequest;
    std::function<std::string(const std::string&)> replier;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QLocalServer> server;
    std::string error;
};

singleinstance::singleinstance(std::function<void(const std::string&)> onRequest)
    : s(std::make_unique<state>()) {
    s->onRequest = std::move(onRequest);
}

singleinstance::~singleinstance() {
    if (s->server)
        s->server->close();
}

const std::string& singleinstance::error() const {
    return s->error;
}

void singleinstance::setReplier(std::function<std::string(const std::string&)> replier) {
    s->replier = std::move(replier);
}

bool singleinstance::ask(const std::string& request, std::string& reply, std::string& error) {
    const std::string path = runtimeDir() + "/attendant.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "the runtime folder's path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "no attendant is running (nothing answers on " + path + ")";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::string line = request + "\n";
    bool ok =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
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

std::string singleinstance::runtimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/kepora";
    return "/tmp/kepora-" + std::to_string(::getuid());
}

static bool sendRequest(const QString& name, const std::string& request) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(1000))
        return false;
    probe.write((request + "\n").c_str());
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    return true;
}

bool singleinstance::send(const std::string& request) {
    return sendRequest(QString::fromStdString(runtimeDir() + "/attendant.sock"), request);
}

// Makes `dir` ours, safely: created 0700, then checked without following a
// link (ours, a directory, mode 0700). Another user may have made it first
// (in /tmp anyone can): then it is refused, never used or changed.
static bool makePrivateDir(const std::string& dir, std::string& error) {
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
        error = "the runtime folder " + dir + " is open to other users (mode " +
                QString::number(st.st_mode & 07777, 8).toStdString() +
                "); make it 0700, remove it or set XDG_RUNTIME_DIR";
        return false;
    }
    return true;
}

// A request line as it may be logged: no control characters (a terminal
// escape or a line break would forge log lines), at most 200 characters.
static std::string cleanRequest(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (out.size() >= 200)
            break;
        if (c >= 0x20 && c != 0x7f)
            out.push_back(static_cast<char>(c));
    }
    return out;
}

bool singleinstance::claim(const std::string& request) {
    const std::string dir = runtimeDir();
    if (!makePrivateDir(dir, s->error))
        return false;
    const QString base = QString::fromStdString(dir);
    const QString name = base + "/attendant.sock";

    // A running copy answers on its socket at once; only when none answers is
    // the lock needed. It serialises two copies starting at once and is held
    // for the whole life of the running copy.
    if (sendRequest(name, request))
        return false;
    s->lock = std::make_unique<QLockFile>(base + "/attendant.lock");
    s->lock->setStaleLockTime(0);
    if (!s->lock->tryLock(2000)) {
        if (sendRequest(name, request))
            return false;
        s->error = "another copy holds " + dir + "/attendant.lock but does not answer";
        return false;
    }
    // We hold the lock, so a socket left behind is stale.
    QLocalServer::removeServer(name);
    s->server = std::make_unique<QLocalServer>();
    if (!s->server->listen(name)) {
        s->error = "cannot listen on " + name.toStdString() + ": " +
                   s->server->errorString().toStdString();
        return false;
    }
    QObject::connect(s->server.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* c = s->server->nextPendingConnection()) {
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QLocalSocket::readyRead, [this, c] {
                while (c->canReadLine()) {
                    std::string line = cleanRequest(c->readLine().trimmed().toStdString());
                    std::string reply = s->replier ? s->replier(line) : std::string();
                    if (!reply.empty()) {
                        c->write(reply.data(), static_cast<qint64>(reply.size()));
                        c->disconnectFromServer(); // after what is written
                        return;
                    }
                    if (s->onRequest)
                        s->onRequest(line);
                }
            });
        }
    });
    return true;
}

} // namespace platform
