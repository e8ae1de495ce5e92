// Every caption, unit and fixed text fits its place at the window's geometry, with
// the fonts Debian installs: no text is wider than its widget.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>

#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

// A text that needs more room than its widget has.
struct Misfit {
    QString text;
    int needed;
    int width;
};

// The buttons and labels that show a text of one line, visible on the page shown.
// A slot's caption button ends where its value box begins.
std::vector<Misfit> Misfits(QWidget* root, const ChannelSlotsPanel& slotsPanel) {
    std::vector<Misfit> misfits;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        QString text;
        int needed = 0;
        int width = widget->width();
        if (auto* push = qobject_cast<QPushButton*>(widget)) {
            // A push button is as wide as the style likes; its text needs its margins.
            text = push->text();
            needed = push->fontMetrics().horizontalAdvance(text) + 2 * push->style()->pixelMetric(QStyle::PM_ButtonMargin);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
            needed = button->sizeHint().width();
            for (int i = 0; i < kChannelCount; ++i)
                if (slotsPanel.slot(i).caption == button) width = std::min(width, slotsPanel.slot(i).value->x() - button->x());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || !label->pixmap().isNull()) continue;
            text = label->text();
            needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 2 * label->frameWidth();
        }
        if (!text.isEmpty() && needed > width) misfits.push_back({text, needed, width});
    }
    return misfits;
}

TEST_F(WindowTest, EveryCaptionUnitAndFixedTextFits) {
    Open();
    window->show();
    for (int tab = 0; tab < window->Tabs()->count(); ++tab) {
        window->Tabs()->setCurrentIndex(tab);
        for (const Misfit& misfit : Misfits(window->ClientArea(), window->slotsPanel()))
            ADD_FAILURE() << "tab " << tab << ": '" << misfit.text.toStdString() << "' needs " << misfit.needed
                          << " px, has " << misfit.width;
    }
}

TEST_F(WindowTest, TheWidestPositionTextFitsItsBox) {
    Open();
    window->show();
    QLineEdit* position = nullptr;
    for (QLineEdit* box : window->ClientArea()->findChildren<QLineEdit*>())
        if (box->alignment() & Qt::AlignRight) position = box;
    ASSERT_NE(position, nullptr);
    // What a line edit keeps for its text: its contents less its margins and the
    // two pixels the style keeps on each side.
    const QMargins margins = position->textMargins();
    const int room = position->contentsRect().width() - margins.left() - margins.right() - 4;
    EXPECT_LE(position->fontMetrics().horizontalAdvance(QStringLiteral("#32767 / 32767")), room);
}

}  // namespace
}  // namespace kestrel::ui::test
