// Sorted list, fonts and palette.
#include "toolkit.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

namespace kestrel::ui {

bool TextLessNoCase(std::string_view a, std::string_view b) {
    // Bytes compare unsigned, so letters beyond ASCII sort after it.
    const auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
}

void SortedTextList::Add(std::string line) {
    const auto at = std::upper_bound(lines_.begin(), lines_.end(), line,
                                     [](const std::string& a, const std::string& b) { return TextLessNoCase(a, b); });
    lines_.insert(at, std::move(line));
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
