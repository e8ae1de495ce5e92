// Places, fonts and palette.
#include "toolkit.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace kestrel::ui {

// Each twips value goes through Px's integer division by 15, so a widget placed at x=100 lands at
// pixel 6 and the remainder is dropped.
void Place(QWidget* widget, int x, int y, int width, int height) {
    widget->setGeometry(Px(x), Px(y), Px(width), Px(height));
}

QFont WindowFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont FixedPitchFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

// Window and Button take the same RGB 240, 240, 240 as kFace, so a screenshot's transparent colour
// matches the background; the application font is WindowFont's default of 11 px, not bold.
void SetUpApplicationLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = app.style()->standardPalette();
    const QColor face(240, 240, 240);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face);
    palette.setColor(QPalette::Base, Qt::white);
    app.setPalette(palette);
    app.setFont(WindowFont());
}

}  // namespace kestrel::ui
