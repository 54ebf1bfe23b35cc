// The profile read cache: whatever another writer does to a file between two
// reads, the second read sees it; both for a file just written (which the
// cache must not trust yet) and for one that has settled (where the cache's
// check of the file's identity, size and times decides). The clock shift
// makes a file just written count as settled.
#include "platform/profile/profile.h"

#include "platform/files/files.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::getProfileString;
using platform::profileDiskReads;
using testsupport::scratchdir;

// Moves the cache's clock for one scope.
class clockshift {
public:
    explicit clockshift(long seconds) { platform::setProfileCacheClockShift(seconds); }
    ~clockshift() { platform::setProfileCacheClockShift(0); }
    clockshift(const clockshift&) = delete;
    clockshift& operator=(const clockshift&) = delete;
};

constexpr long settledShift = 3600;

void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::writeFileAtomic(path, bytes));
}

std::string mode(const std::string& path) {
    return getProfileString("s", "mode", "def", 19, path);
}

// Overwrites bytes at `at` without truncating, as a program writing in place
// does: same inode, same size.
void overwriteInPlace(const std::string& path, std::size_t at, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

timespec mtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

void setMtime(const std::string& path, timespec mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const std::string original = "; settings\n[s]\nmode=auto\nother=1\n";
const std::size_t valueAt = original.find("auto");

struct change {
    const char* name;
    std::function<void(const scratchdir&, const std::string&)> apply;
    std::string want; // what the next read gives
};

// Changes every file sees through, just written or settled.
std::vector<change> commonChanges() {
    return {
        {"replaced by rename, same size and mtime",
         [](const scratchdir& d, const std::string& f) {
             std::string next = original;
             next.replace(valueAt, 4, "live");
             put(d.path("new.ini"), next);
             setMtime(d.path("new.ini"), mtimeOf(f));
             ASSERT_EQ(std::rename(d.path("new.ini").c_str(), f.c_str()), 0);
         },
         "live"},
        {"deleted", [](const scratchdir&, const std::string& f) { ::unlink(f.c_str()); }, "def"},
        {"written by us",
         [](const scratchdir&, const std::string& f) {
             ASSERT_TRUE(platform::writeProfileString("s", "mode", "mine", f));
         },
         "mine"},
        {"section deleted by us",
         [](const scratchdir&, const std::string& f) {
             ASSERT_TRUE(platform::deleteProfileSection("s", f));
         },
         "def"},
        {"grown in place",
         [](const scratchdir&, const std::string& f) {
             overwriteInPlace(f, valueAt, "livelier\n; more\n");
         },
         "livelier"},
        {"link turned to another file",
         [](const scratchdir& d, const std::string& f) {
             put(d.path("other.ini"), "[s]\nmode=elsewhere\n");
             ASSERT_EQ(::unlink(f.c_str()), 0);
             ASSERT_EQ(::symlink(d.path("other.ini").c_str(), f.c_str()), 0);
         },
         "elsewhere"},
    };
}

void checkChanges(long shift, const std::vector<change>& changes) {
    clockshift clock(shift);
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        scratchdir d;
        std::string f = d.path("k.ini");
        put(f, original);
        EXPECT_EQ(mode(f), "auto");
        c.apply(d, f);
        EXPECT_EQ(mode(f), c.want);
        EXPECT_EQ(mode(f), c.want);
    }
}

TEST(profilecache, AFileJustWrittenIsReadAgainSoSameTickChangesAreSeen) {
    std::vector<change> changes = commonChanges();
    // Same inode, size and mtime, and most likely the same ctime tick: only
    // not trusting a file that changed a moment ago finds this.
    changes.push_back({"rewritten in place, same size and mtime",
                       [](const scratchdir&, const std::string& f) {
                           timespec before = mtimeOf(f);
                           overwriteInPlace(f, valueAt, "live");
                           setMtime(f, before);
                       },
                       "live"});
    checkChanges(0, changes);
}

TEST(profilecache, ASettledFileIsReusedUntilItsIdentitySizeOrTimesChange) {
    std::vector<change> changes = commonChanges();
    changes.push_back({"rewritten in place, same size, mtime set back",
                       [](const scratchdir&, const std::string& f) {
                           overwriteInPlace(f, valueAt, "live");
                           setMtime(f, {1000000000, 0});
                       },
                       "live"});
    checkChanges(settledShift, changes);

    // Unchanged, it is read from the disk once.
    clockshift clock(settledShift);
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, original);
    EXPECT_EQ(mode(f), "auto");
    auto reads = profileDiskReads();
    EXPECT_EQ(mode(f), "auto");
    EXPECT_EQ(getProfileString("S", "OTHER", "", 19, f), "1");
    EXPECT_EQ(getProfileString("s", "missing", "d", 19, f), "d");
    EXPECT_EQ(profileDiskReads(), reads);
}

