// The dialogue of `kepora-tool mail-setup`: asks for the mail server
// settings one by one (an empty answer keeps the value shown in brackets,
// "-" clears it), writes mail.ini (mode 0600), then offers to send a test
// mail. Kept apart from the terminal so that it can be driven by a test.
//
//   SMTP server host name [mail.example.org]:
//   Security (starttls, tls or none) [starttls]:
//   Port [587]:
//   Login user (- for no login) [me@example.org]:
//   Password (empty keeps the current one, - for none):
//   Sender address [me@example.org]:
//   Send a test mail to (empty for no test mail):
//
// A value that cannot be used (not a host name, not a port, an unknown
// security, not an address) is asked again. When the input ends before the
// settings are complete, nothing is written.
#pragma once

#include "platform/mail/smtpsend.h"
#include "platform/mail/smtpsettings.h"

#include <functional>
#include <string>

namespace mail {

// The checks of the mail server settings, shared by this dialogue and the
// window's mail server dialog. Each complaint names what to give instead.
inline constexpr const char* hostComplaint = "Please give a host name such as mail.example.org.";
inline constexpr const char* securityComplaint = "Please answer starttls, tls or none.";
inline constexpr const char* portComplaint = "Please give a port number from 1 to 65535.";
inline constexpr const char* addressComplaint = "Please give an address such as me@example.org.";
bool isUsableServer(const std::string& host);
bool isUsableSender(const std::string& address);
// A port from 1 to 65535, digits only.
bool parsePort(const std::string& text, int& port);
bool isLoopbackHost(const std::string& host);
// The complaint about the first value of `s` that cannot be used (server,
// port, sender), or empty when all can.
std::string checkMailSettings(const platform::smtpsettings& s);
// The warning for a password that would go to a remote server in clear
// (security none), or empty.
std::string clearPasswordWarning(const platform::smtpsettings& s);
// The test mail's subject and body.
platform::mailmessage testMail(const std::string& to, const std::string& sentBy);

struct setupio {
    // Shows `prompt` and reads one line into `answer` (without its line
    // end). False when the input has ended.
    std::function<bool(const std::string& prompt, std::string& answer)> ask;
    // The same without echoing the answer (the password).
    std::function<bool(const std::string& prompt, std::string& answer)> askSecret;
    // Shows one line of text.
    std::function<void(const std::string& line)> say;
};

// Runs the dialogue for the settings file at `path`. Returns the tool's exit
// status: 0 done (and the test mail, when asked for, accepted), 1 the input
// ended early, the file could not be written, or the test mail failed.
int runMailSetup(const setupio& io, const std::string& path);

} // namespace mail
