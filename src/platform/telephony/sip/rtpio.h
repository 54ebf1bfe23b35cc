// Datagram I/O of the calls' RTP sockets, on the stack thread.
//
// Each media tick receives what every call's socket holds and sends one or
// more packets per call. One system call per packet and socket was most of
// the stack thread's time with many calls, so where the kernel allows it the
// sockets go through one io_uring: every socket has a standing multishot
// receive into a shared pool of buffers, whose work the kernel defers until
// the tick collects it, and the tick's packets are queued and go out together
// in one submission. Where io_uring cannot be set up (an older kernel, or a
// sandbox that forbids it) every socket is read with recvmmsg and every packet
// sent with its own system call; what the stack sees is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace platform::sip {

struct rtpdatagram {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const struct sockaddr* from = nullptr; // null when the kernel gave no address
    socklen_t fromLen = 0;
    bool truncated = false; // larger than the buffer: `data` holds its start only
};

class rtpio {
public:
    // Called for each datagram received, in arrival order per socket, with
    // the owner given to add().
    using handler = void (*)(void* context, void* owner, const rtpdatagram& d);

    // `batched`: try io_uring; false, or a kernel that refuses it, gives the
    // plain system calls. Must be made on the thread that uses it.
    rtpio(bool batched, handler onDatagram, void* context);
    ~rtpio();
    rtpio(const rtpio&) = delete;
    rtpio& operator=(const rtpio&) = delete;

    bool batched() const { return ring != nullptr; }

    // Starts reading `fd` (non-blocking UDP) for `owner`. False when it
    // cannot be watched.
    bool add(int fd, void* owner);
    // Stops reading `fd`; nothing of it reaches the handler after this.
    // Call it before closing the socket.
    void remove(int fd);

    // Hands every datagram received since the last call to the handler.
    void receive();

    // Sends `size` bytes on `fd`, to `to` (null on a connected socket). A
    // batched send goes out at the latest at flush(). Returns false when it
    // was refused at once; `sentOk`, when given, counts the packets that went
    // out (incremented by the time flush() returns).
    bool send(int fd, const std::uint8_t* data, std::size_t size, const struct sockaddr* to,
              socklen_t toLen, std::uint64_t* sentOk);
    // Sends what is queued and waits until the kernel has taken it.
    void flush();

private:
    struct uring;
    void receivePlain();

    handler onDatagram;
    void* context;
    std::unique_ptr<uring> ring;

    struct plainsocket {
        int fd;
        void* owner;
    };
    std::vector<plainsocket> plain; // without io_uring
};

} // namespace platform::sip
