// traystate: what the tray icon shows of the attendant, as a table from its
// state (answer mode, messages, lines, calls in progress) to a look: the
// picture of the mode, an overlay for unplayed messages, one for a line in
// trouble and one for a call being recorded or taken, and the tool tip's
// text. Pure, so that tests check every row; trayIcon paints a
// look.
//
// GUI thread only (trayIcon paints pixmaps).
#pragma once

#include "attendant/callsinprogress.h"

#include <QIcon>
#include <QString>

#include <string>
#include <vector>

namespace ui {

struct traystate {
    int mode = 0;                      // config::modeOff / modeAuto / modeOn
    int messages = 0;                  // messages in the store
    int newMessages = 0;               // filed since they were last listened to, this run
    bool unplayed = false;             // the store's unplayed flag ([settings] "unplayed")
    std::vector<std::string> lines;    // each configured line's state, in line order
    std::vector<std::string> troubles; // the lines that cannot take calls (a subset)
    std::vector<attendant::callinprogress> calls{}; // being recorded or taken, in line order
};

struct traylook {
    int modeImage = 0;           // picture of the answer mode (ui/images.h)
    bool newOverlay = false;     // unplayed messages wait
    bool troubleOverlay = false; // a line cannot take calls
    QString tip;                 // the tool tip, lines separated by "\n"
    bool callOverlay = false;    // a message is being recorded, or a call was taken
    bool operator==(const traylook&) const = default;
};

// The answer mode in words: "Off", "Automatic", "On".
QString modeWords(int mode);

// The look of `s`. The tip reads, for example:
//     Kepora Telephone Answering
//     Answer: Automatic
//     Messages: 3, 1 new
//     Recording a message from Ann Smith <201> on line 1, listened to
//     Talking with 5551234 on line 2
//     Line 0 (201@pbx.example.org): registration refused: wrong user name or password (401)
traylook trayLook(const traystate& s);

// The tray icon of `look` (22 x 22 and 16 x 16 pixels).
QIcon trayIcon(const traylook& look);

} // namespace ui
