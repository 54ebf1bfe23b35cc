// A linphone user agent (linphonec) for the end-to-end tests:
// no sound card (file mode: it speaks a WAV and records what it hears into
// another), driven through its standard input, its output in a log file.
// Keys go as RFC 4733 events, or as SIP INFO when asked.
#pragma once

#include "platform/telephony/sip/sipfixture.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace siptest {

class linphone {
public:
    // `defaults`: its package's network settings (SIP on 5060 over UDP and
    // TCP, TLS on 5061, its own RTP ports), as a user has them; else its
    // ports are the test's and TCP and TLS are off.
    linphone(const std::string& dir, const std::string& speakWav, bool keysByInfo,
             bool defaults = false)
        : root(dir), speak(speakWav) {
        // Without its data folder linphone opens no SIP port.
        std::filesystem::create_directories(root + "/home/.local/share/linphone");
        sipPort = defaults ? 5060 : freePort();
        std::uint16_t lo = 0;
        freeRange(4, lo);
        // The caller's name is its user, "linphone".
        std::string rc = "[sip]\ninc_timeout=60\n";
        if (!defaults)
            rc += "sip_port=" + std::to_string(sipPort) + "\nsip_tcp_port=0\nsip_tls_port=0\n";
        rc += keysByInfo ? "use_info=1\nuse_rfc2833=0\n" : "use_info=0\nuse_rfc2833=1\n";
        rc += "[rtp]\nnortp_timeout=60\n";
        if (!defaults)
            rc += "audio_rtp_port=" + std::to_string(lo) + "\n";
        rc += "[sound]\necho_cancellation=0\n[video]\nenabled=0\n";
        writeText(root + "/linphonerc", rc);
    }
    ~linphone() { quit(); }

    bool start() {
        // A linphonec that died must not take the test with it on the next write.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        std::string logPath = root + "/linphone.log";
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
        std::string home = "HOME=" + root + "/home";
        std::vector<std::string> env = {home, "PATH=/usr/bin:/bin", "LANG=C"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string rc = root + "/linphonerc";
        std::vector<std::string> args = {"linphonec", "-c", rc};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rcode = posix_spawnp(&pid, "linphonec", &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        input = in[1];
        if (rcode != 0) {
            pid = 0;
            return false;
        }
        // File mode: it speaks `speak` and records what it hears.
        return waitOutput("linphonec>", 20s) && command("soundcard use files") &&
               command("play " + speak) && command("record " + root + "/heard.wav");
    }

    bool command(const std::string& line) {
        std::string l = line + "\n";
        bool ok = ::write(input, l.data(), l.size()) == static_cast<ssize_t>(l.size());
        std::this_thread::sleep_for(200ms);
        return ok;
    }

    // Sends keys one by one, as a person presses them.
    bool keys(const std::string& digits) {
        for (char d : digits) {
            if (!command(std::string(1, d)))
                return false;
            std::this_thread::sleep_for(300ms);
        }
        return true;
    }

    std::string output() const { return readText(root + "/linphone.log"); }
    bool waitOutput(const std::string& text, std::chrono::milliseconds limit) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void quit() {
        if (!pid)
            return;
        command("terminate");
        command("quit");
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
        ::close(input);
        input = -1;
    }

    std::string heardFile() const { return root + "/heard.wav"; }

    std::string root, speak;
    std::uint16_t sipPort = 0;

private:
    pid_t pid = 0;
    int input = -1;
};

} // namespace siptest
