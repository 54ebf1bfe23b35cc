// The listing cache: one listing, for the directory asked last. Handed out
// listings are shared and never change; an update in place copies the
// vector when a walk still holds the old one.
#include "messages/listingcache.h"

#include "platform/files/files.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace messages {

namespace {

// How old the directory's time must be before a listing taken then is
// trusted (the coarsest stamping of the file systems in use, FAT's 2 s).
constexpr std::int64_t settledNs = 2'000'000'000;

std::int64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

} // namespace

bool listingcache::isRecordName(const std::string& name) {
    return name.size() >= 7 && name.compare(0, 3, "icm") == 0 &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

bool listingcache::stampOf(const std::string& dir, stamp& s) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.sec = st.st_mtim.tv_sec;
    s.nsec = st.st_mtim.tv_nsec;
    return true;
}

bool listingcache::upToDate(const std::string& dir, const stamp& now) const {
    if (!valid || dir != cachedDir || !(now == cachedStamp))
        return false;
    const std::int64_t mtimeNs = now.sec * 1'000'000'000LL + now.nsec;
    return listedAtNs - mtimeNs >= settledNs;
}

listingcache::listing listingcache::get(const std::string& dir) {
    stamp now;
    const bool stamped = stampOf(dir, now);
    if (stamped && upToDate(dir, now))
        return entries;
    const std::int64_t at = wallNs();
    auto fresh = std::make_shared<std::vector<icmentry>>();
    for (std::string& name : platform::findFiles(dir, "icm*.txt")) {
        msgid id = idFromName(name);
        fresh->push_back({std::move(name), id});
    }
    std::sort(fresh->begin(), fresh->end(), listedBefore);
    valid = stamped;
    cachedDir = dir;
    cachedStamp = now;
    listedAtNs = at;
    entries = fresh;
    return fresh;
}

listingcache::change listingcache::before(const std::string& dir) {
    stamp now;
    return change{stampOf(dir, now) && upToDate(dir, now)};
}

void listingcache::after(const change& c, const std::string& dir, const std::string& name,
                         bool added) {
    if (!valid || dir != cachedDir)
        return;
    stamp now;
    if (!c.current || !stampOf(dir, now)) {
        valid = false;
        return;
    }
    if (entries.use_count() > 1)
        entries = std::make_shared<std::vector<icmentry>>(*entries);
    icmentry e{name, idFromName(name)};
    auto it = std::lower_bound(entries->begin(), entries->end(), e, listedBefore);
    const bool there = it != entries->end() && it->name == name;
    if (added && !there)
        entries->insert(it, std::move(e));
    else if (!added && there)
        entries->erase(it);
    // What we changed is all that changed since the listing was up to date.
    cachedStamp = now;
    listedAtNs = std::max<std::int64_t>(listedAtNs, now.sec * 1000000000LL + now.nsec + settledNs);
}

void listingcache::clear() {
    valid = false;
    entries.reset();
}

listingcache& storeListing() {
    static listingcache cache;
    return cache;
}

} // namespace messages
