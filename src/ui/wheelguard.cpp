#include "ui/wheelguard.h"

#include <QComboBox>
#include <QEvent>

namespace ui {

namespace {

class wheelguard final : public QObject {
public:
    explicit wheelguard(QComboBox* box) : QObject(box) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* box = static_cast<QComboBox*>(watched);
        if (box->hasFocus())
            return false;
        // Ignored and filtered: the box keeps its choice and the event
        // travels on to the parent widgets.
        event->ignore();
        return true;
    }
};

} // namespace

void guardWheel(QComboBox* box) {
    // The wheel must not give it the focus either (WheelFocus would).
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(new wheelguard(box));
}

} // namespace ui
