#include "ui/display.h"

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
// "unix:N") are probed; a display on another host is trusted.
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

bool qtHasWayland() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

} // namespace

bool displayAvailable(std::string& why) {
    if (!env("QT_QPA_PLATFORM").empty())
        return true;
    std::string display = env("DISPLAY");
    if (!display.empty() && xDisplayAnswers(display))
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
    else if (!display.empty())
        why = "the display " + display + " does not answer";
    else
        why = "the Wayland display " + wayland + " cannot be used";
    return false;
}

} // namespace ui
