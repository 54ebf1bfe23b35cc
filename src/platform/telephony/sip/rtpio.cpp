// The io_uring side keeps three kinds of request in flight, told apart by
// their user data:
// - a standing multishot receive per watched socket: slot index and the
//   slot's generation (a slot is reused only after its receive has ended,
//   and a late completion of an earlier use is recognised and dropped);
// - the sends of the current tick: index into the send slots;
// - cancellations of receives, whose completions say nothing.
// The ring is single-issuer with deferred task work: the kernel does the
// receiving work when receive() or flush() asks for events, so a packet's
// arrival never interrupts the thread.
#include "platform/telephony/sip/rtpio.h"

#include "platform/telephony/sip/rtpreceive.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::sip {

namespace {

// What is sent, and the plain receive's buffers: one byte more than a call
// takes, so that a larger datagram shows as cut short.
constexpr std::size_t maxDatagram = maxRtpDatagram + 1;
constexpr unsigned plainBatch = 8;

constexpr unsigned ringEntries = 256;
constexpr unsigned completionEntries = 4096;
constexpr unsigned bufferCount = 1024; // a power of two
constexpr unsigned bufferSize = 2048;  // header, address and a full datagram
constexpr unsigned bufferGroup = 1;
constexpr unsigned sendSlots = 128;
constexpr unsigned maxRounds = 8; // receive passes per tick while datagrams keep coming

constexpr std::uint64_t sendTag = 1ull << 63;
constexpr std::uint64_t cancelTag = ~0ull;
constexpr std::uint64_t probeTag = ~0ull - 1;
constexpr std::uint64_t probeSendTag = ~0ull - 2;

std::uint64_t receiveTag(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t{generation & 0x7FFFFFFFu} << 32) | index;
}

} // namespace

struct rtpio::uring {
    struct slot {
        int fd = -1;
        void* owner = nullptr; // null: removed (or free)
        bool armed = false;    // its multishot receive is in flight
        std::uint32_t generation = 0;
    };
    struct outgoing {
        std::uint8_t data[maxDatagram];
        struct sockaddr_storage to;
        struct iovec iov;
        struct msghdr msg;
        std::uint64_t* sentOk;
    };

    struct io_uring ring {};
    bool ringUp = false;
    struct io_uring_buf_ring* buffers = nullptr;
    std::size_t buffersBytes = 0;
    bool buffersRegistered = false;
    // bufferCount x bufferSize, and the send slots: left as the kernel gives
    // them (not cleared), so that pages are only taken as they are used.
    std::unique_ptr<std::uint8_t[]> memory;
    unsigned returned = 0;         // buffers handed back in this pass
    struct msghdr receiveShape {}; // what each multishot receive fills in
    std::vector<slot> slots;
    std::unique_ptr<outgoing[]> out;
    unsigned outUsed = 0;
    unsigned outPending = 0;
    std::uint64_t delivered = 0; // datagrams handed to the handler

    ~uring() {
        if (ringUp) {
            if (buffersRegistered)
                (void)io_uring_unregister_buf_ring(&ring, bufferGroup);
            io_uring_queue_exit(&ring);
        }
        if (buffers)
            ::munmap(buffers, buffersBytes);
    }

