// Where the main window goes on its screen.
#pragma once

#include <QSize>

class QMainWindow;

namespace kestrel::ui {

// The window whole on its screen, title bar first, however small the screen: a
// window taller than the screen gets its height and a vertical scroll bar (and,
// when widen, the width that bar takes beside a client area of clientSize, where
// there is room). centre: in the middle of the screen, else where it is.
void FitToScreen(QMainWindow& window, QSize clientSize, bool centre, bool widen);

}  // namespace kestrel::ui
