// wheelguard: a drop-down list that the mouse wheel changes only once it
// has the keyboard focus. Over an unfocused box the wheel goes on to the
// widgets below it (a page scrolls), so moving the pointer across a dialog
// with the wheel never changes a setting the owner did not reach for.
// A click or Tab gives the box its focus (and then the wheel).
//
// GUI thread only.
#pragma once

class QComboBox;

namespace ui {

// Guards `box` for its lifetime (the guard is its child).
void guardWheel(QComboBox* box);

} // namespace ui
