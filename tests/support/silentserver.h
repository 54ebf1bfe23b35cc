// A TCP server on 127.0.0.1 at a free port that takes a connection and never
// says a word: a mail server that hangs. Header-only.
//
//     testsupport::silentserver hang;
//     ASSERT_TRUE(hang.listening());
//     ... connect to 127.0.0.1:hang.port() ...
//     ASSERT_TRUE(hang.accept());   // the client is now connected, waiting
//     hang.close();                 // the client sees the connection end
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

class silentserver {
public:
    silentserver() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close();
            return;
        }
        portNumber = ntohs(addr.sin_port);
    }
    ~silentserver() { close(); }
    silentserver(const silentserver&) = delete;
    silentserver& operator=(const silentserver&) = delete;

    bool listening() const { return listener >= 0; }
    int port() const { return portNumber; }
    // Waits up to `ms` for a client and takes its connection.
    bool accept(int ms = 30000) {
        pollfd p{listener, POLLIN, 0};
        if (listener < 0 || ::poll(&p, 1, ms) != 1)
            return false;
        conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return conn >= 0;
    }
    // Ends the connection taken and stops listening.
    void close() {
        for (int* fd : {&conn, &listener})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    int listener = -1;
    int conn = -1;
    int portNumber = 0;
};

} // namespace testsupport
