// The program directory: where greetings, key menus, prompts, messages and
// call logs live. The entry point sets it once at start-up (tests set it to a
// temporary folder); every such file is szCurrentDirectory + "/" + name.
//
// Usage:
//     config::setProgramDirectory("/home/me/.local/share/kepora");
//     std::string wav = config::programFile("sysTone.wav");
//
// Loop thread only (no locking).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/fixedtext.h"

namespace config {

// The program directory as text: at most 259 characters, no trailing '/'
// (the root directory is the empty text). Empty until set.
extern char szCurrentDirectory[platform::pathSize];

// Sets szCurrentDirectory from `dir`, dropping trailing '/' characters and
// cutting to the buffer.
void setProgramDirectory(std::string_view dir);

// szCurrentDirectory + "/" + name.
std::string programFile(std::string_view name);

} // namespace config
