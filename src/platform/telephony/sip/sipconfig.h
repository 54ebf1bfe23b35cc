// The SIP line devices as the owner configures them.
//
// Each line device is one SIP endpoint, a section [device0], [device1], ... of
// telephony.ini in the configuration directory (the file holds passwords and
// is kept at mode 0600). Sections are read in order until the first one that
// is missing; with no file (or no device section) there is one device, the
// local endpoint on 127.0.0.1:5062 (off 5060, which softphones on the same
// computer take by default) that takes calls to any user without a
// registrar. Keys (all optional):
//
//   name           shown as the device's name
//   bind           local address:port (device 0: 127.0.0.1:5062; others: the
//                  same address, the next free port)
//   registrar      "host[:port]" or a SIP URI; empty: no registration, and
//                  calls to any user at `bind` are taken
//   user           our user name (address of record user, contact user)
//   authuser       user name for digest authentication (default: user)
//   password       password for digest authentication
//   displayname    display name on calls we place
//   transport      udp, tcp or tls
//   outboundproxy  "host[:port]" or a SIP URI every request is routed through
//   dialdomain     the host a bare number is called at
//   ringseconds    seconds between ring events of an offered call (default 6)
//   noanswerseconds  a call we place that is not answered in this time is
//                  given up (default 60)
//   acceptfrom     addresses and networks ("192.0.2.7, 10.0.0.0/8") calls are
//                  taken from besides the registrar and outbound proxy, or
//                  "any"; their P-Asserted-Identity is believed (not with
//                  "any"). Empty: with a registrar or proxy, calls only from
//                  them; without one, from anyone, with no identity believed.
//   rtpports       "low-high": the UDP ports its calls' RTP may use (for
//                  firewalls and port forwards); each call takes an even port
//                  and the odd one above it. Empty: the provider's range.
//   mediaenc       none, srtp-optional or srtp-mandatory: whether the calls
//                  we place offer encrypted media (SRTP with SDES keys) and
//                  whether a caller offering only plain RTP is refused
//                  (srtp-mandatory). Encrypted offers are always answered
//                  encrypted. Empty: srtp-optional with transport=tls,
//                  none otherwise.
//   realm          the only digest realm the line's password is given for;
//                  empty: those the registrar challenges REGISTER with
//   tlsca          a PEM file of certificate authorities trusted besides the
//                  system's (a PBX's own), for transport=tls
//   tlsfingerprint the SHA-256 fingerprint ("AB:CD:...") of the one server
//                  certificate trusted instead of authorities and names
//   mwipassword    a secret message-waiting subscribers must prove (HTTP
//                  digest, the digest user being the user of the
//                  subscriber's address); empty: none asked for
//
// Plain data and pure functions; no thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sip {

enum class siptransport { udp, tcp, tls };

// mediaenc. `automatic`: not set, the transport decides (see above).
enum class mediaencryption { automatic, none, optional, mandatory };

// A host and port as written in the file ("127.0.0.1:5062", "[::1]:5070",
// "pbx.example"). port 0: not given.
struct hostport {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const hostport&) const = default;
};

// One line device's settings, as read (defaults filled in).
struct sipdevice {
    std::string name;        // shown to the owner; empty: "user@address" is shown
    hostport bind;           // port 0: the next free port (devices after 0)
    std::string registrar;   // empty: no registration
    std::string user;        // never empty once loaded (default "kepora")
    std::string authUser;    // never empty once loaded (default: user)
    std::string password;    // secret: never logged or shown
    std::string displayName; // may be empty
    siptransport transport = siptransport::udp;
    std::string outboundProxy;     // may be empty
    std::string dialDomain;        // may be empty
    unsigned ringSeconds = 6;      // 1..3600
    unsigned noAnswerSeconds = 60; // 5..3600
    std::string acceptFrom;        // as written; empty: the default (see above)
    // rtpports: the RTP port range, both ends included; 0, 0: the
    // provider's range.
    std::uint16_t rtpPortMin = 0;
    std::uint16_t rtpPortMax = 0;
    mediaencryption mediaEnc = mediaencryption::automatic;
    std::string realm;          // empty: the realms the registrar names
    std::string tlsCa;          // empty: the system's authorities only
    std::string tlsFingerprint; // empty: no pinned certificate
    std::string mwiPassword;    // secret: never logged or shown; empty: none asked
    // Why the device cannot be started (a value that cannot be used, named
    // with the key); empty: it can.
    std::string invalid;
    bool operator==(const sipdevice&) const = default;
};

// The port of the embedded default line (and of device 0 when its bind has
// no port).
inline constexpr std::uint16_t defaultLinePort = 5062;

// The embedded default: one local endpoint on 127.0.0.1:5062.
sipdevice defaultDevice();

// The configuration file's name in the configuration directory.
inline constexpr std::string_view configFileName = "telephony.ini";

// Reads the devices of `file` (a bare name resolves to the configuration
// directory): [device0], [device1], ... up to the first missing number (at
// most 32). A device with a value that cannot be used (a bad bind address,
// an unknown transport, a ring cadence out of range) is read with `invalid`
// saying why, and is not started. A file with no device section gives the
// embedded default; one whose device sections start after [device0] gives
// none. Every mistake (those values, unknown sections and keys, keys before
// any section, devices after a gap) is listed in `problems`, one short line
// each naming it, without secrets. A file readable by others is made private
// (0600) first.
std::vector<sipdevice> loadDevices(std::string_view file, std::vector<std::string>* problems);

// Whether `key` is one of a device section's keys (any case).
bool isDeviceKey(std::string_view key);
// Every key a device section may hold, in lower case.
std::span<const char* const> deviceKeyNames();

// Parses "host[:port]" ("[v6]:port" for IPv6). False for an empty host, a
// bad or zero port, or characters that do not belong in a host.
bool parseHostPort(std::string_view text, hostport& out);

// "udp", "tcp", "tls" (any case); false for anything else.
bool parseTransport(std::string_view text, siptransport& out);
const char* transportName(siptransport t);

// "none", "srtp-optional", "srtp-mandatory" (any case); false otherwise.
bool parseMediaEnc(std::string_view text, mediaencryption& out);
// The key's value as written back; "" for `automatic`.
const char* mediaEncName(mediaencryption m);
// What a device's calls use: `automatic` resolved by its transport.
mediaencryption effectiveMediaEnc(const sipdevice& d);
// "AB:CD:..." (or without colons, any case): 32 bytes of a SHA-256
// fingerprint. False for anything else; `out` may be null.
bool parseFingerprint(std::string_view text, std::array<std::uint8_t, 32>* out);

// Writes one device back as [device<index>] (creating the file with mode
// 0600), all its keys in one atomic write of the file. For the configuration
// dialog. False (the file as it was) when the file cannot be written.
bool writeDevice(std::string_view file, unsigned index, const sipdevice& device);

} // namespace platform::sip
