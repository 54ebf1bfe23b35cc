// The SMTP transport against a real SMTP server on loopback: what arrives
// (envelope, headers, text, attachment bytes), the protections (STARTTLS
// insisted on, a login never silently skipped, certificates verified), the
// failures that must not count as sent, and the header helpers.
#include "platform/mail/smtpsend.h"

#include "platform/base/log.h"
#include "platform/mail/curllib.h"
#include "support/smtpcapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::mailmessage;
using platform::sendresult;
using platform::smtpsecurity;
using platform::smtpsettings;
using testsupport::capturedmail;
using testsupport::scratchdir;
using testsupport::smtpcapture;
using testsupport::smtpoptions;

// Takes the port from a server that is already running. The certificate file and the login are
// left unset, so a case that needs them adds them itself.
smtpsettings settingsFor(const smtpcapture& server, smtpsecurity security = smtpsecurity::none) {
    smtpsettings s;
    s.server = "127.0.0.1";
    s.port = server.port();
    s.security = security;
    s.from = "kepora@example.org";
    return s;
}

mailmessage plainMessage(std::string to = "owner@example.org") {
    mailmessage m;
    m.to = std::move(to);
    m.subject = "A subject";
    m.body = "line one\nline two\n";
    return m;
}

// Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc". A stray CR stays and makes
// the comparison with the sent text fail.
std::string lfText(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out += s[i];
    }
    return out;
}

// An LF as the very first byte counts as bare too; the index test comes first so that s[i - 1] is
// not read at i = 0.
bool hasBareLf(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
            return true;
    }
    return false;
}

// starttls offers an upgrade on a connection that begins in clear, while tls expects encryption
// from the first byte. A login is written as user:password.
smtpoptions options(bool starttls, bool tls = false, std::string login = "") {
    smtpoptions o;
    o.starttls = starttls;
    o.tls = tls;
    o.login = std::move(login);
    return o;
}
const smtpoptions clearServer = options(false);
const smtpoptions starttlsServer = options(true);
const smtpoptions loginServer = options(false, false, "owner:s3cret");

// The cases provoke failures on purpose, so the log is silenced around each one. The switch
// outlives a single test; TearDown also runs after a failed ASSERT and turns the log back on.
class smtpsend : public ::testing::Test {
protected:
    void SetUp() override { platform::setLogQuiet(true); }
    void TearDown() override { platform::setLogQuiet(false); }
};

