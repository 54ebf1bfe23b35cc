// kepora-tool screen: listen from a terminal to the message being recorded on
// a line of the running attendant.
//   screen LINE   asks the attendant to play the caller on its sound output;
//                 then reads keys: p picks the call up (the message so far
//                 is filed as taken; the caller and the computer's sound
//                 card talk), q (or the end of input) stops listening, or
//                 after p hangs up, and ends. On a terminal the keys act
//                 without Enter.
// The requests go through the attendant's single-instance channel, which
// answers only processes of the same user. Exit status: 0 listened, 1 the
// attendant does not run or refused (its reason on stderr), 2 wrong usage.
#include "platform/shell/singleinstance.h"
#include "toolcommand.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal in single-key mode for the scope (nothing when stdin is not one).
class rawkeys {
public:
    rawkeys() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~rawkeys() {
        if (active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    rawkeys(const rawkeys&) = delete;
    rawkeys& operator=(const rawkeys&) = delete;

private:
    termios saved{};
    bool active = false;
};

// Sends `request`; prints the reply; true when it was not an error.
bool ask(const std::string& request) {
    std::string reply, error;
    if (!platform::singleinstance::ask(request, reply, error)) {
        std::fprintf(stderr, "kepora-tool: screen: %s\n", error.c_str());
        return false;
    }
    bool ok = reply.rfind("error:", 0) != 0;
    std::fputs(reply.c_str(), ok ? stdout : stderr);
    std::fflush(stdout);
    return ok;
}

int run(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() ||
        args[0].find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "usage: kepora-tool screen LINE\n");
        return 2;
    }
    if (!ask("screen " + args[0]))
        return 1;
    std::printf("p: pick up, q: stop listening\n");
    std::fflush(stdout);
    rawkeys keys;
    bool taken = false;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0 || c == 'q' || c == 'Q')
            break;
        if ((c == 'p' || c == 'P') && !taken) {
            taken = ask("screen pickup " + args[0]);
            if (taken) {
                std::printf("q: hang up\n");
                std::fflush(stdout);
            }
        }
    }
    return ask(taken ? "screen hangup" : "screen stop") ? 0 : 1;
}

} // namespace

const toolcommand screenCommand("screen", "LINE", run);
