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

// The device's name as an owner knows it: its configured name, else
// "user@registrar host" (or "user@address" without a registrar).
std::string deviceLabel(const sipprovider& provider, std::uint32_t device);

// Why the device cannot take calls now, in words for its owner, or "" while
// it can (also while its first registration is still under way):
//     "registration refused: wrong user name or password (401)"
//     "registration failed: Connection timed out"
//     "cannot take calls: bind \"127.0.0.1:99999\" is not address:port"
std::string deviceTrouble(const sipprovider& provider, std::uint32_t device);

// The owner's words for a registration problem as the stack reports it
// ("registration failed: 401 Unauthorized").
std::string registrationTrouble(const std::string& problem);

} // namespace platform::sip
