// The installer's copy: what it writes, in which steps, and how it stops.
#include "setup/setupcopy.h"

#include "platform/files/files.h"
#include "setup/installrecord.h"
#include "setupfixture.h"

#include <map>

namespace {

using namespace setuptest;
using setup::setupcopy;

// Exercises the copy one step at a time. A test writes a set-up file, opens it and prepares the
// target folder, then calls step until the state is no longer copying; a step reads at most one
// buffer, so a test can stop between two reads of the same file. The new content of a file is
// gathered under a temporary name beginning with .tmp- and takes the real name only when complete.
// That is why, after any end, the tests look for leftover temporary files as well as for the
// finished ones.
class setupcopy_test : public setupfixture {
protected:
    // Runs the copy to its end; the bytes each file was read in, per step.
    setupcopy::state runAll(setupcopy& copy,
                            std::map<std::string, std::vector<long long>>* reads = nullptr) {
        // The limit turns a copy that never ends into a returned `copying`, which fails the
        // caller's check instead of hanging the run.
        for (int guard = 0; guard < 100000; ++guard) {
            setupcopy::state s = copy.step();
            // Steps that read nothing are left out, so an empty file gets no entry in the map.
            if (reads && copy.lastRead() > 0)
                (*reads)[copy.lastName()].push_back(copy.lastRead());
            if (s != setupcopy::state::copying)
                return s;
        }
        return setupcopy::state::copying;
    }
    // Returns the result so that the caller can ASSERT on it and stop; the EXPECT here only adds
    // the message.
    bool begin(setupcopy& copy) {
        std::string error;
        bool ok = copy.open(setupPath(), error) && copy.prepare(installDir(), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> t;
        // Looks for names that start with the prefix. The folder must exist, or the iterator
        // throws.
        for (const auto& e : std::filesystem::directory_iterator(installDir()))
            if (e.path().filename().string().rfind(".tmp-", 0) == 0)
                t.push_back(e.path().filename());
        return t;
    }
};

TEST_F(setupcopy_test, everyFileArrivesWholeWithItsMode) {
    contents[0] = bytes(16385, 'x'); // two steps
    contents[7] = "";                // an empty prompt
    makeSetup();
    setupcopy copy;
    ASSERT_TRUE(begin(copy));
    std::map<std::string, std::vector<long long>> reads;
    ASSERT_EQ(runAll(copy, &reads), setupcopy::state::done) << copy.error();
    EXPECT_EQ(copy.percent(), 100);
    for (int i = 0; i < setup::fileCount; ++i) {
        SCOPED_TRACE(setup::fileNames[i]);
        EXPECT_EQ(get(installed(setup::fileNames[i])), contents[i]);
        EXPECT_EQ(modeOf(installed(setup::fileNames[i])), i == 0 ? 0755u : 0644u);
    }
    EXPECT_EQ(get(installed("uninst")), contents[0]);
    EXPECT_EQ(modeOf(installed("uninst")), 0755u);
    EXPECT_EQ(modeOf(installDir()), 0700u);
    // 16385 is one byte more than the 16384-byte buffer, hence a full read and a read of 1. The
    // second copy of the program, uninst, adds no reads under this name.
    EXPECT_EQ(reads["orukepora"], (std::vector<long long>{16384, 1}));
    EXPECT_EQ(reads.count("sysNMM.wav"), 0u);
    EXPECT_FALSE(platform::nameTaken(installed(setup::moduleName))) << "no section, no module";
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(setupcopy_test, aDamagedTableWritesNothing) {
    // The table claims 13 files of 1 MiB each in a set-up file of about 4 KB.
    makeSetup(sizeTable(std::vector<std::int64_t>(13, 1 << 20)));
    setupcopy copy;
    std::string error;
    ASSERT_FALSE(copy.open(setupPath(), error));
    EXPECT_FALSE(error.empty());
    // Neither the fixture nor makeSetup creates this folder, so if it existed, open would have
    // made it.
    EXPECT_FALSE(platform::nameTaken(root + "/home")) << "nothing may be written";
}

TEST_F(setupcopy_test, cancelKeepsFinishedFilesAndDropsTheCurrentOne) {
    contents[1] = bytes(40000, 'h');
    makeSetup();
    put(installed("orukepora.hlp"), "the manual before");
    setupcopy copy;
    ASSERT_TRUE(begin(copy));
    // Stops after the first buffer of the manual. Its 40000 bytes need three reads (16384, 16384
    // and 7232), so the cancel after the second one falls in the middle of the file.
    while (copy.step() == setupcopy::state::copying && copy.lastName() != "orukepora.hlp") {
    }
    copy.step(); // a second buffer of the manual
    copy.cancel();
    EXPECT_EQ(copy.current(), setupcopy::state::cancelled);
    EXPECT_EQ(copy.step(), setupcopy::state::cancelled) << "no more work after cancel";
    EXPECT_EQ(get(installed("orukepora")), contents[0]);
    EXPECT_EQ(get(installed("uninst")), contents[0]);
    EXPECT_EQ(get(installed("orukepora.hlp")), "the manual before");
    EXPECT_FALSE(platform::nameTaken(installed("sysTone.wav")));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(setupcopy_test, aShortReadOrAFailedWriteStopsWithAMessage) {
    contents[3] = bytes(50000, 'g');
    makeSetup();
    {
        SCOPED_TRACE("the set-up file cut short during the copy");
        setupcopy copy;
        ASSERT_TRUE(begin(copy));
        // Cut after open has accepted the sizes. The file at index 3 starts at 100 + 137 + 174 =
        // 411, so only 89 of its 50000 bytes are left to read.
        std::filesystem::resize_file(setupPath(), 500);
        EXPECT_EQ(runAll(copy), setupcopy::state::failed);
        EXPECT_NE(copy.error().find("could not be read whole"), std::string::npos) << copy.error();
        EXPECT_TRUE(leftovers().empty());
    }
    makeSetup();
    for (int n : {1, 2, 5}) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        std::filesystem::remove_all(installDir());
        setupcopy copy;
        ASSERT_TRUE(begin(copy));
        // Set after begin, so that the count covers the copy's own writes; the 0 below turns it
        // off before anything else is written.
        platform::failNthWrite(n);
        EXPECT_EQ(runAll(copy), setupcopy::state::failed);
        platform::failNthWrite(0);
        EXPECT_NE(copy.error().find("Cannot write"), std::string::npos) << copy.error();
        EXPECT_TRUE(leftovers().empty());
    }
    {
        SCOPED_TRACE("the directory cannot be made");
        std::filesystem::remove_all(root + "/home");
        // A plain file where a parent folder belongs makes it impossible to create the install
        // folder. Open still succeeds, since it only reads.
        put(root + "/home/.local/share", "a file where the folder goes");
        setupcopy copy;
        std::string error;
        ASSERT_TRUE(copy.open(setupPath(), error));
        EXPECT_FALSE(copy.prepare(installDir(), error));
        EXPECT_NE(error.find("cannot be made"), std::string::npos) << error;
    }
}

TEST_F(setupcopy_test, theOwnersRecordingOverADefaultGreetingIsKept) {
    const std::string usa = "ogmDefault USA.wav", german = "ogmDefault German.wav",
                      aus = "ogmDefault Australian.wav";
    const std::string olderDefault = "an earlier set-up file's default";
    // Three cases side by side. USA differs from the shipped greeting and has no record, so it
    // counts as the owner's. German differs too, but matches the digest recorded for an earlier
    // default, so it may be replaced. Australian already equals the new content.
    put(installed(usa), "the owner's own greeting");
    put(installed(german), olderDefault);
    put(installed(aus), contents[2]);
    setup::recordShipped(installDir(), german, setup::contentDigest(olderDefault));
    makeSetup();
    setupcopy copy;
    ASSERT_TRUE(begin(copy));
    ASSERT_EQ(runAll(copy), setupcopy::state::done) << copy.error();
    EXPECT_EQ(get(installed(usa)), "the owner's own greeting");
    EXPECT_EQ(get(installed(german)), contents[3]) << "an unchanged older default is replaced";
    EXPECT_EQ(get(installed(aus)), contents[2]);
    ASSERT_EQ(copy.greetings().size(), 3u);
    for (const setupcopy::greeting& g : copy.greetings())
        EXPECT_EQ(g.kept, g.name == usa) << g.name;
    // A greeting that is kept still counts as progress, or the copy would end below 100.
    EXPECT_EQ(copy.percent(), 100);
}

} // namespace
