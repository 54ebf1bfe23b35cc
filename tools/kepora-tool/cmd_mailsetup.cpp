// kepora-tool mail-setup: asks for the mail server settings, writes mail.ini
// beside orukepora.ini (mode 0600) and sends a test mail on request. The
// questions come on stdout and the answers from stdin, one line each, so the
// command can also be fed by a script; the password is read without echo
// when stdin is a terminal.
#include "mail/mailsetup.h"
#include "platform/mail/smtpsettings.h"
#include "toolcommand.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

bool askLine(const std::string& prompt, std::string& answer) {
    std::cout << prompt << std::flush;
    if (!std::getline(std::cin, answer))
        return false;
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    return true;
}

bool askSecret(const std::string& prompt, std::string& answer) {
    termios old{};
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = askLine(prompt, answer);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::cout << "\n";
    }
    return ok;
}

int runMailSetupCommand(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kepora-tool mail-setup\n");
        return 2;
    }
    mail::setupio io;
    io.ask = askLine;
    io.askSecret = askSecret;
    io.say = [](const std::string& line) { std::cout << line << "\n" << std::flush; };
    int rc = mail::runMailSetup(io, platform::mailSettingsPath());
    if (rc != 0 && !std::cin)
        std::cout << "\n";
    return rc;
}

const toolcommand mailSetup("mail-setup", "(asks for the settings on stdin)", runMailSetupCommand);

} // namespace
