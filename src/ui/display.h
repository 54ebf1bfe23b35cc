// Whether the desktop can be shown: a QApplication started without a
// reachable window system aborts the process, so the composition root asks
// first and runs headless otherwise.
//
// A display counts as available when QT_QPA_PLATFORM names a platform (the
// user chose one), when the X display in DISPLAY accepts a connection, or
// when the Wayland socket of WAYLAND_DISPLAY exists and Qt has its Wayland
// platform. Any thread; no Qt object is needed.
#pragma once

#include <string>

namespace ui {

// True when a window system can be reached; otherwise `why` says why not
// (one line).
bool displayAvailable(std::string& why);

} // namespace ui
