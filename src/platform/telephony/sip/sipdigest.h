// HTTP digest authentication of the requests we answer ourselves (a line's
// message-waiting subscribers when the line has a subscriber secret):
// RFC 2617 with qop=auth and MD5, as RFC 3261 section 22 uses it.
//
// Each challenge carries a fresh nonce of 128 random bits, good for
// nonceLifetimeMs; an answer to an older one that is otherwise right is
// challenged again with stale=true (the phone retries without asking its
// user). Every answer must carry a nonce count above the last one seen for
// its nonce, so a captured answer cannot be sent again. Responses are
// compared in constant time. The password is never kept in the guard and
// never leaves it.
//
// Pure data; one thread (the stack thread) uses a guard.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform::sip {

// An Authorization (or Proxy-Authorization) header value of the Digest
// scheme, its parameters unquoted. False when it is not one, a parameter
// is repeated or a value is longer than 256 characters.
struct digestanswer {
    std::string username, realm, nonce, uri, response, algorithm, cnonce, qop, nc, opaque;
};
bool parseDigestAnswer(std::string_view value, digestanswer& out);

class digestguard {
public:
    static constexpr std::uint64_t nonceLifetimeMs = 30000;
    // Stale nonces are remembered this long (to say stale=true), at most
    // maxNonces of all.
    static constexpr std::uint64_t nonceMemoryMs = 300000;
    static constexpr std::size_t maxNonces = 512;

    enum class verdict {
        ok,        // right, for the user asked for
        challenge, // none, or wrong: challenge afresh
        stale,     // right but its nonce expired: challenge with stale=true
        otheruser, // right, but for another user than the one asked for
    };

    explicit digestguard(std::string realm) : realmName(std::move(realm)) {}

    // A WWW-Authenticate header value with a new nonce issued at `nowMs`
    // (monotonic).
    std::string challenge(std::uint64_t nowMs, bool stale = false);

    // Checks the Authorization value `authorization` (empty: none) of a
    // request `method` against `password`, for the digest user `user`.
    verdict check(std::string_view authorization, std::string_view method, std::string_view user,
                  std::string_view password, std::uint64_t nowMs);

    const std::string& realm() const { return realmName; }

private:
    struct nonceinfo {
        std::uint64_t issuedMs = 0;
        std::uint32_t lastCount = 0; // the highest nonce count accepted
    };
    void forgetOld(std::uint64_t nowMs);

    std::string realmName;
    std::map<std::string, nonceinfo> nonces;
};

// Whether `a` and `b` are equal, in a time that depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace platform::sip
