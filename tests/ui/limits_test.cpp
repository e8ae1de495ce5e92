// The value boxes tinted by limits.ini beside conf.ini: yellow and red outside a
// limit, white again inside, the selection still visible on a tinted box.
#include <QLineEdit>

#include <fstream>

#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

constexpr int kBattAVolt = 61, kSatMode = 47;
const QColor kWhite(Qt::white), kHighlight(255, 255, 192);

class LimitsWindowTest : public WindowTest {
protected:
    void OpenWithLimits(const char* limits) {
        std::ofstream(Path("limits.ini").toStdString(), std::ios::binary) << limits;
        Open("");
    }
    QColor Base(int slot) const { return window->slotsPanel().slot(slot).value->palette().color(QPalette::Base); }
    QColor Text(int slot) const { return window->slotsPanel().slot(slot).value->palette().color(QPalette::Text); }
    LimitLevel Level(int slot) const { return window->slotsPanel().Level(slot); }
};

TEST_F(LimitsWindowTest, ValueBoxesAreTintedByTheirLevel) {
    OpenWithLimits("Batt A Volt = 6.0, 6.5, 8.2, 8.4\nSat Mode = NORM\n");
    EXPECT_EQ(window->StatusText().indexOf("limits.ini"), -1) << window->StatusText().toStdString();
    auto& panel = window->slotsPanel();
    AddRecord(TableId::Battery, 1000, {{1, 8.4}});  // on the red limit: yellow
    AddRecord(TableId::Battery, 1001, {{1, 8.5}});
    AddRecord(TableId::Battery, 1002, {{1, 7.0}});
    AddRecord(TableId::ObcStatus, 1000, {{7, 0}});  // SAFE
    panel.ShowHistoryRecord(1);
    EXPECT_EQ(Level(kBattAVolt), LimitLevel::Yellow);
    EXPECT_EQ(Level(kSatMode), LimitLevel::Red);
    const QColor yellow = Base(kBattAVolt), red = Base(kSatMode);
    EXPECT_NE(yellow, kWhite);
    EXPECT_NE(red, kWhite);
    EXPECT_NE(yellow, red);
    EXPECT_NE(yellow, kHighlight);
    panel.ShowHistoryRecord(2);
    EXPECT_EQ(Level(kBattAVolt), LimitLevel::Red);
    EXPECT_EQ(Base(kBattAVolt), red);
    panel.ShowHistoryRecord(3);
    EXPECT_EQ(Level(kBattAVolt), LimitLevel::Ok);
    EXPECT_EQ(Base(kBattAVolt), kWhite);

    // The selected box keeps its highlight and shows the level in its text; the
    // tint comes back when another slot is selected.
    panel.ShowHistoryRecord(2);
    window->SelectChannel(kBattAVolt);
    panel.ShowHistoryRecord(2);
    EXPECT_EQ(Base(kBattAVolt), kHighlight);
    EXPECT_NE(Text(kBattAVolt), Text(65));
    window->SelectChannel(65);
    panel.ShowHistoryRecord(2);
    EXPECT_EQ(Base(kBattAVolt), red);
    EXPECT_EQ(Base(65), kHighlight);
    EXPECT_EQ(Text(65), QColor(Qt::black));
}

TEST_F(LimitsWindowTest, WithoutLimitsNothingIsTintedAndBadLinesAreSaid) {
    OpenWithLimits("Batt A Volt = 6.0, 6.5\n");
    EXPECT_NE(window->StatusText().indexOf("limits.ini: line 1: "), -1) << window->StatusText().toStdString();
    AddRecord(TableId::Battery, 1000, {{1, 100}});
    window->slotsPanel().ShowHistoryRecord(1);
    EXPECT_EQ(Level(kBattAVolt), LimitLevel::Ok);
    EXPECT_EQ(Base(kBattAVolt), kWhite);
}

}  // namespace
}  // namespace kestrel::ui::test
