// A real SMTP server for mail tests: tests/support/smtpcapture.py (Debian's
// python3-aiosmtpd, run with /usr/bin/python3) on 127.0.0.1 at a free port,
// started by the constructor and stopped by stop() or the destructor. Every
// mail it accepts can be read back with mails(). Header-only.
//
//     testsupport::smtpcapture server;        // in clear, no login
//     testsupport::smtpoptions o;
//     o.starttls = true;                       // cafile() is what to trust
//     testsupport::smtpcapture tls(o);
//     ASSERT_TRUE(server.running());
//     ... send to 127.0.0.1:server.port() ...
//     std::vector<testsupport::capturedmail> got = server.mails();
//
// A recipient whose local part begins with "refuse" is refused (550).
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/scratchdir.h"

extern char** environ;

namespace testsupport {

struct smtpoptions {
    bool starttls = false; // offer STARTTLS
    bool tls = false;      // TLS from the first byte
    std::string login;     // "user:password" to offer AUTH and require it
};

// One mail as the server received it.
struct capturedmail {
    std::string raw;      // the message bytes
    std::string mailFrom; // envelope sender
    std::string rcptTos;  // envelope recipients, one a line
    std::string auth;     // login name used, or empty
    bool tls = false;     // came over TLS
    std::string subject;  // decoded
    std::string headers;  // "Name: value" lines
    std::string body;     // text part, decoded bytes
    std::string bodyType, bodyEncoding;
    bool attached = false;
    std::string attachName, attachType, attachEncoding, attachData;
};

class smtpcapture {
public:
    explicit smtpcapture(smtpoptions o = {}) {
        std::string script = std::string(KEPORA_SOURCE_DIR) + "/tests/support/smtpcapture.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir.root};
        if (o.starttls)
            args.push_back("--starttls");
        if (o.tls)
            args.push_back("--tls");
        if (!o.login.empty()) {
            args.push_back("--auth");
            args.push_back(o.login);
        }
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toServer = in[1];
        fromServer = out[0];
        if (rc != 0) {
            pid = -1;
            return;
        }
        // "PORT <n>\n" once it listens; certificate making and start-up take
        // well under the bound.
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{fromServer, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0)
                return;
            char buf[64];
            ssize_t n = ::read(fromServer, buf, sizeof buf);
            if (n <= 0)
                return;
            line.append(buf, static_cast<std::size_t>(n));
        }
        if (line.rfind("PORT ", 0) == 0)
            listenPort = std::stoi(line.substr(5));
    }

    ~smtpcapture() { stop(); }
    smtpcapture(const smtpcapture&) = delete;
    smtpcapture& operator=(const smtpcapture&) = delete;

    bool running() const { return pid > 0 && listenPort > 0; }
    int port() const { return listenPort; }
    // The CA file a client must trust with starttls or tls.
    std::string cafile() const { return dir.path("cert.pem"); }

    // Stops the server (its port is then free, with nothing listening).
    void stop() {
        if (toServer >= 0)
            ::close(toServer);
        toServer = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
        if (fromServer >= 0)
            ::close(fromServer);
        fromServer = -1;
    }

    // The mails accepted so far, in order of arrival.
    std::vector<capturedmail> mails() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.root)) {
            std::string n = e.path().filename().string();
            if (e.is_directory() && n.rfind("msg", 0) == 0 && n.find('.') == std::string::npos)
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        std::vector<capturedmail> all;
        for (const auto& n : names) {
            std::string d = dir.path(n) + "/";
            capturedmail m;
            m.raw = read(d + "raw");
            m.mailFrom = read(d + "mail_from");
            m.rcptTos = read(d + "rcpt_tos");
            m.auth = read(d + "auth");
            m.tls = read(d + "tls") == "yes";
            m.subject = read(d + "subject");
            m.headers = read(d + "headers");
            m.body = read(d + "body");
            m.bodyType = read(d + "body_type");
            m.bodyEncoding = read(d + "body_cte");
            m.attached = std::filesystem::exists(d + "attach_data");
            m.attachName = read(d + "attach_name");
            m.attachType = read(d + "attach_type");
            m.attachEncoding = read(d + "attach_cte");
            m.attachData = read(d + "attach_data");
            all.push_back(std::move(m));
        }
        return all;
    }

private:
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    scratchdir dir;
    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
    int listenPort = 0;
};

} // namespace testsupport
