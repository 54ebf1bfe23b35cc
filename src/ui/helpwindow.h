// The help window: the manual "orukepora.hlp" (HTML) from the program
// directory in a browser window of our own, opened at the contents or at
// one of the help contexts (anchors "contents", "ctx102", "ctx103",
// "ctx104"). Desktop URL openers drop the anchor of a file URL, hence a
// window of our own. A missing manual says where it was looked for.
//
// Asked for while a modal dialog is up, the window becomes that dialog's
// child window, which the dialog does not block, and is placed beside it
// (on the side with room); it is free again once the dialog closes.
//
// GUI thread only.
#pragma once

#include <QPointer>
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachToModal();
    void placeBeside(const QWidget& dialog);

    std::string manual;
    QPointer<QWidget> owner; // the modal dialog it is a child of, while there is one
    QTextBrowser* view = nullptr;
};

} // namespace ui
