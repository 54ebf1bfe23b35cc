// The shared bookkeeping of the message loops: targets, queue and timers.
#include "platform/eventloop/loopcore.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
// This thread's open batches, and the cores it queued to whose wake-up is
// held (by open or deferred batches).
thread_local int batchDepth = 0;
thread_local std::vector<loopcore*> heldWakes;
// This thread's open postnow scopes: its posts wake their loop at once.
thread_local int nowDepth = 0;
// Posts this thread made under a postnow, ever (wraps harmlessly).
thread_local unsigned nowPosts = 0;
} // namespace

postnow::postnow() {
    ++nowDepth;
}

postnow::~postnow() {
    --nowDepth;
}

bool postbatch::postedNow() const {
    return nowPosts != nowPostsAtStart;
}

postbatch::postbatch() : nowPostsAtStart(nowPosts) {
    ++batchDepth;
}

postbatch::~postbatch() {
    if (--batchDepth > 0 || deferred)
        return;
    std::vector<loopcore*> cores;
    cores.swap(heldWakes);
    for (loopcore* c : cores)
        c->endBatch();
}

void loopcore::endBatch() {
    std::lock_guard<std::mutex> g(qlock);
    if (stopped || wakePending || queue.empty())
        return;
    wakePending = true;
    if (wake)
        wake();
}

loopcore::loopcore(std::function<void()> wakeFn) : wake(std::move(wakeFn)) {}

loopcore::~loopcore() {
    std::erase(heldWakes, this);
}

targetid loopcore::createTarget(msghandler handler) {
    // Ids only grow, so a message queued for a destroyed target can never
    // reach a new one; after a wrap, ids still in use are skipped.
    do {
        ++lastId;
    } while (lastId == 0 || targets.count(lastId) != 0);
    targets.emplace(lastId, std::make_shared<msghandler>(std::move(handler)));
    return lastId;
}

void loopcore::destroyTarget(targetid target) {
    if (targets.erase(target) == 0)
        return;
    std::erase_if(timers, [target](const timer& t) { return t.target == target; });
    std::lock_guard<std::mutex> g(qlock);
    std::erase_if(queue, [target](const item& it) { return !it.call && it.target == target; });
}

bool loopcore::isTarget(targetid target) const {
    return targets.count(target) != 0;
}

bool loopcore::enqueue(item it) {
    std::lock_guard<std::mutex> g(qlock);
    if (stopped)
        return false;
    queue.push_back(std::move(it));
    if (nowDepth > 0)
        ++nowPosts;
    if (wakePending)
        return true;
    if (batchDepth > 0 && nowDepth == 0) {
        if (std::find(heldWakes.begin(), heldWakes.end(), this) == heldWakes.end())
            heldWakes.push_back(this);
        return true;
    }
    wakePending = true;
    if (wake)
        wake();
    return true;
}

bool loopcore::post(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return enqueue(item{target, msg, wParam, lParam, {}});
}

bool loopcore::postCall(std::function<void()> call) {
    if (!call)
        return false;
    return enqueue(item{0, 0, 0, 0, std::move(call)});
}

std::intptr_t loopcore::deliver(targetid target, unsigned msg, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    auto found = targets.find(target);
    if (found == targets.end())
        return 0;
    // Hold the handler: it may destroy its own target while it runs.
    std::shared_ptr<msghandler> handler = found->second;
    return *handler ? (*handler)(msg, wParam, lParam) : 0;
}

std::intptr_t loopcore::send(targetid target, unsigned msg, std::uintptr_t wParam,
                             std::intptr_t lParam) {
    return deliver(target, msg, wParam, lParam);
}

void loopcore::setTimer(targetid target, unsigned id, unsigned periodMs, ms now) {
    if (!isTarget(target))
        return;
    ms period{std::max(periodMs, 1u)};
    auto same = [&](const timer& t) { return t.target == target && t.id == id; };
    auto found = std::find_if(timers.begin(), timers.end(), same);
    if (found == timers.end()) {
        timers.push_back(timer{target, id, period, now + period, ++timerSeq});
        return;
    }
    found->period = period;
    found->deadline = now + period;
    found->seq = ++timerSeq;
}

void loopcore::killTimer(targetid target, unsigned id) {
    std::erase_if(timers, [&](const timer& t) { return t.target == target && t.id == id; });
}

bool loopcore::hasQueued() const {
    std::lock_guard<std::mutex> g(qlock);
    return !queue.empty();
}

std::size_t loopcore::queuedCount() const {
    std::lock_guard<std::mutex> g(qlock);
    return queue.size();
}

std::optional<loopcore::ms> loopcore::nextDeadline() const {
    std::optional<ms> next;
    for (const timer& t : timers)
        if (!next || t.deadline < *next)
            next = t.deadline;
    return next;
}

std::optional<loopcore::ms> loopcore::latestWake() const {
    std::optional<ms> latest;
    for (const timer& t : timers) {
        ms at = t.deadline + std::min(t.period / 20, ms{20});
        if (!latest || at < *latest)
            latest = at;
    }
    return latest;
}

std::size_t loopcore::dueTimers(ms now) const {
    return static_cast<std::size_t>(std::count_if(
        timers.begin(), timers.end(), [now](const timer& t) { return t.deadline <= now; }));
}

bool loopcore::deliverOne() {
    item it;
    {
        std::lock_guard<std::mutex> g(qlock);
        if (queue.empty())
            return false;
        it = std::move(queue.front());
        queue.pop_front();
    }
    if (it.call)
        it.call();
    else
        deliver(it.target, it.msg, it.wParam, it.lParam);
    return true;
}

bool loopcore::fireOne(ms now) {
    auto earliest = timers.end();
    for (auto t = timers.begin(); t != timers.end(); ++t) {
        if (t->deadline > now)
            continue;
        if (earliest == timers.end() || t->deadline < earliest->deadline ||
            (t->deadline == earliest->deadline && t->seq < earliest->seq))
            earliest = t;
    }
    if (earliest == timers.end())
        return false;
    // A timer that fell behind (a long handler, a blocked loop) fires once
    // and keeps its period from now rather than firing again and again.
    earliest->deadline += earliest->period;
    if (earliest->deadline <= now)
        earliest->deadline = now + earliest->period;
    targetid target = earliest->target;
    unsigned id = earliest->id;
    deliver(target, msgTimer, id, 0);
    return true;
}

void loopcore::clearWake() {
    std::lock_guard<std::mutex> g(qlock);
    wakePending = false;
}

void loopcore::forceWake() {
    std::lock_guard<std::mutex> g(qlock);
    if (stopped || queue.empty())
        return;
    wakePending = true;
    if (wake)
        wake();
}

void loopcore::shutdown() {
    std::deque<item> dropped;
    {
        std::lock_guard<std::mutex> g(qlock);
        stopped = true;
        dropped.swap(queue);
    }
    // Calls are destroyed outside the lock: their captures may post.
}

} // namespace platform
