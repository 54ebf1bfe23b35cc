// The copy dialog: turns of 2048 bytes, Cancel keeping what was copied, the
// message's own file refused however it is named, a failed write reported.
#include "uifixture.h"

#include "ui/copy_dlg.h"

#include <QTimer>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Every test copies one 5000-byte source file and compares the destination with the same bytes
// held in memory. A test either steps the copy with turn(), to look at it between blocks, or calls
// run() to take it to the end. The box recorder shows whether the dialog reported anything.
class copydlgtest : public uitest::uifixture {
protected:
    copydlgtest() {
        source = dirs.inProgram("icmmhr7a3.wav");
        // The length is chosen for an uneven end: 5000 is 2048 + 2048 + 904. The values run
        // through all 256 byte values, zero and line ends among them, so a copy in text form would
        // not match.
        for (int i = 0; i < 5000; ++i)
            bytes += static_cast<char>(i * 7 + 3);
        // The unnamed stream closes at the end of this statement, so the source is complete on
        // disk before a test opens it.
        std::ofstream(source, std::ios::binary) << bytes;
    }
    // The marker keeps a file that cannot be got apart from one that is there but empty.
    std::string contents(const std::string& path) const {
        return testsupport::programdirs::get(path).value_or("<none>");
    }
    std::string source;
    std::string bytes;
};

TEST_F(copydlgtest, TurnsOf2048Bytes) {
    std::string to = dirs.inProgram("copy.wav");
    // With 9000 old bytes against 5000 new ones, a destination that was not cut would keep 4000
    // x's at its end and fail the comparison.
    std::ofstream(to) << std::string(9000, 'x'); // an older, longer file is replaced
    ui::copy_dlg copy(source, to, boxes, nullptr);
    ASSERT_TRUE(copy.copying());
    EXPECT_EQ(copy.turn(), 2048u);
    EXPECT_EQ(copy.turn(), 2048u);
    EXPECT_TRUE(copy.copying());
    // The short turn finishes the copy by itself: 5000 - 4096 = 904, and the dialog is accepted
    // without a further turn that returns 0.
    EXPECT_EQ(copy.turn(), 904u);
    EXPECT_FALSE(copy.copying());
    EXPECT_EQ(copy.result(), QDialog::Accepted);
    EXPECT_EQ(contents(to), bytes);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(copydlgtest, RunCopiesToTheEndInIdleTurns) {
    std::string to = dirs.inProgram("copy.wav");
    ui::copy_dlg copy(source, to, boxes, nullptr);
    EXPECT_EQ(copy.run(), QDialog::Accepted);
    EXPECT_EQ(contents(to), bytes);
}

TEST_F(copydlgtest, CancelKeepsWhatWasCopied) {
    std::string to = dirs.inProgram("copy.wav");
    ui::copy_dlg copy(source, to, boxes, nullptr);
    EXPECT_EQ(copy.turn(), 2048u);
    copy.reject(); // Cancel
    EXPECT_EQ(copy.result(), QDialog::Rejected);
    // The dialog object still exists here, so reject() itself has to leave the first block
    // readable on disk.
    EXPECT_EQ(contents(to), bytes.substr(0, 2048));
}

TEST_F(copydlgtest, TheSameFileIsRefusedAndKeptWhole) {
    fs::create_symlink(source, dirs.inProgram("link.wav"));
    // Comparing path strings would catch only the first of these. The others reach the same file
    // through ".", through ".." and through a symbolic link.
    const std::string sameFile[] = {
        source,
        dirs.program() + "/./icmmhr7a3.wav",
        dirs.program() + "/../" + fs::path(dirs.program()).filename().string() + "/icmmhr7a3.wav",
        dirs.inProgram("link.wav"),
    };
    for (const std::string& to : sameFile) {
        SCOPED_TRACE(to);
        boxes.boxes.clear();
        ui::copy_dlg copy(source, to, boxes, nullptr);
        // The refusal comes before any turn: opening the destination for writing would already
        // have emptied the source.
        EXPECT_FALSE(copy.copying());
        EXPECT_EQ(copy.run(), QDialog::Rejected);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Copy File");
        EXPECT_NE(boxes.boxes[0].text.find("is the file being copied"), std::string::npos);
        EXPECT_EQ(contents(source), bytes);
    }
}

TEST_F(copydlgtest, FailuresAreReportedNeverDone) {
    struct failing {
        const char* what;
        std::string from, to;
        const char* says;
    };
    // The first case opens well and fails on writing, since /dev/full answers each write with "no
    // space left". The other two fail while the files are being opened.
    const failing cases[] = {
        {"a full disk", source, "/dev/full", "Cannot write /dev/full"},
        {"no source", dirs.inProgram("gone.wav"), dirs.inProgram("x.wav"), "Cannot open"},
        {"no folder", source, dirs.inProgram("nofolder/x.wav"), "Cannot create"},
    };
    for (const failing& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        ui::copy_dlg copy(c.from, c.to, boxes, nullptr);
        EXPECT_EQ(copy.run(), QDialog::Rejected);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find(c.says), std::string::npos) << boxes.boxes[0].text;
    }
}

} // namespace
