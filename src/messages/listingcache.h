// The store's sorted listing of the program directory's record files, kept
// in memory: remote access and telephone forwarding start their walk (and
// start it again on every '1') from it, and listing and sorting 10 000
// records on the loop thread costs every line a wait.
//
// The listing is checked against the directory at each use by one stat: its
// device, inode and modification time. Any change of the directory's entries
// (a record created, renamed into place or deleted, by us or by anyone)
// changes its modification time, and the listing is taken again. The store's
// own changes (a record filed, a message deleted) update the listing in
// place instead, when it matched the directory just before the change.
//
// File systems stamp times coarsely (a few milliseconds, or seconds), so a
// second change within the tick of the one before can leave the time as it
// was: a listing is trusted only once the directory's time is two seconds
// old when it is taken (until then every use lists again). A change by
// someone else in the same tick as one of ours goes unseen until the
// directory next changes.
//
// Loop thread only, like the store.
#pragma once

#include "messages/store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace messages {

class listingcache {
public:
    using listing = std::shared_ptr<const std::vector<icmentry>>;

    // The record files of `dir` in listedBefore order.
    listing get(const std::string& dir);

    // Around a change the store makes itself to the record `name` of `dir`:
    // before() notes whether the listing is up to date, after() applies the
    // change (added: the record now exists; otherwise it is gone) or, when
    // the listing was not up to date, drops it.
    struct change {
        bool current = false;
    };
    change before(const std::string& dir);
    void after(const change& c, const std::string& dir, const std::string& name, bool added);

    // Drops the listing (tests).
    void clear();

    // Whether `name` is one of the record files a listing holds ("icm*.txt").
    static bool isRecordName(const std::string& name);

private:
    struct stamp {
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        std::int64_t sec = 0;
        std::int64_t nsec = 0;
        bool operator==(const stamp&) const = default;
    };
    static bool stampOf(const std::string& dir, stamp& s);
    bool upToDate(const std::string& dir, const stamp& now) const;

    bool valid = false;
    std::string cachedDir;
    stamp cachedStamp;
    std::int64_t listedAtNs = 0; // wall clock (ns) when it was taken, or accounted for
    std::shared_ptr<std::vector<icmentry>> entries;
};

// The store's one listing cache.
listingcache& storeListing();

} // namespace messages
