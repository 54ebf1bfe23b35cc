// The copy dialog: copying a file onto itself is refused (it would empty the
// message's audio first), and a failed read, write or close is reported and
// never ends as a finished copy.
#include "ui/copy_dlg.h"

#include "ui/dialogunits.h"
#include "ui/prompter.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

constexpr const char* caption = "Copy File";

std::string reason(int err) {
    return std::strerror(err);
}

// Reads up to `n` bytes, going on after interruptions and short reads; -1
// on an error.
ssize_t readFull(int fd, unsigned char* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        // A signal interrupted the call before anything was read; the same read is tried again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // Zero means end of file. A count below n therefore tells turn() that the source is
        // finished.
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// write may take only part of the bytes, so the loop advances past what was taken until nothing is
// left.
bool writeFull(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too; repeating a write that makes no progress could loop
        // forever.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

// A failure here is kept in problem for run() to show. Each early return leaves copyingFlag false,
// so turn() does nothing, and a file already opened is closed by run() or the destructor.
copy_dlg::copy_dlg(std::string sourcePath, std::string destinationPath, prompter& messageBoxes,
                   QWidget* parent)
    : QDialog(parent), source(std::move(sourcePath)), destination(std::move(destinationPath)),
      boxes(messageBoxes) {
    setWindowTitle(QString::fromUtf8(caption));
    setFont(dialogFont(8));
    const dialogunits du(font());
    setFixedSize(du.size(147, 28));
    auto* text = new QLabel(QStringLiteral("Copying file\nPlease wait..."), this);
    text->setGeometry(du.rect(4, 4, 90, 20));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(du.rect(96, 7, 46, 14));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        problem = "Cannot open " + source + ": " + reason(errno);
        return;
    }
    struct stat from {};
    // Checks the opened file itself, not the path again. Directories, pipes and devices are
    // refused.
    if (::fstat(in, &from) != 0 || !S_ISREG(from.st_mode)) {
        problem = source + " is not a file that can be copied";
        return;
    }
    // Opened without emptying it first: only once it is known not to be the
    // source may its old contents go.
    out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        problem = "Cannot create " + destination + ": " + reason(errno);
        return;
    }
    struct stat to {};
    if (::fstat(out, &to) != 0) {
        problem = "Cannot create " + destination + ": " + reason(errno);
        return;
    }
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        problem = destination + " is the file being copied. Choose another name.";
        return;
    }
    // Only a regular file has old contents to drop; ftruncate would fail on something like a pipe.
    if (S_ISREG(to.st_mode) && ::ftruncate(out, 0) != 0) {
        problem = "Cannot write " + destination + ": " + reason(errno);
        return;
    }
    copyingFlag = true;
}

copy_dlg::~copy_dlg() {
    closeFiles();
}

// Resetting each descriptor to -1 lets run(), turn(), fail() and the destructor all call this.
// Closing a number twice could close a file opened elsewhere in between.
void copy_dlg::closeFiles() {
    if (in >= 0)
        ::close(in);
    in = -1;
    if (out >= 0)
        ::close(out);
    out = -1;
}

int copy_dlg::run() {
    if (!problem.empty()) {
        closeFiles();
        boxes.warning(parentWidget(), QString::fromUtf8(caption), QString::fromStdString(problem));
        return Rejected;
    }
    // Queued before the modal loop starts, so the first turn runs from inside that loop.
    QTimer::singleShot(0, this, [this] { idle(); });
    return boxes.runModal(*this);
}

void copy_dlg::idle() {
    if (!copyingFlag)
        return;
    turn();
    // The next turn is queued instead of looped, which lets painting and the Cancel button be
    // handled in between. The flag is read again because turn() may have ended the copy.
    if (copyingFlag)
        QTimer::singleShot(0, this, [this] { idle(); });
}

// A file of 5000 bytes takes turns of 2048, 2048 and 904, and the short one ends the copy. A file
// of 4096 bytes needs a third turn that reads 0, since a full buffer does not show that the end
// was reached.
std::size_t copy_dlg::turn() {
    if (!copyingFlag)
        return 0;
    ssize_t n = readFull(in, buffer.data(), buffer.size());
    if (n < 0) {
        fail("Cannot read " + source + ": " + reason(errno));
        return 0;
    }
    auto got = static_cast<std::size_t>(n);
    if (!writeFull(out, buffer.data(), got)) {
        fail("Cannot write " + destination + ": " + reason(errno));
        return 0;
    }
    if (got == buffer.size())
        return got;
    copyingFlag = false;
    // Some file systems report a failed write only at close, so its result decides whether the
    // copy succeeded. errno is saved at once because later calls may change it, and out is cleared
    // even on failure so that closeFiles does not close it again.
    int written = ::close(out);
    int err = errno;
    out = -1;
    if (written != 0) {
        fail("Cannot write " + destination + ": " + reason(err));
        return got;
    }
    closeFiles();
    done(Accepted);
    return got;
}

// Stops the copy and closes both files before showing the message. What was already written stays
// in the destination.
void copy_dlg::fail(const std::string& why) {
    copyingFlag = false;
    closeFiles();
    boxes.warning(parentWidget(), QString::fromUtf8(caption), QString::fromStdString(why));
    done(Rejected);
}

} // namespace ui
