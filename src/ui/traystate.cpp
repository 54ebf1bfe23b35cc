#include "ui/traystate.h"

#include "config/settings.h"
#include "ui/frame.h"
#include "ui/images.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

QString modeWords(int mode) {
    switch (mode) {
    case config::modeOff:
        return QStringLiteral("Off");
    case config::modeAuto:
        return QStringLiteral("Automatic");
    default:
        return QStringLiteral("On");
    }
}

traylook trayLook(const traystate& s) {
    traylook look;
    switch (s.mode) {
    case config::modeOff:
        look.modeImage = img::modeOff;
        break;
    case config::modeAuto:
        look.modeImage = img::modeAuto;
        break;
    default:
        look.modeImage = img::modeOn;
        break;
    }
    // The flag outlives the run; the count is only of this run's messages.
    look.newOverlay = s.messages > 0 && (s.unplayed || s.newMessages > 0);
    look.troubleOverlay = !s.troubles.empty();
    look.callOverlay = !s.calls.empty();

    QStringList tip;
    tip << QString::fromUtf8(frameTitle);
    tip << QStringLiteral("Answer: ") + modeWords(s.mode);
    QString messages = s.messages == 0   ? QStringLiteral("Messages: none")
                       : s.messages == 1 ? QStringLiteral("Messages: 1")
                                         : QStringLiteral("Messages: %1").arg(s.messages);
    if (look.newOverlay)
        messages += s.newMessages > 0 ? QStringLiteral(", %1 new").arg(s.newMessages)
                                      : QStringLiteral(", new ones waiting");
    tip << messages;
    for (const attendant::callinprogress& c : s.calls) {
        QString who = QString::fromStdString(c.caller);
        if (c.taken)
            tip << QStringLiteral("Talking with %1 on line %2").arg(who).arg(c.line);
        else
            tip << QStringLiteral("Recording a message from %1 on line %2%3")
                       .arg(who)
                       .arg(c.line)
                       .arg(c.heard ? QStringLiteral(", listened to") : QString());
    }
    if (s.lines.empty())
        tip << QStringLiteral("No line is set up");
    for (const std::string& l : s.lines)
        tip << QString::fromStdString(l);
    look.tip = tip.join(u'\n');
    return look;
}

namespace {

QPixmap paintLook(const traylook& look, int side) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPixmap base = image(look.modeImage);
    if (!base.isNull())
        p.drawPixmap(QRect(0, 0, side, side), base);
    const int badge = side / 2;
    if (look.newOverlay) {
        // A blue dot, top right: messages wait (apart from the green of "On").
        QRectF r(side - badge, 0, badge, badge);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(0x1e, 0x64, 0xd8));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (look.troubleOverlay) {
        // A red triangle with a white bar, bottom left: a line is in trouble.
        QPainterPath tri;
        tri.moveTo(badge / 2.0, side - badge);
        tri.lineTo(badge, side);
        tri.lineTo(0, side);
        tri.closeSubpath();
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        p.drawPath(tri);
        p.setPen(QPen(Qt::white, qMax(1, side / 11)));
        p.drawLine(QPointF(badge / 2.0, side - badge * 0.65),
                   QPointF(badge / 2.0, side - badge * 0.3));
    }
    if (look.callOverlay) {
        // A red recording dot ringed in white, bottom right: a call is on.
        QRectF r(side - badge, side - badge, badge, badge);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(0xe0, 0x10, 0x10));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    return pm;
}

} // namespace

QIcon trayIcon(const traylook& look) {
    QIcon icon;
    icon.addPixmap(paintLook(look, 16));
    icon.addPixmap(paintLook(look, 22));
    icon.addPixmap(paintLook(look, 32));
    return icon;
}

} // namespace ui
