#include "ui/answer_page.h"

#include "config/configkeys.h"
#include "platform/base/fixedtext.h"
#include "ui/dlgbuild.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

namespace ui {

namespace {

constexpr std::size_t shortBuffer = 19; // 18 characters

// The schedule boxes in the order of answer_page::schedule, with their keys.
struct schedulebox {
    int id;
    const config::configkey& key;
};
// An entry's index is row * 2 + column, which the constructor's loop relies on. Moving an entry
// would put its box beside another day's label.
const std::array<schedulebox, 6> scheduleBoxes{{
    {answerctl::weekdaysBefore, config::keys::weekdaysstart},
    {answerctl::weekdaysAfter, config::keys::weekdaysend},
    {answerctl::saturdayBefore, config::keys::saturdaystart},
    {answerctl::saturdayAfter, config::keys::saturdayend},
    {answerctl::sundayBefore, config::keys::sundaystart},
    {answerctl::sundayAfter, config::keys::sundayend},
}};

std::string boxText(const QLineEdit* e) {
    return platform::cutToBuffer(e->text().toStdString(), shortBuffer);
}

} // namespace

// Turns any stored number into a valid list position, so a value that is not in the list still
// selects something. Bounds are inclusive: 25 gives 0 and 26 gives 1. For example, 75 fails the
// test for 70, passes the one for 100 and gives 4, shown as 90 seconds; Apply would then store 90.
// Zero and negative numbers give 0, anything above 180 gives 6.
int maxRecordPosition(int m) {
    if (m <= 25)
        return 0;
    if (m <= 40)
        return 1;
    if (m <= 50)
        return 2;
    if (m <= 70)
        return 3;
    if (m <= 100)
        return 4;
    if (m <= 180)
        return 5;
    return 6;
}

answer_page::answer_page(QWidget* parent) : propertypage("&Answering", parent) {
    setObjectName(QStringLiteral("answer_page"));
    group("Number of Rings to Answer", 4, 4, 192, 44);
    tollSaverButton = radio(answerctl::tollSaver, "Use &Toll Saver", 8, 15, 150, 10);
    fixedButton = radio(answerctl::fixedRings, "Answer in &Fixed Number of Rings", 8, 28, 150, 10);
    ringsEdit = edit(answerctl::rings, 164, 28, 24, 12);
    ringsEdit->setAccessibleName(QStringLiteral("Number of rings"));

    QGroupBox* scheduleGroup = group("Automatic Mode &Schedule", 4, 52, 192, 68);
    label("Before", 72, 62, 40, 8);
    label("After", 140, 62, 40, 8);
    const char* rows[] = {"Weekdays", "Saturday", "Sunday"};
    const int rowY[] = {72, 88, 104};
    for (int r = 0; r < 3; ++r) {
        label(rows[r], 10, rowY[r] + 2, 58, 8);
        for (int c = 0; c < 2; ++c) {
            const schedulebox& b = scheduleBoxes[static_cast<std::size_t>(r * 2 + c)];
            QLineEdit* e = edit(b.id, c == 0 ? 72 : 140, rowY[r], 40, 12);
            e->setAccessibleName(QString::fromUtf8(rows[r]) +
                                 (c == 0 ? QStringLiteral(" before") : QStringLiteral(" after")));
            schedule[static_cast<std::size_t>(r * 2 + c)] = e;
        }
    }

    groupLeadsTo(scheduleGroup, schedule[0]);
    QGroupBox* recordGroup = group("Maximum &Record Time", 4, 125, 192, 30);
    maxRecord = combo(answerctl::maxRecord, 8, 136, 182, 80);
    groupLeadsTo(recordGroup, maxRecord);
    maxRecord->setAccessibleName(QStringLiteral("Maximum Record Time"));

    // toggled, not clicked: an assistive tool's toggle action checks the
    // button without a click.
    connect(tollSaverButton, &QRadioButton::toggled, this, [this] { clickRings(); });
    connect(fixedButton, &QRadioButton::toggled, this, [this] { clickRings(); });
}

void answer_page::SetupWindow() {
    for (std::size_t i = 0; i < schedule.size(); ++i)
        schedule[i]->setText(QString::fromStdString(config::readText(scheduleBoxes[i].key)));
    bool toll = config::readSwitch(config::keys::tollsaver);
    tollSaverButton->setChecked(toll);
    fixedButton->setChecked(!toll);
    // Set directly because toggled fires only when a button's state changes, so clickRings may not
    // run here.
    ringsEdit->setEnabled(!toll);
    ringsEdit->setText(QString::number(config::readNumber(config::keys::rings)));
    // Without this a second call would list every limit twice.
    maxRecord->clear();
    for (int s : maxRecordSeconds)
        maxRecord->addItem(QString::number(s) + QStringLiteral(" seconds"));
    maxRecord->setCurrentIndex(maxRecordPosition(config::readNumber(config::keys::maxrec)));
}

void answer_page::clickRings() {
    ringsEdit->setEnabled(fixedButton->isChecked());
}

bool answer_page::Apply() {
    bool ok = true;
    // The write stands left of "&& ok", so an earlier failure never skips it: all settings are
    // attempted and one failure makes the result false.
    for (std::size_t i = 0; i < schedule.size(); ++i)
        ok = config::writeText(scheduleBoxes[i].key, boxText(schedule[i])) && ok;
    ok = config::writeSwitch(config::keys::tollsaver, tollSaverButton->isChecked()) && ok;
    // Stored even while toll saver is chosen and the box is disabled, so the number is kept for
    // later.
    ok = config::writeNumber(config::keys::rings, config::numberOfText(boxText(ringsEdit))) && ok;
    int pos = maxRecord->currentIndex();
    // The position is -1 when nothing is selected; the stored limit then stays as it is.
    if (pos >= 0 && pos < static_cast<int>(maxRecordSeconds.size()))
        ok = config::writeNumber(config::keys::maxrec,
                                 maxRecordSeconds[static_cast<std::size_t>(pos)]) &&
             ok;
    return ok;
}

} // namespace ui
