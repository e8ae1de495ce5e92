// Fitting the main window to its screen.
#include "windowplacement.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace kestrel::ui {

namespace {
// What a title bar and frame take when the window manager has not said yet.
constexpr int kTitleBarAllowance = 40;
}  // namespace

// Does nothing for a maximized or full-screen window, or one with no screen.
void FitToScreen(QMainWindow& window, QSize clientSize, bool centre, bool widen) {
    const QScreen* s = window.screen();
    if (!s || window.isMaximized() || window.isFullScreen()) return;
    const QRect room = s->availableGeometry();
    // The frame is the outer size less the client size. Before the window manager has decorated
    // the window it can be zero, and kTitleBarAllowance stands in for its height.
    QSize frame = window.frameGeometry().size() - window.size();
    if (frame.height() <= 0) frame = QSize(0, kTitleBarAllowance);
    const QSize most = room.size() - frame;
    QSize fitted = window.size().boundedTo(most);
    const int bar = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The window scrolls down when its fitted height is less than the client height plus the menu
    // bar.
    const bool scrollsDown = fitted.height() < clientSize.height() + window.menuBar()->sizeHint().height();
    // Only then is the width grown by one scroll bar, capped at the room. For example, a client
    // 800 wide with a 16-pixel bar gets 816.
    if (widen && scrollsDown && fitted.width() < clientSize.width() + bar)
        fitted.setWidth(std::min(most.width(), clientSize.width() + bar));
    if (fitted != window.size()) window.resize(fitted);
    const QSize outer = fitted + frame;
    QPoint corner = centre ? room.center() - QPoint(outer.width(), outer.height()) / 2 : window.pos();
    // The upper bound is never below room.left(), as std::clamp needs. A window wider than the
    // room gets its left edge at the room's left, so the title bar stays reachable.
    corner.setX(std::clamp(corner.x(), room.left(), std::max(room.left(), room.left() + room.width() - outer.width())));
    corner.setY(std::clamp(corner.y(), room.top(), std::max(room.top(), room.top() + room.height() - outer.height())));
    if (corner != window.pos()) window.move(corner);
}

}  // namespace kestrel::ui
