// Info dialog and wait window.
#include "dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QWindow>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "toolkit.h"

namespace kestrel::ui {

namespace {

// A small picture of the spacecraft over the Earth's limb, drawn rather than shipped.
QPixmap MissionPicture(int w, int h) {
    // Every pixel of the pixmap is covered by the sky gradient drawn below, so the unfilled pixmap
    // never shows through.
    QPixmap pixmap(w, h);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(8, 12, 40));
    sky.setColorAt(1, QColor(25, 45, 95));
    p.fillRect(pixmap.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 120, 200));
    // The Earth is an ellipse centred far below the picture, so only its upper edge shows. For h =
    // 253 its centre lies at y 531.3 and its top at 531.3 − 341.55 = 189.75, which leaves the
    // lower quarter blue.
    p.drawEllipse(QPointF(w * 0.5, h * 2.1), w * 1.2, h * 1.35);
    p.setBrush(QColor(255, 255, 255, 180));
    // The star positions come from the index alone, so the same pattern is drawn every time, and
    // the modulo by h / 2 keeps every star in the upper half. For i = 5, w = 300 and h = 253, the
    // star sits at x = 365 % 300 = 65 and y = 185 % 126 = 59.
    for (int i = 0; i < 40; ++i) p.drawEllipse(QPointF((i * 73) % w, (i * 37) % (h / 2)), 0.9, 0.9);
    // The cube with its two solar wings and antenna.
    p.translate(w * 0.55, h * 0.38);
    // The rotation comes after the translation, so the craft turns about its own centre at (0.55w,
    // 0.38h) rather than about the pixmap's corner.
    p.rotate(-12);
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(-14, -14, 28, 28));
    p.setBrush(QColor(30, 60, 140));
    // Each wing is 52 wide and starts 4 units from the cube's side at ±14, leaving a small gap
    // between wing and cube.
    p.drawRect(QRectF(-70, -9, 52, 18));
    p.drawRect(QRectF(18, -9, 52, 18));
    p.setPen(QPen(QColor(220, 220, 220), 1.5));
    p.drawLine(QPointF(0, 14), QPointF(0, 40));
    // The transform is cleared so the name is placed in the picture's own, unrotated coordinates.
    p.resetTransform();
    p.setPen(QColor(230, 230, 240));
    p.setFont(WindowFont(16, true));
    p.drawText(QRect(0, h - 40, w, 30), Qt::AlignCenter, QStringLiteral("KESTREL"));
    return pixmap;
}

// Position and size go through Px, like the dialog's fixed size, so every label keeps its place
// relative to the dialog.
QLabel* Text(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(Px(x), Px(y), Px(w), Px(h));
    return label;
}

}  // namespace

