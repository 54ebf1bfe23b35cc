// The texts of SIP that the provider reads and writes itself: who is calling
// (From, P-Asserted-Identity, Privacy), where a call we place goes (a SIP
// address, or a number at a domain), keys sent in SIP INFO, and the status
// line a transfer's NOTIFY carries. Pure functions of their input; anything
// from the network is treated as hostile (bounded, control characters
// removed, never copied into a header unchecked).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sip {

// Who is calling, as the line reads it.
struct calleridentity {
    std::uint32_t flags = 0; // callerIdBlocked, callerIdOutOfArea, callerIdAddress, callerIdHasName
    std::string number;      // the number or user part, at most 31 characters
    std::string name;        // the display name, at most 31 characters
    std::string uri;         // the address the number was read from, at most 255 characters
};

// The caller of an INVITE from its From header value, its P-Asserted-Identity
// header values (possibly none) and its Privacy header value (empty when
// absent). Blocked: an anonymous From (user "anonymous" or host
// "anonymous.invalid") without an asserted identity, or Privacy "id",
// "user" or "header". Out of area: no user part anywhere. Otherwise the
// asserted identity's number (a tel: number first, then a SIP user part),
// else From's user part, percent-decoded, without control characters, cut
// to 31 characters.
calleridentity callerIdentity(std::string_view from, const std::vector<std::string>& asserted,
                              std::string_view privacy);

// The parts of a SIP or tel URI (inside <> or bare). False when it is neither.
struct uriparts {
    std::string scheme; // "sip", "sips", "tel" (lower case)
    std::string user;   // percent-decoded; the number for tel:
    std::string host;   // empty for tel:
};
bool parseUri(std::string_view uri, uriparts& out);

// The URI of a name-addr or addr-spec header value ("Name" <sip:a@b>;tag=x),
// and its display name (unquoted). False when no URI is found.
bool parseNameAddr(std::string_view value, std::string& displayName, std::string& uri);

// Where a call we place (or a transfer) goes. `destination` is a SIP URI
// ("sip:..."/"sips:..."), a user@host address, or a number; a number (its
// separators " -()./" removed) is called at `domain`. `transport` ("", "tcp",
// "tls") is added to every address that names no transport of its own.
// Returns an empty string for a destination that is empty, has characters no
// SIP address may carry (control characters, spaces inside, quotes, angle
// brackets) or is a number with no domain to call it at.
std::string dialUri(std::string_view destination, std::string_view domain,
                    std::string_view transport);

// The host of a registrar or proxy setting ("host[:port]" or a SIP URI), for
// calling numbers at the registrar's domain; empty when there is none.
std::string settingHost(std::string_view setting);

// A registrar or proxy setting as a SIP URI ("sip:host:port", with
// ";transport=..." when not udp and the setting names none of its own),
// empty when it cannot be one.
std::string settingUri(std::string_view setting, std::string_view transport);

// `uri` with ";transport=`transport`" added, unless the transport is udp or
// empty, the URI is sips: or it has a transport parameter of its own.
std::string withTransport(std::string_view uri, std::string_view transport);
// The transport requests to `uri` take: its transport parameter, "tls" for
// sips:, otherwise "udp".
std::string uriTransport(std::string_view uri);

// The key of a SIP INFO body of type application/`subtype` ("dtmf-relay":
// "Signal=5\r\nDuration=160"; "dtmf": "5" or an event code "11"), or 0 when the
// body holds none. Keys: '0'-'9', '*', '#', 'A'-'D'.
char infoDigit(std::string_view subtype, std::string_view body);

// The status code of a message/sipfrag body ("SIP/2.0 200 OK"), or -1.
int sipfragStatus(std::string_view body);

// A SIP message as the trace shows it: the values of Authorization and
// Proxy-Authorization and the body of an INFO request or of a message in
// answer to one (an INFO may carry the keys of a remote-access code) left
// out.
std::string traceText(std::string_view message);

// The DTMF key of an RFC 4733 event code (0-15), or 0.
char eventDigit(int code);
// The event code of a key, or -1.
int digitEvent(char digit);

} // namespace platform::sip
