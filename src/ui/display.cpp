#include "ui/display.h"

#include "platform/base/dynlib.h"

#include <QDir>
#include <QLibraryInfo>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool connectUnix(const std::string& path, bool abstract) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(a.sun_path + off, path.data(), path.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size() +
                                      (abstract ? 0 : 1));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(fd);
    return ok;
}

// Whether the X server of `display` answers. Only local displays (":N",
// "unix:N") are probed; a display on another host is left to the connection.
bool xDisplayAnswers(const std::string& display) {
    std::string_view d = display;
    std::size_t colon = d.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = d.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    std::string_view number = d.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    return connectUnix(socket, true) || connectUnix(socket, false);
}

// Whether the X server of `display` lets this process in: a server that
// answers but refuses the authorisation (another user's session, a missing
// cookie) would make Qt abort, so a real connection is tried, through the
// same library and the same cookies (XAUTHORITY) Qt's X platform uses.
bool xDisplayAccepts(const std::string& display, std::string& why) {
    struct connection;
    connection* (*connect)(const char*, int*) = nullptr;
    int (*hasError)(connection*) = nullptr;
    void (*disconnect)(connection*) = nullptr;
    platform::dynlib xcb;
    if (!xcb.open("libxcb.so.1", why) || !xcb.resolve("xcb_connect", connect, why) ||
        !xcb.resolve("xcb_connection_has_error", hasError, why) ||
        !xcb.resolve("xcb_disconnect", disconnect, why)) {
        why = "the display " + display + " cannot be used: " + why;
        return false;
    }
    connection* c = connect(display.c_str(), nullptr);
    bool ok = hasError(c) == 0;
    disconnect(c);
    if (!ok)
        why = "the display " + display + " refuses the connection (not authorised?)";
    return ok;
}

bool qtHasWayland() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

} // namespace

bool displayAvailable(std::string& why) {
    if (!env("QT_QPA_PLATFORM").empty())
        return true;
    std::string display = env("DISPLAY");
    std::string xRefused;
    if (!display.empty() && xDisplayAnswers(display) && xDisplayAccepts(display, xRefused))
        return true;
    std::string wayland = env("WAYLAND_DISPLAY");
    if (!wayland.empty() && qtHasWayland()) {
        std::string path = wayland[0] == '/' ? wayland : env("XDG_RUNTIME_DIR") + "/" + wayland;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
    }
    if (display.empty() && wayland.empty())
        why = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    else if (!xRefused.empty())
        why = xRefused;
    else if (!display.empty())
        why = "the display " + display + " does not answer";
    else
        why = "the Wayland display " + wayland + " cannot be used";
    return false;
}

} // namespace ui