TEST_F(smtpsend, deliversTextAndAttachmentWhole) {
    smtpcapture server;
    ASSERT_TRUE(server.running());
    scratchdir files;
    std::string wav;
    // Since 7 is odd, each run of 256 bytes holds every byte value once, NUL, CR and LF included.
    // The i / 256 term shifts each run by one (byte 0 is 0, byte 256 is 1), so a lost or swapped
    // block shows.
    for (int i = 0; i < 70000; ++i)
        wav += static_cast<char>((i * 7 + i / 256) & 0xff);
    std::string wavPath = files.path("icmmhr7a3.wav");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before smtpSend reads it.
    std::ofstream(wavPath, std::ios::binary) << wav;

    mailmessage m = plainMessage();
    // A line longer than quoted-printable's 76, a line that SMTP must
    // dot-stuff, UTF-8, an '=' and trailing spaces that must survive.
    m.body = "Details: #2 13-02-05 15:34 No Caller ID  1:05 and some more text to pass the limit "
             "of a line\n.\n..starts with dots\nGr\xc3\xbc\xc3\x9f"
             "e = 1 \n\nend\n";
    m.attachment = wavPath;
    sendresult r = platform::smtpSend(settingsFor(server), m);
    ASSERT_TRUE(r.accepted) << r.error;
    EXPECT_EQ(r.smtpCode, 250);

    std::vector<capturedmail> got = server.mails();
    // Must be an ASSERT: got[0] below would be out of range if nothing had arrived.
    ASSERT_EQ(got.size(), 1u);
    const capturedmail& c = got[0];
    EXPECT_EQ(c.mailFrom, "kepora@example.org");
    EXPECT_EQ(c.rcptTos, "owner@example.org\n");
    EXPECT_EQ(c.subject, "A subject");
    EXPECT_EQ(c.auth, "");
    EXPECT_FALSE(c.tls);
    for (const char* h : {"Date: ", "Message-ID: <", "From: <kepora@example.org>",
                          "To: <owner@example.org>", "Subject: A subject"})
        EXPECT_NE(c.headers.find(h), std::string::npos) << h << "\n" << c.headers;
    // The body is given with plain LF, but SMTP lines end in CR LF, so the sender has to convert
    // each line end.
    EXPECT_FALSE(hasBareLf(c.raw));
    // Equality here means that dot-stuffing, quoted-printable and the line-end conversion all undo
    // cleanly, down to the spaces at the ends of lines.
    EXPECT_EQ(lfText(c.body), m.body);
    EXPECT_NE(c.bodyType.find("text/plain"), std::string::npos);
    EXPECT_NE(c.bodyType.find("utf-8"), std::string::npos);
    EXPECT_EQ(c.bodyEncoding, "quoted-printable");
    ASSERT_TRUE(c.attached);
    // The receiver sees just the last part of the path, not the local directory.
    EXPECT_EQ(c.attachName, "icmmhr7a3.wav");
    EXPECT_NE(c.attachType.find("audio/wav"), std::string::npos);
    EXPECT_EQ(c.attachEncoding, "base64");
    // EXPECT_TRUE on the comparison keeps 70000 binary bytes out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(c.attachData == wav) << "attachment differs, " << c.attachData.size() << " bytes";
}

TEST_F(smtpsend, sendsWithoutAttachmentWhenNoneIsGiven) {
    smtpcapture server;
    ASSERT_TRUE(server.running());
    sendresult r = platform::smtpSend(settingsFor(server), plainMessage());
    ASSERT_TRUE(r.accepted) << r.error;
    std::vector<capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].attached);
    EXPECT_EQ(lfText(got[0].body), "line one\nline two\n");
}

