/*
 * Loads compiled-in pictures by number, so 51 reads ":/images/51.png", and builds the icons from
 * them.
 */
#include "ui/images.h"

#include <QString>

namespace ui {

QPixmap image(int id) {
    QPixmap p;
    p.load(QStringLiteral(":/images/%1.png").arg(id));
    return p;
}

QIcon programIcon() {
    QIcon icon;
    icon.addPixmap(image(img::iconSmall));
    icon.addPixmap(image(img::iconLarge));
    return icon;
}

QIcon smallIcon() {
    return QIcon(image(img::iconSmall));
}

} // namespace ui
