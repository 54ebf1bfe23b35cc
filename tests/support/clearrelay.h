// Mail settings for tests that send to a relay of their own on this machine
// (smtpcapture.h): 127.0.0.1 at `port`, in clear, no login. Header-only.
#pragma once

#include "platform/mail/smtpsettings.h"

namespace testsupport {

inline platform::smtpsettings clearRelay(int port) {
    platform::smtpsettings s;
    s.server = "127.0.0.1";
    s.port = port;
    s.security = platform::smtpsecurity::none;
    s.from = "kepora@example.org";
    return s;
}

} // namespace testsupport
