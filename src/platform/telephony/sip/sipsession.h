// What keeps a call's SIP session alive and what it may require: session
// timers (RFC 4028), UPDATE (RFC 3311) for refreshes and new offers, and the
// answer to a request that requires an extension we lack (420 with
// Unsupported). Stack thread only, except the pure parsers.
//
// Session timers: the interval and who refreshes are settled by the INVITE
// and its 2xx. When we refresh, we send an UPDATE (or, to a peer that does
// not allow UPDATE, a re-INVITE) at half the interval; when the peer does,
// each refresh (re-INVITE or UPDATE) restarts the wait, and a session not
// refreshed by its end is hung up, as the RFC asks, so that a peer that
// vanished does not hold the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sip;
struct sip_msg;

namespace platform::sip {

// The smallest session interval we take (RFC 4028's minimum), seconds.
inline constexpr std::uint32_t minSessionSeconds = 90;
// The interval we ask for in calls we place, seconds.
inline constexpr std::uint32_t ourSessionSeconds = 1800;

// The methods we take and the extensions we support, as header lines.
inline constexpr const char* allowHeader =
    "Allow: INVITE, ACK, BYE, CANCEL, INFO, NOTIFY, OPTIONS, UPDATE, SUBSCRIBE\r\n"
    "Supported: timer\r\n";

// A Session-Expires value ("1800;refresher=uac"): its seconds (0 when it is
// not a number) and refresher ("uac", "uas" or empty).
struct sessionexpires {
    std::uint32_t seconds = 0;
    std::string refresher;
};
sessionexpires parseSessionExpires(std::string_view value);

// The options of a request's Require headers that we do not support, comma
// separated ("100rel, precondition"), or empty.
std::string unsupportedOptions(const struct sip_msg* msg);
// Answers 420 Bad Extension with Unsupported when the request requires what
// we lack; true when it did (the request is dealt with).
bool refuseUnsupported(struct ::sip* sip, const struct sip_msg* msg);

// The session timer of one call.
struct sessiontimer {
    std::uint32_t seconds = 0; // 0: no session timer
    bool weRefresh = false;
    bool peerTimer = false;  // the peer said it supports "timer"
    bool peerUpdate = false; // the peer allows UPDATE
};

// What the INVITE `msg` offered to us asks for: fills `t`. False (and `why`
// the answer's extra headers) when the interval is below our minimum and
// the peer can take a 422.
bool timerOfOffer(const struct sip_msg* msg, sessiontimer& t, std::string& minSe);
// The header lines of our 2xx to that INVITE (Session-Expires, Require).
std::string timerAnswerHeaders(const sessiontimer& t);
// What the 2xx to an INVITE of ours settled (no Session-Expires: none).
void timerOfAnswer(const struct sip_msg* msg, sessiontimer& t);

} // namespace platform::sip
