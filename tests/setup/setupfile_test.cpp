// The set-up file's size table and the desktop module's section.
#include "setup/setupfile.h"

#include "setupfixture.h"

#include <fcntl.h>

namespace {

using namespace setuptest;

// Checks how parts are located inside a set-up file through an open descriptor. readLayout takes
// the sizes from the table in the last 52 bytes, 4 for each of 13 files, and turns them into
// offsets, as the files lie one after another from the start. findModule instead looks for a named
// section in the ELF program. The tests write a file, open it, call one of the two and close it
// again.
class setupfile_test : public setupfixture {};

TEST_F(setupfile_test, aPlausibleTableGivesEachFilesPlace) {
    int fd = ::open(makeSetup().c_str(), O_RDONLY);
    setup::layout l;
    std::string error;
    ASSERT_TRUE(setup::readLayout(fd, l, error)) << error;
    // The running sum gives the expected offsets: 0, 100, 237, 411 and so on. The total at the end
    // leaves out the table itself.
    long long at = 0;
    for (int i = 0; i < setup::fileCount; ++i) {
        EXPECT_EQ(l.offsets[i], at);
        EXPECT_EQ(l.sizes[i], static_cast<long long>(contents[i].size()));
        at += l.sizes[i];
    }
    EXPECT_EQ(l.total, at);
    ::close(fd);
}

TEST_F(setupfile_test, aMissingOrImplausibleTableIsRefused) {
    std::vector<std::int64_t> right;
    long long sum = 0;
    for (const std::string& c : contents) {
        right.push_back(static_cast<std::int64_t>(c.size()));
        sum += static_cast<long long>(c.size());
    }
    auto with = [&](int i, std::int64_t v) {
        std::vector<std::int64_t> s = right;
        s[i] = v;
        return sizeTable(s);
    };
    std::string files;
    for (const std::string& c : contents)
        files += c;
    std::string damaged = files;
    damaged[contents[0].size() + 5] ^= 1;
    const std::string emptyProgram(sum - contents[0].size(), 'x');
    const struct {
        const char* what;
        std::string file; // the whole set-up file
        const char* says;
    } cases[] = {
        {"empty", "", "no table"},
        {"shorter than a table", std::string(51, 'x'), "no table"},
        {"only a table", sizeTable(std::vector<std::int64_t>(13, 0)), "no table"},
        {"the program alone", contents[0], ""},
        {"a negative size", contents[0] + with(5, -1), "negative"},
        {"sizes past the end", contents[0] + with(0, sum + 1), "does not match"},
        {"sizes short of the end", contents[0] + "xx" + with(0, 1), "does not match"},
        {"an empty program", emptyProgram + checksumOf(emptyProgram) + with(0, 0),
         "does not match"},
        {"no checksum", files + sizeTable(right), "does not match"},
        {"a file changed after the checksum", damaged + checksumOf(files) + sizeTable(right),
         "checksum"},
        {"a checksum of other files", files + checksumOf(damaged) + sizeTable(right), "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(setupPath(), c.file);
        int fd = ::open(setupPath().c_str(), O_RDONLY);
        setup::layout l;
        std::string error;
        EXPECT_FALSE(setup::readLayout(fd, l, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        ::close(fd);
    }
}

TEST_F(setupfile_test, theModuleIsFoundOnlyInItsSection) {
    long long offset = 0, size = 0;
    // Every byte is 0x7f, the first byte of the ELF mark, so a check of that one byte alone would
    // be fooled.
    put(setupPath(), std::string(4096, '\x7f'));
    int fd = ::open(setupPath().c_str(), O_RDONLY);
    EXPECT_FALSE(setup::findModule(fd, 4096, offset, size)) << "not an ELF file";
    ::close(fd);

    // An ELF file with the section, made the way the set-up file's build does.
    const std::string elf = root + "/prog", module = root + "/module";
    put(module, "the module's bytes");
    // Adds the section to a copy of the running test program. The path names this process by
    // number, because /proc/self inside the command would mean objcopy itself.
    ASSERT_EQ(std::system(("objcopy --add-section .kepora_desktop=" + module + " /proc/" +
                           std::to_string(::getpid()) + "/exe " + elf)
                              .c_str()),
              0);
    fd = ::open(elf.c_str(), O_RDONLY);
    const long long length = static_cast<long long>(get(elf)->size());
    ASSERT_TRUE(setup::findModule(fd, length, offset, size));
    EXPECT_EQ(get(elf)->substr(offset, size), "the module's bytes");
    // The limit falls one byte before the section's end, so a section that is only partly inside
    // must be refused as well.
    EXPECT_FALSE(setup::findModule(fd, offset + size - 1, offset, size)) << "past the limit";
    ::close(fd);
    fd = ::open(("/proc/" + std::to_string(::getpid()) + "/exe").c_str(), O_RDONLY);
    // The limit is far beyond the file's size, which leaves the missing section as the only reason
    // to refuse.
    EXPECT_FALSE(setup::findModule(fd, 1LL << 40, offset, size)) << "no section";
    ::close(fd);
}

} // namespace
