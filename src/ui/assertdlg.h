// The warning box for programming errors on the desktop: caption the source
// name, text the line number, buttons Abort, Retry and Ignore. It is shown
// only on the GUI thread; any other thread keeps the stderr form (a box
// there would need the GUI thread, which may be the one waiting).
//
// Install with platform::setAssertHandler(&ui::qtAssertBox) once the
// QApplication exists.
#pragma once

#include "platform/base/assertbox.h"

#include <string_view>

namespace ui {

platform::assertanswer qtAssertBox(std::string_view caption, int line);

} // namespace ui