TEST(profilecache, NothingIsKeptOfAFileThatChangedTooRecently) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, original);
    clockshift clock(-settledShift); // the file changed after the reads began
    EXPECT_EQ(mode(f), "auto");
    auto reads = profileDiskReads();
    EXPECT_EQ(mode(f), "auto");
    EXPECT_EQ(mode(f), "auto");
    EXPECT_EQ(profileDiskReads(), reads + 2);
}

TEST(profilecache, HoldsAFewPathsTheOldestGoingFirst) {
    clockshift clock(settledShift);
    scratchdir d;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(d.path("f" + std::to_string(i) + ".ini"));
        put(files.back(), "[s]\nmode=" + std::to_string(i) + "\n");
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(mode(files[i]), std::to_string(i));
    auto reads = profileDiskReads();
    EXPECT_EQ(mode(files.back()), "39");
    EXPECT_EQ(profileDiskReads(), reads);
    EXPECT_EQ(mode(files.front()), "0");
    EXPECT_EQ(profileDiskReads(), reads + 1);
}

TEST(profilecache, ReadersOnOtherThreadsSeeWholeValues) {
    clockshift clock(settledShift);
    scratchdir d;
    std::vector<std::string> files = {d.path("a.ini"), d.path("b.ini")};
    for (auto& f : files)
        put(f, "[s]\nmode=v0\n");
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::string v = mode(files[(i + t) % 2]);
                if (v.size() != 2 || v[0] != 'v')
                    bad = true;
            }
        });
    for (int i = 1; i < 30; ++i)
        for (auto& f : files)
            ASSERT_TRUE(platform::writeProfileString("s", "mode", "v" + std::to_string(i % 10), f));
    for (auto& r : readers)
        r.join();
    EXPECT_FALSE(bad);
    for (auto& f : files)
        EXPECT_EQ(mode(f), "v9");
}

} // namespace

namespace {

// A file far larger than any settings file needs is kept like any other:
// reading it at every use would cost its whole size each time.
TEST(profilecache, AnyFileSizeIsKept) {
    clockshift clock(settledShift);
    scratchdir d;
    std::string f = d.path("big.ini");
    put(f, original + "; " + std::string(3 << 20, 'x') + "\n");
    EXPECT_EQ(mode(f), "auto");
    auto reads = profileDiskReads();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mode(f), "auto");
    EXPECT_EQ(profileDiskReads(), reads);
}

// What is not a regular file gives the defaults at once, never blocks, and
// is logged once.
TEST(profilecache, AFifoOrAFolderGivesTheDefaultsWithoutBlockingAndIsLoggedOnce) {
    scratchdir d;
    std::string fifo = d.path("fifo.ini"), folder = d.path("folder.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mode(fifo), "def");
        EXPECT_EQ(mode(folder), "def");
    }
    std::string log = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("cannot read " + fifo + " (not a regular file): its defaults apply"), 1u)
        << log;
    EXPECT_EQ(count("cannot read " + folder + " (not a regular file)"), 1u) << log;
}

} // namespace
