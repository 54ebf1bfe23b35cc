// The help window: the manual "orukepora.hlp" (HTML) from the program
// directory in a browser window of our own, opened at the contents or at
// one of the help contexts (anchors "contents", "ctx102", "ctx103",
// "ctx104"). Desktop URL openers drop the anchor of a file URL, hence a
// window of our own. A missing manual says where it was looked for.
//
// GUI thread only.
#pragma once

#include <QWidget>

#include <string>

class QTextBrowser;

namespace ui {

inline constexpr const char* helpFileName = "orukepora.hlp";

// The anchor of a help context: 0 the contents, n "ctx" + n.
QString helpAnchor(int context);

class helpwindow : public QWidget {
public:
    // `manual` is the manual's full path.
    explicit helpwindow(std::string manual, QWidget* parent = nullptr);

    // Shows the window at `context` (0: the contents page) and raises it.
    void showContext(int context);

    QTextBrowser& browser() { return *view; }

private:
    std::string manual;
    QTextBrowser* view = nullptr;
};

} // namespace ui
