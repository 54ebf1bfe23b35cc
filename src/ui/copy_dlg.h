// copy_dlg: copies one file while a small "please wait" box shows, in turns
// of 2048 bytes run from the event loop's idle processing, so the window and
// the lines go on meanwhile. Cancel ends the copy; the destination keeps what
// was copied so far.
//
// The destination is created (or emptied when it exists) with the usual
// permissions. The copy is refused, with a message and nothing written, when
// the destination is the source file itself (the same device and inode,
// whatever the spelling of the path or a link on the way): emptying it would
// lose the audio. A source that cannot be opened, a destination that cannot
// be created and a failed read or write each end the copy with a message, and
// the result is Rejected; Accepted means everything was written.
//
// Usage:
//     copy_dlg copy(source, destination, boxes, parent);
//     if (copy.run() == QDialog::Accepted) ...
//
// GUI thread only.
#pragma once

#include <QDialog>

#include <array>
#include <cstddef>
#include <string>

namespace ui {

class prompter;

class copy_dlg : public QDialog {
public:
    static constexpr std::size_t bufferSize = 2048;

    // Opens the source and the destination (see above).
    copy_dlg(std::string source, std::string destination, prompter& boxes, QWidget* parent);
    ~copy_dlg() override;

    // Shows the problem found at construction, if any (Rejected), else runs
    // the copy modally to its end or to Cancel.
    int run();

    // One turn: reads up to 2048 bytes and writes them. Returns the bytes
    // copied; a short turn (or an error, reported) ends the copy and closes
    // the dialog.
    std::size_t turn();

    // True while there is more to copy.
    bool copying() const { return copyingFlag; }

private:
    void idle();
    void fail(const std::string& why);
    void closeFiles();

    std::string source;
    std::string destination;
    prompter& boxes;
    int in = -1;
    int out = -1;
    std::string problem; // why the copy cannot start; empty when it can
    bool copyingFlag = false;
    std::array<unsigned char, bufferSize> buffer{};
};

} // namespace ui
