// The mail worker's thread: takes one job at a time, sends it, posts the
// outcome to the loop. Only the job's own values cross the threads.
#include "platform/mail/mailworker.h"

#include <utility>

namespace platform {

mailworker::mailworker(eventloop& l) : loop(l) {}

mailworker::~mailworker() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    cancel = true;
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void mailworker::submit(smtpsettings settings, mailmessage message, donefn done) {
    std::lock_guard lock(mutex);
    jobs.push_back({std::move(settings), std::move(message), std::move(done)});
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_one();
}

void mailworker::run() {
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            j = std::move(jobs.front());
            jobs.pop_front();
        }
        sendresult r = smtpSend(j.settings, j.message, &cancel);
        if (cancel)
            return;
        loop.postCall([done = std::move(j.done), r = std::move(r)] {
            if (done)
                done(r);
        });
    }
}

} // namespace platform
