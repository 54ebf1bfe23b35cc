// One line device of the sip provider in a few words, for status reports:
// its name, then where it listens and how its registration stands.
//     "Office line: registered at pbx.example.org over udp (listens on 192.0.2.10:5062, udp)"
//     "kepora@127.0.0.1:5062: no registrar (listens on 127.0.0.1:5062, udp)"
//     "kepora@...: not available: bind \"127.0.0.1:99999\" is not address:port"
// Any thread the provider's status may be read from.
#pragma once

#include "platform/telephony/sip/sipprovider.h"

#include <cstdint>
#include <string>

namespace platform::sip {

std::string describeDevice(const sipprovider& provider, std::uint32_t device);

} // namespace platform::sip
