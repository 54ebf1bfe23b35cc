// One line per event on stderr. Never pass a password, a PIN or a remote-access
// code here. Safe to call from any thread; lines are not interleaved.
#pragma once

#include <string_view>

namespace platform {

// Writes "kepora: <area>: <text>\n" to stderr in one write.
void logLine(std::string_view area, std::string_view text);

// Silences logLine (tests that expect failures keep their output short).
void setLogQuiet(bool quiet);

} // namespace platform