InfoDialog::InfoDialog(const QString& configPath, const QString& searchOrder, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Info"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Below the disclaimer, a band says which conf.ini is in use and where it is looked for.
    setFixedSize(Px(8655), Px(5460 + 1260 + 480));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    QLabel* title = Text(this, QString::fromLatin1(kProgramTitle), 120, 120, 3900, 420);
    title->setFont(WindowFont(18));
    Text(this, QStringLiteral("Written for Kestrel's listeners by"), 120, 600, 3900, 255);
    QLabel* call = Text(this, QString::fromLatin1(kOperatorCallSign), 120, 840, 3900, 255);
    call->setFont(WindowFont(11, true));
    QLabel* version = Text(this, QString::fromLatin1(kVersionLine), 120, 1080, 3375, 615);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFrameShape(QFrame::Box);
    version->setAlignment(Qt::AlignCenter);
    Text(this, QStringLiteral("Homepage:"), 120, 1920, 960, 255);
    Text(this, QStringLiteral("e-mail:"), 120, 2160, 960, 255);
    // The two links differ only in their row and text. They are made to look like links by a style
    // sheet alone.
    for (const auto& [y, text] : {std::pair{1920, "https://example.org/kestrel"}, std::pair{2160, "n0call@example.org"}}) {
        QLabel* link = Text(this, QString::fromLatin1(text), 1080, y, 2900, 255);
        link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    }
    QLabel* mission = Text(this,
                           QStringLiteral("Kestrel is a nanosatellite that tests attitude estimation and power "
                                          "control in low Earth orbit. Its housekeeping telemetry is open to "
                                          "every ground station that listens."),
                           120, 2640, 3855, 1335);
    mission->setWordWrap(true);
    mission->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QLabel* picture = Text(this, QString(), 4080, 240, 4500, 3795);
    // The 300 × 253 picture has the label's shape at one fifteenth of its size in units, since
    // 4500 / 300 = 3795 / 253 = 15.
    picture->setPixmap(MissionPicture(300, 253));
    picture->setAlignment(Qt::AlignCenter);
    QLabel* warranty = Text(this,
                            QStringLiteral("This program is free software under the GNU General Public License, "
                                           "version 3. It comes WITHOUT ANY WARRANTY; without even the implied "
                                           "warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. "
                                           "Decoded values are for information only."),
                            120, 4080, 8415, 1215);
    warranty->setWordWrap(true);
    warranty->setFont(WindowFont(10));
    warranty->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
    // Which conf.ini the settings came from (or go to), for a station with several.
    QLabel* settings = Text(this, QString(), 120, 5340, 8415, 255);
    settings->setObjectName(QStringLiteral("settingsFile"));
    // The label's width is known once its geometry is set, so the path can be elided to fit.
    // Eliding in the middle keeps the start and the file name, and the tooltip holds the whole
    // path.
    settings->setText(settings->fontMetrics().elidedText(QStringLiteral("Settings: ") + configPath, Qt::ElideMiddle,
                                                         settings->width()));
    settings->setToolTip(configPath);
    QLabel* order = Text(this, searchOrder, 120, 5595, 8415, 1005);
    order->setObjectName(QStringLiteral("searchOrder"));
    order->setWordWrap(true);
    order->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    order->setFont(WindowFont(10));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setGeometry(Px(7215), Px(6720), Px(1320), Px(375));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

WaitWindow::WaitWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("wait"));
    setFixedSize(Px(5295), Px(2385));
    bar_ = new QProgressBar(this);
    // The bar is placed in plain pixels from the size fixed just above: 30 px in from each side,
    // 42 px above the bottom and 16 px high.
    bar_->setGeometry(30, height() - 42, width() - 60, 16);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    // The window is centred on its parent's top-level window, or on the screen's free area when
    // there is no parent.
    const QWidget* anchor = parent ? parent->window() : nullptr;
    const QRect area = anchor ? anchor->geometry() : screen()->availableGeometry();
    move(area.center() - rect().center());
}

void WaitWindow::ShowPainted() {
    show();
    // A window manager maps the window a little later: until it is exposed, nothing
    // painted reaches the screen. Input waits meanwhile.
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the window is exposed, when it has no native window, or after 1000 ms.
    // Each pass handles events for up to 20 ms, without user input.
    while (windowHandle() != nullptr && !windowHandle()->isExposed() && clock.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // One more pass handles what the exposure posted; repaint() then paints at once rather than
    // later.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint();
}

void WaitWindow::SetProgress(uint64_t done, uint64_t total) {
    // A total of zero leaves the bar unchanged, so no division by zero happens.
    if (total == 0) return;
    // For example, done = 1 and total = 3 give 100 / 3 = 33.
    const int percent = static_cast<int>(done * 100 / total);
    // The bar is repainted only when the percentage changes, so frequent calls cost little.
    // Because lastPercent_ starts at −1, the first call also sets 0.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    bar_->setValue(percent);
    bar_->repaint();  // painted now: the decoder lets no events in while it runs
}

void WaitWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(250, 250, 250));
    p.setPen(QColor(160, 160, 160));
    // The rectangle is shrunk by one pixel so the right and bottom lines of the frame fall inside
    // the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(40, 40, 40));
    p.setFont(WindowFont(16, true));
    p.drawText(QRect(0, 30, width(), 40), Qt::AlignCenter, QStringLiteral("Decoding, please wait"));
    p.setFont(WindowFont(11));
    p.setPen(QColor(90, 90, 90));
    p.drawText(QRect(0, 70, width(), 30), Qt::AlignCenter, QStringLiteral("the window answers again when the file is read"));
}

}  // namespace kestrel::ui
