// The mail worker: runs SMTP transfers on a thread of its own, one after the
// other in the order submitted, and hands each outcome back to the loop
// thread. An SMTP exchange takes seconds; on the loop thread it would stall
// every call's audio.
//
// Usage (loop thread):
//     platform::mailworker worker(loop);
//     worker.submit(platform::readSmtpSettings(), msg,
//                   [](const platform::sendresult& r) { ... on the loop thread ... });
//
// `done` is always called on the loop thread through eventloop::postCall,
// never from inside submit(), exactly once per submitted mail, unless the
// worker is destroyed first: the destructor cancels the transfer under way
// (within about a second) and drops mails not yet started; their `done` is
// never called (only an outcome already posted before the destructor began
// may still arrive). The loop must outlive the worker. The worker touches no
// application state: `done` runs on the loop thread.
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/mail/smtpsend.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class mailworker {
public:
    using donefn = std::function<void(const sendresult&)>;

    explicit mailworker(eventloop& loop);
    ~mailworker();
    mailworker(const mailworker&) = delete;
    mailworker& operator=(const mailworker&) = delete;

    // Queues one mail. The settings are taken as they are now (read them on
    // the loop thread). The thread starts with the first mail.
    void submit(smtpsettings settings, mailmessage message, donefn done);

private:
    struct job {
        smtpsettings settings;
        mailmessage message;
        donefn done;
    };
    void run();

    eventloop& loop;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<job> jobs;
    bool stopping = false;
    std::atomic<bool> cancel{false};
    std::thread thread;
};

} // namespace platform
