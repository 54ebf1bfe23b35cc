// The program's pictures, by resource number: the icons 50 (large) and 51
// (small), the button images 60-84, 244, 246 and the start-up picture 241.
// They are drawn as SVG in assets/images and rendered to PNG (with alpha) at
// build time, then compiled into the program as Qt resources
// (":/images/<number>.png"). A number without a picture gives a null pixmap.
//
// GUI thread only.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

// Resource numbers.
namespace img {
inline constexpr int iconLarge = 50;
inline constexpr int iconSmall = 51;
inline constexpr int help = 60;
inline constexpr int modeOn = 61;
inline constexpr int close = 64;
inline constexpr int play = 65;
inline constexpr int playDisabled = 73;
inline constexpr int erase = 67;
inline constexpr int eraseDisabled = 84;
inline constexpr int modeOff = 76;
inline constexpr int modeAuto = 83;
inline constexpr int logo = 241;
inline constexpr int settings = 244;
inline constexpr int greetings = 246;
} // namespace img

QPixmap image(int id);

// The program icon: picture 50 for large sizes, 51 for small ones.
QIcon programIcon();

// The small icon at 16 x 16 pixels (the tray icon).
QIcon smallIcon();

} // namespace ui