    bool setUp() {
        struct io_uring_params p {};
        p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_CQSIZE;
        p.cq_entries = completionEntries;
        if (io_uring_queue_init_params(ringEntries, &ring, &p) != 0)
            return false;
        ringUp = true;
        buffersBytes = bufferCount * sizeof(struct io_uring_buf);
        void* m = ::mmap(nullptr, buffersBytes, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE,
                         -1, 0);
        if (m == MAP_FAILED)
            return false;
        buffers = static_cast<struct io_uring_buf_ring*>(m);
        io_uring_buf_ring_init(buffers);
        struct io_uring_buf_reg reg {};
        reg.ring_addr = reinterpret_cast<std::uintptr_t>(buffers);
        reg.ring_entries = bufferCount;
        reg.bgid = bufferGroup;
        if (io_uring_register_buf_ring(&ring, &reg, 0) != 0)
            return false;
        buffersRegistered = true;
        memory =
            std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{bufferCount} * bufferSize);
        for (unsigned i = 0; i < bufferCount; ++i)
            giveBack(i);
        io_uring_buf_ring_advance(buffers, returned);
        returned = 0;
        receiveShape.msg_namelen = sizeof(struct sockaddr_storage);
        out = std::make_unique_for_overwrite<outgoing[]>(sendSlots);
        return probe();
    }

    // A kernel may give the ring and still not know every request used
    // here: one datagram sent to ourselves through the ring and taken by a
    // standing receive shows that it does.
    bool probe() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        struct sockaddr_in self {};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        bool ok = ::bind(fd, reinterpret_cast<struct sockaddr*>(&self), sizeof self) == 0 &&
                  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&self), &len) == 0;
        const std::uint8_t ping[] = {0x80, 0, 0, 0};
        struct iovec iov {};
        struct msghdr msg {};
        if (ok) {
            struct io_uring_sqe* rx = entry();
            io_uring_prep_recvmsg_multishot(rx, fd, &receiveShape, 0);
            rx->flags |= IOSQE_BUFFER_SELECT;
            rx->buf_group = bufferGroup;
            io_uring_sqe_set_data64(rx, probeTag);
            iov = {const_cast<std::uint8_t*>(ping), sizeof ping};
            msg.msg_name = &self;
            msg.msg_namelen = sizeof self;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            struct io_uring_sqe* tx = entry();
            io_uring_prep_sendmsg(tx, fd, &msg, MSG_DONTWAIT);
            io_uring_sqe_set_data64(tx, probeSendTag);
            ok = io_uring_submit(&ring) == 2;
        }
        bool sent = false, got = false, ended = !ok;
        // Until the datagram came back and, after a cancellation, the
        // standing receive has ended (a second or so at the very most).
        for (int waits = 0; waits < 20 && !ended; ++waits) {
            struct __kernel_timespec wait {
                0, 50'000'000
            };
            struct io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe_timeout(&ring, &cqe, &wait) != 0 || !cqe)
                continue;
            std::uint64_t tag = io_uring_cqe_get_data64(cqe);
            if (tag == probeTag) {
                bool back = false;
                if ((cqe->flags & IORING_CQE_F_BUFFER) && cqe->res > 0) {
                    unsigned id = cqe->flags >> IORING_CQE_BUFFER_SHIFT;
                    struct io_uring_recvmsg_out* o =
                        io_uring_recvmsg_validate(buffer(id), cqe->res, &receiveShape);
                    back = o && io_uring_recvmsg_payload_length(o, cqe->res, &receiveShape) ==
                                    sizeof ping;
                    giveBack(id);
                    io_uring_buf_ring_advance(buffers, returned);
                    returned = 0;
                }
                if (back && (cqe->flags & IORING_CQE_F_MORE) && !got) {
                    got = true;
                    struct io_uring_sqe* cancel = entry();
                    io_uring_prep_cancel64(cancel, probeTag, 0);
                    io_uring_sqe_set_data64(cancel, cancelTag);
                    (void)io_uring_submit(&ring);
                }
                if (!(cqe->flags & IORING_CQE_F_MORE))
                    ended = true;
            } else if (tag == probeSendTag) {
                sent = cqe->res == static_cast<int>(sizeof ping);
            }
            io_uring_cqe_seen(&ring, cqe);
        }
        ::close(fd);
        return ok && sent && got && ended;
    }

    std::uint8_t* buffer(unsigned id) { return memory.get() + std::size_t{id} * bufferSize; }

    void giveBack(unsigned id) {
        io_uring_buf_ring_add(buffers, buffer(id), bufferSize, static_cast<unsigned short>(id),
                              io_uring_buf_ring_mask(bufferCount), static_cast<int>(returned));
        ++returned;
    }

    struct io_uring_sqe* entry() {
        struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (!sqe) {
            (void)io_uring_submit(&ring);
            sqe = io_uring_get_sqe(&ring);
        }
        return sqe;
    }

    bool arm(std::uint32_t index) {
        slot& s = slots[index];
        struct io_uring_sqe* sqe = entry();
        if (!sqe)
            return false;
        io_uring_prep_recvmsg_multishot(sqe, s.fd, &receiveShape, 0);
        sqe->flags |= IOSQE_BUFFER_SELECT;
        sqe->buf_group = bufferGroup;
        io_uring_sqe_set_data64(sqe, receiveTag(index, s.generation));
        s.armed = true;
        return true;
    }

    // Takes every completion there is; datagrams go to the handler.
    void reap(rtpio& io) {
        struct io_uring_cqe* cqe = nullptr;
        while (io_uring_peek_cqe(&ring, &cqe) == 0 && cqe) {
            std::uint64_t tag = io_uring_cqe_get_data64(cqe);
            std::int32_t res = cqe->res;
            std::uint32_t flags = cqe->flags;
            io_uring_cqe_seen(&ring, cqe);
            if (tag == cancelTag)
                continue;
            if (tag & sendTag) {
                outgoing& o = out[tag & 0xFFFF];
                if (res >= 0 && o.sentOk)
                    ++*o.sentOk;
                --outPending;
                continue;
            }
            received(io, tag, res, flags);
        }
        if (returned) {
            io_uring_buf_ring_advance(buffers, returned);
            returned = 0;
        }
    }

    void received(rtpio& io, std::uint64_t tag, std::int32_t res, std::uint32_t flags) {
        auto index = static_cast<std::uint32_t>(tag & 0xFFFFFFFFu);
        auto generation = static_cast<std::uint32_t>(tag >> 32);
        bool current =
            index < slots.size() && (slots[index].generation & 0x7FFFFFFFu) == generation;
        if (flags & IORING_CQE_F_BUFFER) {
            unsigned id = flags >> IORING_CQE_BUFFER_SHIFT;
            if (current && slots[index].owner && res > 0 && id < bufferCount)
                deliver(io, index, buffer(id), res);
            giveBack(id);
        }
        if (current && !(flags & IORING_CQE_F_MORE)) {
            // The receive ended (cancelled, out of buffers, or an error the
            // socket reported): a removed slot is free now, a live one is
            // armed again by receive().
            slot& s = slots[index];
            s.armed = false;
            if (!s.owner)
                s.fd = -1;
        }
    }

    void deliver(rtpio& io, std::uint32_t index, std::uint8_t* data, std::int32_t size) {
        struct io_uring_recvmsg_out* o = io_uring_recvmsg_validate(data, size, &receiveShape);
        if (!o)
            return;
        rtpdatagram d;
        d.data = static_cast<const std::uint8_t*>(io_uring_recvmsg_payload(o, &receiveShape));
        d.size = io_uring_recvmsg_payload_length(o, size, &receiveShape);
        // Within the buffer (the kernel fills no more); one that did not fit
        // is cut short.
        d.truncated = (o->flags & MSG_TRUNC) != 0;
        if (o->namelen > 0 && o->namelen <= receiveShape.msg_namelen) {
            d.from = static_cast<const struct sockaddr*>(io_uring_recvmsg_name(o));
            d.fromLen = o->namelen;
        }
        ++delivered;
        // The handler may add or remove sockets: look the slot up afresh.
        io.onDatagram(io.context, slots[index].owner, d);
    }
};

