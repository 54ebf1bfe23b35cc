// The window start's reference: the least a Qt Widgets program does to show
// a window (an application object, one widget of the attendant's window's
// size, shown, the event loop). run_window.py starts it beside the attendant.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("minimal"));
    w.resize(308, 294);
    w.show();
    return QApplication::exec();
}
