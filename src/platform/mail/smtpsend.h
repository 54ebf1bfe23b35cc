// Sending one mail over SMTP: one recipient, a subject, a text body and at
// most one attachment: the transport every mail of the program goes through.
// Built on libcurl's SMTP and MIME support.
//
// What goes on the wire:
//   - envelope MAIL FROM <from>, RCPT TO <to>;
//   - headers Date (UTC), From, To, Subject, Message-ID, MIME-Version;
//   - a multipart/mixed body: the text as text/plain, quoted-printable, CRLF
//     line ends (the caller writes '\n'), and the attachment, when given, as
//     audio/wav, base64, named by its file name.
// The connection is protected as the settings say (smtpsettings.h): with
// "starttls" a server that does not offer STARTTLS is a failure, never a
// fall-back to clear text; when a user is set, a server that does not let us
// log in (no AUTH offered) is a failure too, never an anonymous mail.
// Timeouts: connect 20 s, each server reply 60 s, the whole transfer 120 s
// plus one second per 10 kB of attachment.
//
// A transfer blocks for as long as the server takes: never call smtpSend on
// the loop thread (mailworker.h runs it on a thread of its own). smtpSend
// itself is safe on any thread.
#pragma once

#include "platform/mail/smtpsettings.h"

#include <atomic>
#include <string>

namespace platform {

struct mailmessage {
    std::string to;         // the one recipient's address
    std::string subject;    // one line; non-ASCII is sent RFC 2047-encoded
    std::string body;       // text, lines ending in '\n'
    std::string attachment; // full path of the file to attach; empty: none
    // Sent in place of subject and body, without an attachment, when the
    // attachment cannot be opened at the time of sending (a recording deleted
    // while its mail waited). Without a fallback subject such a mail fails.
    std::string fallbackSubject;
    std::string fallbackBody;
};

struct sendresult {
    bool accepted = false;     // the server took the message (250 after DATA)
    std::string error;         // why not, for the log; never holds the password
    long smtpCode = 0;         // the server's last reply code, 0 when none came
    bool sentFallback = false; // the attachment was gone: the fallback text went instead
};

// True when libcurl was built with SMTP.
bool smtpSupported();

// Whether `host` can be used as the server: a host name (letters, digits,
// '.', '-', '_') or an IPv6 address without brackets.
bool isUsableHost(const std::string& host);

// Whether `address` can be used as an envelope address: printable ASCII
// without spaces, angle brackets, commas or semicolons, one '@' with text on
// both sides.
bool isUsableAddress(const std::string& address);

// Sends `m` with the server of `s`; returns when the server has accepted or
// refused it, or the transfer failed. The attachment is opened when the
// transfer begins and read from that open file, so a file deleted during the
// transfer still goes whole. `cancel`, when given and set from
// another thread, ends a transfer under way within about a second.
sendresult smtpSend(const smtpsettings& s, const mailmessage& m,
                    const std::atomic<bool>* cancel = nullptr);

// The RFC 5322 date of `unixSeconds` in UTC, e.g.
// "Tue, 05 Feb 2013 15:34:51 +0000" (English names whatever the locale).
std::string mailDate(long long unixSeconds);

// `subject` as a header value: CR and LF become spaces; text with bytes
// outside printable ASCII becomes RFC 2047 "=?utf-8?B?...?=" words.
std::string encodeSubject(const std::string& subject);

} // namespace platform
