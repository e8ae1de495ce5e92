// Small window-toolkit pieces the window relies on: the twips-to-pixels scale,
// text conversion, the window's look and its fonts.
#pragma once

#include <QColor>
#include <QString>

#include <string_view>

#include "sortedtext.h"

class QApplication;
class QFont;
class QWidget;

namespace kestrel::ui {

// Window places are written in twips; 15 twips make one pixel at 96 dpi.
constexpr int Px(int twips) { return twips / 15; }
// Places a widget at a place written in twips.
void Place(QWidget* widget, int x, int y, int width, int height);

// UTF-8 text as a QString.
inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The face of the window, its frames and pages: the screenshot's transparent colour.
inline const QColor kFace{240, 240, 240};

// Fusion with RGB 240, 240, 240 for windows, frames and pages, so the screenshot's
// transparent colour matches the background everywhere, and the window's fonts.
void SetUpApplicationLook(QApplication& app);
QFont WindowFont(int pixelSize = 11, bool bold = false);
QFont FixedPitchFont();

}  // namespace kestrel::ui
