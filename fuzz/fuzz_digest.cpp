// Fuzz target for the digest answers phones send with a message-waiting
// SUBSCRIBE (Authorization values): whatever the input, the reader never
// yields a parameter longer than its limit, and the guard never takes an
// answer to a nonce it did not issue.
//
// Input: one Authorization header value.
#include "platform/telephony/sip/sipdigest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view value(reinterpret_cast<const char*>(data), size);
    platform::sip::digestanswer a;
    if (platform::sip::parseDigestAnswer(value, a))
        for (const std::string* s : {&a.username, &a.realm, &a.nonce, &a.uri, &a.response,
                                     &a.algorithm, &a.cnonce, &a.qop, &a.nc, &a.opaque})
            if (s->size() > 256)
                std::abort();
    platform::sip::digestguard guard("192.0.2.1");
    (void)guard.challenge(0);
    if (guard.check(value, "SUBSCRIBE", "201", "s3cret", 1) !=
        platform::sip::digestguard::verdict::challenge)
        std::abort();
    return 0;
}
