// Who is calling, where a call goes, keys in SIP INFO and transfer status
// lines: the text handling of the provider, with hostile input.
#include "platform/telephony/sip/sipaddress.h"

#include "platform/telephony/telephony.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using namespace platform::sip;

// Each row gives the From header, the asserted identities and the privacy value. The order of the
// rules matters: privacy is stronger than an asserted identity, as the row with "<tel:+1555>" and
// "id" shows, and an asserted identity is stronger than From.
TEST(sipaddress, CallerIdentity) {
    struct row {
        const char* from;
        std::vector<std::string> asserted;
        const char* privacy;
        // callerIdHasName is expected only where a name is. Blocked and out-of-area rows leave
        // both texts empty, so a hidden number cannot leak through the other fields.
        std::uint32_t flags;
        const char* number;
        const char* name;
    } const rows[] = {
        {"\"Alice\" <sip:+4930123456@host>;tag=1",
         {},
         "",
         callerIdAddress | callerIdHasName,
         "+4930123456",
         "Alice"},
        {"<sip:bob@host>;tag=1", {}, "", callerIdAddress, "bob", ""},
        {"sip:carol@host;tag=1", {}, "", callerIdAddress, "carol", ""},
        // The asserted identity wins, a tel: number before a SIP user.
        {"<sip:x@host>",
         {"<sip:desk@host>", "<tel:+61299990000;phone-context=x>"},
         "",
         callerIdAddress,
         "+61299990000",
         ""},
        {"<sip:x@host>",
         {"\"Desk\" <sip:desk@host>"},
         "",
         callerIdAddress | callerIdHasName,
         "desk",
         "Desk"},
        // Anonymous, or asked to be hidden.
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", {}, "", callerIdBlocked, "", ""},
        {"<sip:someone@anonymous.invalid>", {}, "", callerIdBlocked, "", ""},
        {"<sip:dave@host>", {"<tel:+1555>"}, "id", callerIdBlocked, "", ""},
        {"<sip:dave@host>", {}, "header; critical", callerIdBlocked, "", ""},
        {"<sip:dave@host>", {}, "none", callerIdAddress, "dave", ""},
        // No identity at all.
        {"<sip:host.example>", {}, "", callerIdOutOfArea, "", ""},
        {"garbage", {}, "", callerIdOutOfArea, "", ""},
        // Control characters go, percent escapes are decoded, 31 characters at most.
        {"\"Ev\x01il\" <sip:%2B49%0d%0a123@host>",
         {},
         "",
         callerIdAddress | callerIdHasName,
         "+49123",
         "Evil"},
        {"<sip:1234567890123456789012345678901234567890@host>",
         {},
         "",
         callerIdAddress,
         "1234567890123456789012345678901",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        // In the escaped row %2B becomes '+', and %0d%0a becomes a line break that is then
        // dropped, which leaves "+49123". Dropping before decoding would let the line break
        // through. The 40-digit user is cut to its first 31 characters.
        calleridentity id = callerIdentity(r.from, r.asserted, r.privacy);
        EXPECT_EQ(id.flags, r.flags);
        EXPECT_EQ(id.number, r.number);
        EXPECT_EQ(id.name, r.name);
    }
}

// The address kept beside a message is the one its number came from.
TEST(sipaddress, CallerIdentityAddress) {
    struct row {
        const char* from;
        std::vector<std::string> asserted;
        const char* uri;
    } const rows[] = {
        {"\"Alice\" <sip:+4930123456@host>;tag=1", {}, "sip:+4930123456@host"},
        {"<sip:x@host>", {"<sip:desk@host>", "<tel:+61299990000>"}, "tel:+61299990000"},
        {"<sip:x@host>", {"\"Desk\" <sip:desk@host;user=phone>"}, "sip:desk@host;user=phone"},
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", {}, ""},
        {"<sip:e\x01ve@host>", {}, "sip:eve@host"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        EXPECT_EQ(callerIdentity(r.from, r.asserted, "").uri, r.uri);
    }
}

// A destination with a scheme is kept as written, one with '@' gets "sip:" in front, and a plain
// number needs the domain as its host.
TEST(sipaddress, DialUri) {
    struct row {
        const char* destination;
        const char* domain;
        // Added as a parameter only when the URI is built here: the SIPS row asks for "tls" and
        // still comes back unchanged.
        const char* transport;
        // Empty means refused. Spaces, brackets, dashes and dots in a number are dropped, while
        // '#' must be escaped as %23 because it would otherwise start a URI fragment.
        const char* uri;
    } const rows[] = {
        {"sip:alice@127.0.0.1:5070", "", "", "sip:alice@127.0.0.1:5070"},
        {"SIPS:alice@example.net", "", "tls", "SIPS:alice@example.net"},
        {"alice@example.net", "", "", "sip:alice@example.net"},
        {"alice@example.net", "", "tcp", "sip:alice@example.net;transport=tcp"},
        {"(030) 123-45.67", "example.net", "", "sip:0301234567@example.net"},
        {"+49 30 1234", "pbx", "", "sip:+49301234@pbx"},
        {"*72#", "pbx", "", "sip:*72%23@pbx"},
        // Refused: no domain for a number, a pause, injection, empty.
        {"0301234", "", "", ""},
        {"0301,234", "pbx", "", ""},
        {"sip:a@b\r\nX-Evil: 1", "", "", ""},
        {"sip:a@b>;x=<sip:c@d", "", "", ""},
        {"a b@c", "", "", ""},
        {"123", "evil.host;lr", "", ""},
        {"", "pbx", "", ""},
        {",", "pbx", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.destination);
        // The domain is checked like the destination: "evil.host;lr" is refused, since its ';'
        // would slip a parameter into the URI.
        EXPECT_EQ(dialUri(r.destination, r.domain, r.transport), r.uri);
    }
    // A domain may carry a port.
    EXPECT_EQ(dialUri("100", "127.0.0.1:5090", ""), "sip:100@127.0.0.1:5090");
}

TEST(sipaddress, RegistrarSettings) {
    EXPECT_EQ(settingHost("pbx.example.net:5070"), "pbx.example.net");
    EXPECT_EQ(settingHost("sip:PBX.example.net;transport=tcp"), "pbx.example.net");
    EXPECT_EQ(settingHost(""), "");
    EXPECT_EQ(settingUri("pbx.example.net:5070", ""), "sip:pbx.example.net:5070");
    EXPECT_EQ(settingUri("pbx.example.net", "tls"), "sip:pbx.example.net;transport=tls");
    // The line's transport applies to a URI that names none of its own.
    struct row {
        const char* setting;
        const char* transport;
        const char* uri;
    } const rows[] = {
        {"sip:pbx", "tcp", "sip:pbx;transport=tcp"},
        {"sip:pbx.example.net:5061", "tls", "sip:pbx.example.net:5061;transport=tls"},
        {"sip:pbx;lr", "tcp", "sip:pbx;lr;transport=tcp"},
        {"sip:pbx;Transport=UDP", "tcp", "sip:pbx;Transport=UDP"},
        {"sips:pbx", "tls", "sips:pbx"},
        {"sip:pbx", "udp", "sip:pbx"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting);
        EXPECT_EQ(settingUri(r.setting, r.transport), r.uri);
    }
    EXPECT_EQ(dialUri("sip:101@pbx?Subject=x", "", "tcp"), "sip:101@pbx;transport=tcp?Subject=x");
    EXPECT_EQ(uriTransport("sip:pbx;transport=TLS"), "tls");
    EXPECT_EQ(uriTransport("sips:pbx"), "tls");
    EXPECT_EQ(uriTransport("sip:a;b@pbx"), "udp");
    EXPECT_EQ(settingUri("pbx\r\nX: y", ""), "");
}

// The two body forms differ: "dtmf-relay" has lines of which Signal counts, "dtmf" has the key
// alone. In both 10 stands for '*' and 11 for '#'.
TEST(sipaddress, KeysInSipInfo) {
    struct row {
        const char* type;
        const char* body;
        // 0 when the body holds no usable key; the digit zero would be the character '0', so the
        // two cannot be mixed up.
        char key;
    } const rows[] = {
        {"dtmf-relay", "Signal=5\r\nDuration=160\r\n", '5'},
        {"dtmf-relay", "Signal= #\r\nDuration=100", '#'},
        {"DTMF-Relay", "signal=*\n", '*'},
        {"dtmf-relay", "Signal=11\r\n", '#'},
        {"dtmf-relay", "Signal=d\r\n", 'D'},
        {"dtmf-relay", "Duration=160\r\n", 0},
        {"dtmf-relay", "Signal=X\r\n", 0},
        {"dtmf", "7", '7'},
        {"dtmf", " 10\r\n", '*'},
        {"dtmf", "99", 0},
        {"dtmf", "", 0},
        {"plain", "Signal=5", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        // Type and "Signal" match in any case, and letter keys come back in upper case: "Signal=d"
        // gives 'D'.
        EXPECT_EQ(infoDigit(r.type, r.body), r.key);
    }
}

TEST(sipaddress, TransferStatusLine) {
    EXPECT_EQ(sipfragStatus("SIP/2.0 200 OK\r\n"), 200);
    EXPECT_EQ(sipfragStatus("SIP/2.0 100 Trying"), 100);
    EXPECT_EQ(sipfragStatus("sip/2.0 486 Busy Here\r\n\r\n"), 486);
    // The code must be exactly three digits. Reading only the first three would turn 2000 into 200
    // and report a transfer as successful.
    EXPECT_EQ(sipfragStatus("SIP/2.0 2000 OK"), -1);
    EXPECT_EQ(sipfragStatus("HTTP/1.1 200 OK"), -1);
    EXPECT_EQ(sipfragStatus("SIP/2.0 abc"), -1);
    EXPECT_EQ(sipfragStatus(""), -1);
}

} // namespace
