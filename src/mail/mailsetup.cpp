// The mail-setup dialogue. The password is never shown back: its prompt
// only says whether one is set.
#include "mail/mailsetup.h"

#include "mail/mailtexts.h"
#include "platform/mail/smtpsend.h"
#include "platform/mail/smtpsettings.h"

#include <charconv>

namespace mail {

namespace {

using checkfn = std::function<bool(const std::string&)>;

// Asks until the answer passes `ok`; an empty answer gives `current`, "-"
// gives the empty text (when `clearable`). False when the input ended.
bool askValue(const setupio& io, const std::string& question, const std::string& current,
              bool clearable, const checkfn& ok, const std::string& complaint, std::string& value) {
    // The brackets appear only when there is a current value to keep.
    std::string prompt = question + (current.empty() ? "" : " [" + current + "]") + ": ";
    for (;;) {
        std::string answer;
        if (!io.ask(prompt, answer))
            return false;
        // The current value passes through the same check as a typed one, so an empty answer with
        // nothing to fall back on is usually asked again. Where clearing is not offered, "-" is
        // checked like other text.
        if (answer.empty())
            answer = current;
        else if (clearable && answer == "-")
            answer.clear();
        // The check may also store the parsed value, as those for security and port do; value
        // receives the text itself.
        if (ok(answer)) {
            value = answer;
            return true;
        }
        io.say(complaint);
    }
}

} // namespace

bool isUsableServer(const std::string& host) {
    return platform::isUsableHost(host);
}

bool isUsableSender(const std::string& address) {
    return platform::isUsableAddress(address);
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool parsePort(const std::string& text, int& port) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must consume the whole text, so "587x" fails although 587 was read from it. On
    // failure port keeps its former value.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

std::string checkMailSettings(const platform::smtpsettings& s) {
    if (!isUsableServer(s.server))
        return hostComplaint;
    // Port 0 passes here, unlike in parsePort: it stands for the default port of the chosen
    // security.
    if (s.port < 0 || s.port > 65535)
        return portComplaint;
    if (!isUsableSender(s.from))
        return addressComplaint;
    return {};
}

std::string clearPasswordWarning(const platform::smtpsettings& s) {
    // All three conditions are needed: without a password nothing secret is sent, and a loopback
    // connection stays on this machine.
    if (s.security == platform::smtpsecurity::none && !s.password.empty() &&
        !isLoopbackHost(s.server))
        return "Warning: with security none the password goes to " + s.server + " in clear.";
    return {};
}

platform::mailmessage testMail(const std::string& to, const std::string& sentBy) {
    platform::mailmessage m;
    m.to = to;
    m.subject = "Kepora mail test";
    m.body = "This is a test mail sent by " + sentBy +
             ".\nWhen you can read it, Kepora can mail you its messages." + footer();
    return m;
}

// Edits a copy of the stored settings and writes it only after the last question about them, so
// input that ends earlier leaves the file as it was.
int runMailSetup(const setupio& io, const std::string& path) {
    const platform::smtpsettings old = platform::readSmtpSettings(path);
    platform::smtpsettings s = old;
    s.problem.clear();
    io.say("Mail server settings, kept in " + path);

    if (!askValue(
            io, "SMTP server host name", old.server, false,
            [](const std::string& v) { return isUsableServer(v); }, hostComplaint, s.server))
        return 1;

    // Receives only the typed text; the setting itself goes into s.security through the check.
    std::string security;
    if (!askValue(
            io, "Security (starttls, tls or none)", platform::securityText(old.security), false,
            [&s](const std::string& v) { return platform::parseSecurity(v, s.security); },
            securityComplaint, security))
        return 1;

    // A port chosen for the old security does not suit a new one.
    int shownPort = old.port > 0 && s.security == old.security ? old.port : 0;
    // A stored port 2525 is offered again while the security stays the same; after a change from
    // starttls to tls the default for tls is offered instead.
    s.port = shownPort;
    std::string port;
    platform::smtpsettings defaults;
    defaults.security = s.security;
    int defaultPort = defaults.effectivePort();
    if (!askValue(
            io, "Port", std::to_string(shownPort > 0 ? shownPort : defaultPort), false,
            [&s](const std::string& v) { return parsePort(v, s.port); }, portComplaint, port))
        return 1;
    // Taking the offered default is stored as 0, so the port keeps following the security. A port
    // that was stored explicitly stays explicit, even if it equals the default.
    if (s.port == defaultPort && shownPort == 0)
        s.port = 0;

    if (!askValue(
            io, "Login user (- for no login)", old.user, true,
            [](const std::string&) { return true; }, "", s.user))
        return 1;

    // Without a login the old password has no use and is not kept in the file.
    if (s.user.empty()) {
        s.password.clear();
    } else {
        std::string answer;
        std::string prompt = old.password.empty()
                                 ? "Password: "
                                 : "Password (empty keeps the current one, - for none): ";
        // Asked directly rather than through askValue, which would show the current value in its
        // prompt.
        if (!io.askSecret(prompt, answer))
            return 1;
        // An empty answer needs no branch, because s began as a copy of the old settings and still
        // holds the password.
        if (answer == "-")
            s.password.clear();
        else if (!answer.empty())
            s.password = answer;
    }

    std::string fromDefault = !old.from.empty()                       ? old.from
                              : s.user.find('@') != std::string::npos ? s.user
                                                                      : std::string();
    if (!askValue(
            io, "Sender address", fromDefault, false,
            [](const std::string& v) { return isUsableSender(v); }, addressComplaint, s.from))
        return 1;

    // Only informs; the settings are written all the same.
    if (std::string warning = clearPasswordWarning(s); !warning.empty())
        io.say(warning);

    if (!platform::writeSmtpSettings(s, path)) {
        io.say("Cannot write " + path + ".");
        return 1;
    }
    io.say("Written to " + path + ".");

    std::string to;
    // The settings are already written, so input that ends here counts as success, just like
    // declining the test.
    if (!io.ask("Send a test mail to (empty for no test mail): ", to) || to.empty())
        return 0;
    // Reads the file back, so the test mail uses what later mails will find there.
    platform::sendresult r = platform::smtpSend(platform::readSmtpSettings(path),
                                                testMail(to, "kepora-tool mail-setup"));
    // Status 1 reports the failed test only; the written settings stay in place.
    if (!r.accepted) {
        io.say("The test mail failed: " + r.error);
        return 1;
    }
    io.say("The server accepted the test mail to " + to + ".");
    return 0;
}

} // namespace mail