TEST_F(smtpsend, protectedAndLoggedInTransfersArrive) {
    struct row {
        const char* name;
        smtpoptions server;
        smtpsecurity security;
        bool login;
    };
    // Each server offers just what its row's settings ask for. The last row sends the login over
    // an unencrypted connection, which is accepted because the settings say none outright.
    const row rows[] = {
        {"starttls", starttlsServer, smtpsecurity::starttls, false},
        {"starttls and login", options(true, false, "owner:s3cret"), smtpsecurity::starttls, true},
        {"tls", options(false, true), smtpsecurity::tls, false},
        {"login in clear, chosen", loginServer, smtpsecurity::none, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        smtpcapture server(w.server);
        ASSERT_TRUE(server.running());
        smtpsettings s = settingsFor(server, w.security);
        // The server's certificate is verified against this file; the starttls transfer without it
        // is the "untrusted certificate" case in the failure test below.
        s.cafile = server.cafile();
        if (w.login) {
            s.user = "owner";
            s.password = "s3cret";
        }
        sendresult r = platform::smtpSend(s, plainMessage());
        ASSERT_TRUE(r.accepted) << r.error;
        std::vector<capturedmail> got = server.mails();
        ASSERT_EQ(got.size(), 1u);
        // Both starttls and tls must end up encrypted, so only a row with none may arrive in
        // clear.
        EXPECT_EQ(got[0].tls, w.security != smtpsecurity::none);
        EXPECT_EQ(got[0].auth, w.login ? "owner" : "");
    }
}

// Every way a mail can fail: not accepted, and nothing delivered.
TEST_F(smtpsend, failuresAreNotReportedAsSent) {
    struct row {
        const char* name;
        smtpoptions server;
        smtpsecurity security;
        const char* user;
        const char* password;
        bool trustServer;
        const char* to;
        const char* errorHas;
    };
    // A protection that cannot be had must fail the mail, not be skipped: no STARTTLS, no AUTH or
    // no trusted certificate means no delivery. In the last row the recipient carries a line break
    // and a second RCPT TO, which would add a recipient if it were sent on as it stands.
    const row rows[] = {
        {"recipient refused", clearServer, smtpsecurity::none, "", "", false, "refuse@example.org",
         "550"},
        {"starttls not offered", clearServer, smtpsecurity::starttls, "", "", false,
         "owner@example.org", "STARTTLS"},
        {"login set, no AUTH offered", clearServer, smtpsecurity::none, "owner", "s3cret", false,
         "owner@example.org", "AUTH"},
        {"wrong password", loginServer, smtpsecurity::none, "owner", "wrong-pw", false,
         "owner@example.org", "535"},
        {"untrusted certificate", starttlsServer, smtpsecurity::starttls, "", "", false,
         "owner@example.org", "certificate"},
        {"tls to a server in clear", clearServer, smtpsecurity::tls, "", "", false,
         "owner@example.org", ""},
        {"empty recipient", clearServer, smtpsecurity::none, "", "", false, "", "no recipient"},
        {"recipient with a second command", clearServer, smtpsecurity::none, "", "", false,
         "a@example.org>\r\nRCPT TO:<b@example.org", "cannot be used"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        smtpcapture server(w.server);
        ASSERT_TRUE(server.running());
        smtpsettings s = settingsFor(server, w.security);
        s.user = w.user;
        s.password = w.password;
        if (w.trustServer)
            s.cafile = server.cafile();
        sendresult r = platform::smtpSend(s, plainMessage(w.to));
        EXPECT_FALSE(r.accepted);
        EXPECT_NE(r.error.find(w.errorHas), std::string::npos) << r.error;
        // The error text must not reveal the password. An empty password is left out, because find
        // with an empty string matches at 0 and the check would fail for no reason.
        if (*w.password) {
            EXPECT_EQ(r.error.find(w.password), std::string::npos) << r.error;
        }
        // Asks the server as well as the result, so a mail that was delivered but reported as
        // failed is caught too.
        EXPECT_TRUE(server.mails().empty());
    }
}

TEST_F(smtpsend, failsWhenTheServerIsDown) {
    smtpcapture server;
    ASSERT_TRUE(server.running());
    // The port has to be read while the server runs; stopping it afterwards leaves settings that
    // point at a port where nothing listens.
    smtpsettings s = settingsFor(server);
    server.stop();
    sendresult r = platform::smtpSend(s, plainMessage());
    EXPECT_FALSE(r.accepted);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(smtpsend, failsWithoutConnectingWhenSettingsCannotWork) {
    smtpsettings good;
    good.server = "127.0.0.1";
    good.port = 9; // nothing is sent there: each case fails before connecting
    good.security = smtpsecurity::none;
    good.from = "kepora@example.org";
    struct row {
        const char* name;
        smtpsettings s;
        const char* attachment;
        const char* errorHas;
    };
    // Each copy differs from the good settings in one field, so the expected error can come from
    // that field alone.
    smtpsettings notSetUp = good, badHost = good, noFrom = good, problem = good;
    notSetUp.server.clear();
    badHost.server = "smtp://evil/";
    noFrom.from.clear();
    // The settings reader fills this field when a value makes no sense; sending must then refuse
    // instead of going ahead with the fallback values.
    problem.problem = "unknown security 'ssl'";
    const row rows[] = {
        {"not set up", notSetUp, "", "not set up"},
        {"bad host", badHost, "", "not a host name"},
        {"no sender", noFrom, "", "no sender"},
        {"settings problem", problem, "", "unknown security"},
        {"attachment missing", good, "/nonexistent/icmx.wav", "attachment"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        mailmessage m = plainMessage();
        m.attachment = w.attachment;
        sendresult r = platform::smtpSend(w.s, m);
        EXPECT_FALSE(r.accepted);
        EXPECT_NE(r.error.find(w.errorHas), std::string::npos) << r.error;
        // The code is the server's reply, so 0 shows that no SMTP exchange took place.
        EXPECT_EQ(r.smtpCode, 0);
    }
}

TEST(smtpheaders, addressesThatCanBeUsed) {
    // A usable address has one '@' with text on both sides, and no space, angle bracket, comma,
    // line break or non-ASCII byte. Such characters could end the address early or add to the
    // header or command it is placed in.
    const struct {
        const char* address;
        bool usable;
    } rows[] = {
        {"owner@example.org", true},
        {"a.b+c@mail.example.org", true},
        {"", false},
        {"owner", false},
        {"@example.org", false},
        {"owner@", false},
        {"a@b@c", false},
        {"a b@example.org", false},
        {"<a@example.org>", false},
        {"a@example.org,b@example.org", false},
        {"a@example.org\r\nX", false},
        {"gr\xc3\xbc\xc3\x9f@example.org", false},
    };
    for (const auto& w : rows)
        EXPECT_EQ(platform::isUsableAddress(w.address), w.usable) << w.address;
}

TEST(smtpheaders, dateIsUtcInEnglish) {
    // The number is 15741 days and 56091 seconds: 56091 is 15:34:51, and 15741 leaves 5 when
    // divided by 7, which is five days after Thursday, a Tuesday.
    EXPECT_EQ(platform::mailDate(1360078491), "Tue, 05 Feb 2013 15:34:51 +0000");
    EXPECT_EQ(platform::mailDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
}

TEST(smtpheaders, subjectStaysOneHeaderAndEncodesNonAscii) {
    EXPECT_EQ(platform::encodeSubject("Kepora Incoming Message Received"),
              "Kepora Incoming Message Received");
    // CR and LF each become one space, hence the two spaces; the Bcc text stays part of the
    // subject and does not start a header.
    EXPECT_EQ(platform::encodeSubject("a\r\nBcc: x@example.org"), "a  Bcc: x@example.org");
    // The literal is split because \x takes every hex digit that follows, and the 'e' is one. The
    // seven bytes give ten base64 characters and two of padding.
    EXPECT_EQ(platform::encodeSubject("Gr\xc3\xbc\xc3\x9f"
                                      "e"),
              "=?utf-8?B?R3LDvMOfZQ==?=");
    EXPECT_EQ(platform::encodeSubject("caf\xe9"), "caf?"); // not UTF-8
    // Long text: several words, none cutting a character in two.
    std::string longText;
    for (int i = 0; i < 30; ++i)
        longText += "\xc3\xa9";
    std::string enc = platform::encodeSubject(longText);
    // An encoded word may have 75 characters. The first holds 22 characters of text, 44 bytes,
    // which make 60 in base64 and 72 with the framing; a 45th byte would still fit but would cut
    // the next character in two. The other 8 go in the second word.
    EXPECT_EQ(enc, "=?utf-8?B?w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6k=?="
                   " =?utf-8?B?w6nDqcOpw6nDqcOpw6nDqQ==?=");
}

} // namespace

TEST(curllib, loadsTheVersionedLibraryAndNamesWhatIsMissing) {
    EXPECT_NE(std::string(platform::curllib::name()).find("libcurl.so."), std::string::npos);
    std::string why;
    ASSERT_NE(platform::curllib::get(&why), nullptr) << why;

    // load takes the library name, so both stages of failure can be provoked: a file that cannot
    // be opened, and one that opens but lacks a needed function. Either way it returns null and
    // the reason is in why.
    EXPECT_EQ(platform::curllib::load("libkepora-no-such-curl.so.4", why), nullptr);
    EXPECT_NE(why.find("cannot load libkepora-no-such-curl.so.4"), std::string::npos) << why;
    // A library that loads but is not libcurl: the first missing function.
    EXPECT_EQ(platform::curllib::load("libz.so.1", why), nullptr);
    EXPECT_NE(why.find("libz.so.1 has no curl_global_init"), std::string::npos) << why;
}
