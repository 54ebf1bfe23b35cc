// answer_page: the settings sheet's "&Answering" page (dialog resource 11):
// the ring rule (toll saver or a fixed number of rings), the automatic
// mode's weekly schedule and the longest message recording.
//
// Reads [settings] when first shown; writes only on Apply (the sheet's OK).
// GUI thread only.
#pragma once

#include "ui/propertypage.h"

#include <array>

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace ui {

namespace answerctl {
inline constexpr int tollSaver = 161;
inline constexpr int fixedRings = 162;
inline constexpr int rings = 132;
inline constexpr int weekdaysBefore = 142;
inline constexpr int weekdaysAfter = 143;
inline constexpr int saturdayBefore = 134;
inline constexpr int saturdayAfter = 152;
inline constexpr int sundayBefore = 153;
inline constexpr int sundayAfter = 154;
inline constexpr int maxRecord = 205;
} // namespace answerctl

// The recording limits of combo box 205, positions 0 to 6, in seconds.
inline constexpr std::array<int, 7> maxRecordSeconds{20, 30, 45, 60, 90, 120, 240};
// The position shown for a stored [settings] maxrec.
int maxRecordPosition(int seconds);

class answer_page : public propertypage {
public:
    explicit answer_page(QWidget* parent = nullptr);

    void SetupWindow() override;
    bool Apply() override;
    // 161 or 162 clicked: 132 is enabled exactly when 162 is checked.
    void clickRings();

    QRadioButton* tollSaverButton;
    QRadioButton* fixedButton;
    QLineEdit* ringsEdit;
    std::array<QLineEdit*, 6> schedule; // weekdays, saturday, sunday; before, after each
    QComboBox* maxRecord;
};

} // namespace ui
