// Ending the running attendant and starting the installed one.
#include "setup/launch.h"

#include "platform/shell/singleinstance.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <thread>
#include <unistd.h>

// Talks to a running instance through short messages and starts a program detached from the
// caller. Asking it to end only delivers the request; whether it has gone is learned by polling
// until nobody answers.
extern char** environ;

namespace setup {

bool askAttendantToEnd(endreason reason) {
    const char* first = reason == endreason::install ? "queryendsession" : "uninstall";
    // If the first message is not delivered, "close" is not sent. The result of "close" itself
    // does not affect the answer.
    if (!platform::singleinstance::send(first))
        return false;
    platform::singleinstance::send("close");
    return true;
}

bool waitForAttendantToEnd(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string reply, error;
    // Asks at least once, even with a timeout of 0. The limit is checked between sleeps, so 120 ms
    // is noticed at about 150.
    while (platform::singleinstance::ask("status", reply, error)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool startProgram(const std::string& program, const std::string& dir, pid_t& pid,
                  std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Its output goes to its log in the program directory, never to the
    // installer's terminal or pipe (a caller reading the installer's output
    // would otherwise wait for the attendant to end).
    const std::string logPath = dir + "/" + logFileName;
    int logFd =
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFd < 0)
        logFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (logFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, logFd, 1);
        posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    }
    // The installer blocks its ending signals and ignores SIGPIPE; the
    // attendant starts with the defaults.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (logFd >= 0)
        ::close(logFd);
    if (rc != 0) {
        error = "Cannot start " + program + ": " + std::strerror(rc) + ".";
        return false;
    }
    return true;
}

} // namespace setup
