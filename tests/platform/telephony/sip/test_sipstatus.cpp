// A registration problem as the stack reports it, in the owner's words.
#include "platform/telephony/sip/sipstatus.h"

#include <gtest/gtest.h>

namespace {

TEST(sipstatus, RegistrationTroubleInTheOwnersWords) {
    const struct {
        const char* problem;
        const char* said;
    } rows[] = {
        {"registration failed: 401 Unauthorized",
         "registration refused: wrong user name or password (401)"},
        {"registration failed: 407 Proxy Authentication Required",
         "registration refused: wrong user name or password (407)"},
        {"registration failed: 403 Forbidden",
         "registration refused: the registrar does not allow this user (403)"},
        {"registration failed: 404 Not Found",
         "registration refused: the registrar does not know this user (404)"},
        {"registration failed: 503 Service Unavailable",
         "registration failed: the registrar is not reachable now (503)"},
        {"registration failed: 488 Not Acceptable Here",
         "registration refused: Not Acceptable Here (488)"},
        {"registration failed: 499", "registration refused: the registrar said no (499)"},
        // Transport errors and set-up faults keep their own words.
        {"registration failed: Connection timed out", "registration failed: Connection timed out"},
        {"cannot register at \"pbx:\"", "cannot register at \"pbx:\""},
        {"registration failed: 40", "registration failed: 40"},
        {"", "not registered"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::sip::registrationTrouble(r.problem), r.said) << r.problem;
}

} // namespace