rtpio::rtpio(bool batchedIo, handler h, void* ctx) : onDatagram(h), context(ctx) {
    if (!batchedIo)
        return;
    auto u = std::make_unique<uring>();
    if (u->setUp())
        ring = std::move(u);
}

rtpio::~rtpio() = default;

bool rtpio::add(int fd, void* owner) {
    if (fd < 0 || !owner)
        return false;
    if (!ring) {
        plain.push_back({fd, owner});
        return true;
    }
    std::uint32_t index = 0;
    while (index < ring->slots.size() && (ring->slots[index].fd >= 0 || ring->slots[index].armed))
        ++index;
    if (index == ring->slots.size())
        ring->slots.emplace_back();
    uring::slot& s = ring->slots[index];
    s.fd = fd;
    s.owner = owner;
    ++s.generation;
    if (!ring->arm(index)) {
        s.fd = -1;
        s.owner = nullptr;
        return false;
    }
    (void)io_uring_submit(&ring->ring);
    return true;
}

void rtpio::remove(int fd) {
    if (!ring) {
        std::erase_if(plain, [fd](const plainsocket& p) { return p.fd == fd; });
        return;
    }
    for (std::uint32_t i = 0; i < ring->slots.size(); ++i) {
        uring::slot& s = ring->slots[i];
        if (s.fd != fd || !s.owner)
            continue;
        s.owner = nullptr;
        if (!s.armed) {
            s.fd = -1;
            continue;
        }
        // The slot stays taken until its receive reports that it ended.
        if (struct io_uring_sqe* sqe = ring->entry()) {
            io_uring_prep_cancel64(sqe, receiveTag(i, s.generation), 0);
            io_uring_sqe_set_data64(sqe, cancelTag);
        }
    }
    // Let the kernel finish the cancellation now, so that the socket is
    // released when its owner closes it, not at some later tick.
    (void)io_uring_submit_and_get_events(&ring->ring);
    ring->reap(*this);
}

void rtpio::receive() {
    if (!ring) {
        receivePlain();
        return;
    }
    // The kernel takes a bounded number of datagrams per socket in one go
    // (fairness between requests), so a socket that received a burst needs
    // further rounds; a round that brings nothing ends the tick's receiving.
    for (unsigned round = 0; round < maxRounds; ++round) {
        (void)io_uring_submit_and_get_events(&ring->ring);
        std::uint64_t before = ring->delivered;
        ring->reap(*this);
        // Receives that ended on a live socket (the buffers ran out, or the
        // socket reported an error) start again.
        bool rearmed = false;
        for (std::uint32_t i = 0; i < ring->slots.size(); ++i) {
            uring::slot& s = ring->slots[i];
            if (s.owner && !s.armed && ring->arm(i))
                rearmed = true;
        }
        if (!rearmed && ring->delivered == before)
            break;
    }
}

void rtpio::receivePlain() {
    std::uint8_t bufs[plainBatch][maxDatagram];
    struct iovec iov[plainBatch];
    struct sockaddr_storage from[plainBatch];
    struct mmsghdr msgs[plainBatch];
    // The handler may remove sockets: walk a copy.
    std::vector<plainsocket> now = plain;
    for (const plainsocket& p : now) {
        for (;;) {
            std::memset(msgs, 0, sizeof msgs);
            for (unsigned i = 0; i < plainBatch; ++i) {
                iov[i] = {bufs[i], maxDatagram};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            int got = ::recvmmsg(p.fd, msgs, plainBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0)
                break;
            bool stillThere = true;
            for (int i = 0; i < got && stillThere; ++i) {
                rtpdatagram d{bufs[i], std::min<std::size_t>(msgs[i].msg_len, maxDatagram),
                              reinterpret_cast<const struct sockaddr*>(&from[i]),
                              msgs[i].msg_hdr.msg_namelen,
                              (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0};
                onDatagram(context, p.owner, d);
                stillThere = std::any_of(plain.begin(), plain.end(), [&](const plainsocket& q) {
                    return q.fd == p.fd && q.owner == p.owner;
                });
            }
            if (!stillThere || got < static_cast<int>(plainBatch))
                break;
        }
    }
}

bool rtpio::send(int fd, const std::uint8_t* data, std::size_t size, const struct sockaddr* to,
                 socklen_t toLen, std::uint64_t* sentOk) {
    if (fd < 0 || size > maxDatagram || (to && toLen > sizeof(struct sockaddr_storage)))
        return false;
    if (!ring) {
        ssize_t n = to ? ::sendto(fd, data, size, MSG_DONTWAIT, to, toLen)
                       : ::send(fd, data, size, MSG_DONTWAIT);
        if (n < 0)
            return false;
        if (sentOk)
            ++*sentOk;
        return true;
    }
    if (ring->outUsed == sendSlots)
        flush();
    struct io_uring_sqe* sqe = ring->entry();
    if (!sqe)
        return false;
    unsigned index = ring->outUsed++;
    uring::outgoing& o = ring->out[index];
    std::memcpy(o.data, data, size);
    o.sentOk = sentOk;
    if (to) {
        std::memcpy(&o.to, to, toLen);
        o.iov = {o.data, size};
        o.msg = {};
        o.msg.msg_name = &o.to;
        o.msg.msg_namelen = toLen;
        o.msg.msg_iov = &o.iov;
        o.msg.msg_iovlen = 1;
        io_uring_prep_sendmsg(sqe, fd, &o.msg, MSG_DONTWAIT);
    } else {
        io_uring_prep_send(sqe, fd, o.data, size, MSG_DONTWAIT);
    }
    io_uring_sqe_set_data64(sqe, sendTag | index);
    ++ring->outPending;
    return true;
}

void rtpio::flush() {
    if (!ring || ring->outUsed == 0)
        return;
    (void)io_uring_submit_and_get_events(&ring->ring);
    ring->reap(*this);
    // Non-blocking sends finish within the submission; wait for any that
    // did not, since their slots are reused next.
    while (ring->outPending > 0) {
        struct io_uring_cqe* cqe = nullptr;
        int r = io_uring_wait_cqe(&ring->ring, &cqe);
        if (r < 0 && r != -EINTR)
            break;
        ring->reap(*this);
    }
    ring->outUsed = 0;
    ring->outPending = 0;
}

} // namespace platform::sip
