// What the window shows during a pass, from the start an operator makes: a new
// window, no file, nothing selected, "data from TNC" ticked. Every value box
// follows the newest record of its own type while the record bar is on the
// newest; browsing back shows each record as it was, from the window, the
// mission archive or nowhere (then saying where it is); nothing is shown that
// was not received.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "chartpanel.h"
#include "framebuilder.h"
#include "historyplot.h"
#include "limitsdialog.h"
#include "limitspanel.h"
#include "missionchart.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "slottext.h"
#include "textformat.h"
#include "toolkit.h"
#include "windowarchive.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

using kestrel::test::FrameBuilder;
using kestrel::test::KissFile;

constexpr int kDeckATemp1 = 2;      // OBCTemperature: only in the file opened before the pass
constexpr int kAngRateX = 14;       // TmAocsStateEstimationA
constexpr int kMagFieldX = 20;      // TmAocsStateEstimationA, 50 times the raw number
constexpr int kSatMode = 47;        // StdTmOBC: never received in a pass here
constexpr int kI2cCurrent = 60;     // TmEpsCtrlBatteryPowerTemp, the raw number
constexpr int kBattAVolt = 61;      // TmEpsCtrlBatteryPowerTemp, raw / 1000
constexpr int kAocs05V = 97;        // TmNodeCtrlNodePower, every tenth frame
constexpr int32_t kStart = 833630400;  // 2026-06-01 12:00:00

// Frame k of a pass, two seconds after frame k - 1: an attitude record and a
// battery record in every frame (their values say k unless given), a node-power
// record in frames 1, 11, 21, ...
struct PassValues {
    std::optional<int> current;  // I2C Current
    int volt = 7000;             // Batt A Volt in mV
};
std::vector<uint8_t> PassFrame(int k, PassValues values = {}) {
    const auto stamp = static_cast<uint32_t>(kStart + 2 * k);
    FrameBuilder frame(static_cast<uint16_t>(20000 + k));
    std::vector<uint8_t> aocs(65, 0);
    aocs[28] = static_cast<uint8_t>(k >> 8);
    aocs[29] = static_cast<uint8_t>(k);
    frame.Packet(131, stamp, aocs);
    const int current = values.current.value_or(k);
    frame.Packet(171, stamp, {static_cast<uint8_t>(current >> 8), static_cast<uint8_t>(current),
                              static_cast<uint8_t>(values.volt >> 8), static_cast<uint8_t>(values.volt), 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (k % 10 == 1) {
        std::vector<uint8_t> node(72, 0);
        node[0] = static_cast<uint8_t>(k % 251);
        frame.Packet(173, stamp, node);
    }
    return frame.Padding().Build();
}

QString TimeOf(int k) { return Q(DateTimeText(SecondsToDate(kStart + 2 * k))); }
// The node-power record in view at frame k: its frame, and its number.
int NodeFrame(int k) { return (k - 1) / 10 * 10 + 1; }
int NodeRecord(int k) { return (k - 1) / 10 + 1; }
QString NodeText(int k) { return Q(*SlotValueText(kAocs05V, (NodeFrame(k) % 251) * 22 / 1000.0)); }

class PassTest : public WindowTest {
protected:
    // A window on a KISS-over-TCP TNC (a fake link the test feeds).
    void OpenLive(const std::string& more = "ARCHIVE=NO\nRECORD=NO\n") {
        Open("LINK=KISS_TCP\nKISS_TCP=127.0.0.1:8001\n" + more);
    }
    // Frames from + 1 to `to` of the pass arrive, a few hundred at a time.
    void Receive(int from, int to, const std::function<PassValues(int)>& values = {}) {
        while (from < to) {
            const int until = std::min(to, from + 400);
            std::vector<std::vector<uint8_t>> frames;
            for (int k = from + 1; k <= until; ++k) frames.push_back(PassFrame(k, values ? values(k) : PassValues{}));
            link->Deliver(KissFile(frames));
            from = until;
        }
    }
    ChannelSlotsPanel& Slots() { return window->slotsPanel(); }
    QString Box(int slot) { return Slots().slot(slot).value->text(); }
    QScrollBar* Bar() { return Slots().ScrollBar(); }
    void Tick() { window->receptionPanel().Switch()->click(); }

    // Following after k frames: every box the newest of its own type, the time,
    // bar and position of the newest record of the lead type (node power when a
    // node-power channel is selected, else attitude, the first of the most numerous).
    void ExpectNewest(int k, bool nodePowerLead) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Box(kI2cCurrent), QString::number(k));
        EXPECT_EQ(Box(kMagFieldX), QString::number(50 * k));
        EXPECT_EQ(Box(kBattAVolt), "7");
        EXPECT_EQ(Box(kAocs05V), NodeText(k));
        EXPECT_EQ(Box(kDeckATemp1), "");  // no such record in this pass
        EXPECT_EQ(Box(kSatMode), "");
        const int n = nodePowerLead ? NodeRecord(k) : k;
        EXPECT_EQ(Slots().RecordTimeText(), TimeOf(nodePowerLead ? NodeFrame(k) : k));
        EXPECT_EQ(Slots().PositionText(), QStringLiteral("#%1 / %1").arg(n));
        EXPECT_EQ(Bar()->value(), n);
        EXPECT_EQ(Bar()->maximum(), n);
    }
};

enum class Start { NewWindow, ClearedDuringReception, AfterAFile, ChannelSelected };

class FollowingTest : public PassTest, public ::testing::WithParamInterface<Start> {};

TEST_P(FollowingTest, EveryBoxShowsTheNewestOfItsTypeFromTheFirstRecord) {
    OpenLive();
    const Start start = GetParam();
    if (start == Start::AfterAFile) {
        // A file of another time: temperatures and batteries, then slot 17 selected.
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 40; ++i)
            frames.push_back(FrameBuilder(static_cast<uint16_t>(100 + i))
                                 .Packet(103, kStart - 5000 + i, {0x10, 0, 50, 50, 50, 50, 50, 50, 50, 50})
                                 .Packet(171, kStart - 5000 + i, std::vector<uint8_t>(20, 0x11))
                                 .Padding()
                                 .Build());
        WriteFile("before.kss", KissFile(frames));
        dialogAnswers.push_back(QStringList{Path("before.kss")});
        window->Files().OpenKissFile();
        ASSERT_EQ(window->SelectedChannel(), 17);
        ASSERT_FALSE(Box(kDeckATemp1).isEmpty());
    }
    Tick();
    if (start == Start::ClearedDuringReception) {
        // An earlier pass, browsed back, then cleared while reception goes on.
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 300; ++i)
            frames.push_back(FrameBuilder(static_cast<uint16_t>(40000 + i))
                                 .Packet(171, kStart - 9000 + i, std::vector<uint8_t>(20, 0x22))
                                 .Packet(103, kStart - 9000 + i, std::vector<uint8_t>(10, 0x22))
                                 .Padding()
                                 .Build());
        link->Deliver(KissFile(frames));
        Slots().SetPosition(5);
        ASSERT_FALSE(Slots().Following());
        window->ClearHistory();
    }
    if (start == Start::ChannelSelected) Slots().slot(kAocs05V).caption->click();
    const bool nodePowerLead = start == Start::ChannelSelected;

    int received = 0;
    for (const int k : {1, 999, 1001, 5000}) {
        Receive(received, k);
        received = k;
        ExpectNewest(k, nodePowerLead);
    }

    // Moved back by the user it stays where it was put while more come ...
    QTest::keyClick(Bar(), Qt::Key_Left);
    const int back = nodePowerLead ? NodeRecord(5000) - 1 : 4999;
    EXPECT_EQ(Bar()->value(), back);
    Receive(5000, 5100);
    EXPECT_EQ(Bar()->value(), back);
    EXPECT_EQ(Slots().PositionText(), QStringLiteral("#%1 / %2").arg(back).arg(nodePowerLead ? NodeRecord(5100) : 5100));
    // Record `back` of every type: node power has no record 4999.
    EXPECT_EQ(Box(kI2cCurrent), QString::number(back));
    EXPECT_EQ(Box(kAocs05V), nodePowerLead ? NodeText(4981) : "");
    EXPECT_EQ(Slots().RecordTimeText(), TimeOf(nodePowerLead ? 4981 : 4999));
    // ... and End follows again.
    QTest::keyClick(Bar(), Qt::Key_End);
    Receive(5100, 5105);
    ExpectNewest(5105, nodePowerLead);
}

INSTANTIATE_TEST_SUITE_P(Starts, FollowingTest,
                         ::testing::Values(Start::NewWindow, Start::ClearedDuringReception, Start::AfterAFile,
                                           Start::ChannelSelected));

TEST_F(PassTest, ACaptionClickedDuringThePassFollowsAndTheNewestPositionResumes) {
    OpenLive();
    Tick();
    Receive(0, 1199);
    Slots().slot(kI2cCurrent).caption->click();
    EXPECT_EQ(Slots().PositionText(), "#1199 / 1199");
    Receive(1199, 1250);
    ExpectNewest(1250, false);
    // Dragged back and onto the newest position again: following.
    Slots().SetPosition(17);
    EXPECT_EQ(Box(kI2cCurrent), "17");
    Slots().SetPosition(Bar()->maximum());
    Receive(1250, 1260);
    ExpectNewest(1260, false);
}

TEST_F(PassTest, TheChartFollowsPastTheTablesThousand) {
    OpenLive();
    Slots().slot(kI2cCurrent).caption->click();
    Tick();
    HistoryPlot* plot = window->chartPanel().Plot();
    for (const int k : {1001, 5000}) {
        Receive(k == 1001 ? 0 : 1001, k);
        SCOPED_TRACE(k);
        ASSERT_EQ(plot->RowCount(), 1000);
        EXPECT_EQ(plot->Value(999, 0), k);  // the newest, at its true time
        EXPECT_EQ(plot->Value(0, 0), k - 999);
        EXPECT_EQ(plot->RowLabels().back(), TimeOf(k).mid(11));
        EXPECT_EQ(plot->MarkedRow(), 999);
        EXPECT_EQ(window->chartPanel().TimeSpanText(),
                  QStringLiteral("time span: %1 -> %2").arg(TimeOf(k - 999), TimeOf(k)));
        EXPECT_EQ(window->chartPanel().Title(),
                  QStringLiteral("I2C Current — newest 1000 of %1").arg(Q(GroupedText(k))));
    }
    // Browsing a record the table keeps shows the table's records, marked there.
    Slots().SetPosition(500);
    EXPECT_EQ(plot->Value(0, 0), 1);
    EXPECT_EQ(plot->MarkedRow(), 499);
    EXPECT_EQ(window->chartPanel().Title(), "I2C Current — 1000 of 5,000 kept");
    // One of the newest: those, marked.
    Slots().SetPosition(4500);
    EXPECT_EQ(plot->Value(0, 0), 4001);
    EXPECT_EQ(plot->MarkedRow(), 499);
}

// Record 2500 lies between the tables' first 1000 and the newest 1000 the window holds.
TEST_F(PassTest, BrowsingBackShowsEachRecordFromTheArchiveOrSaysWhereItIs) {
    for (const bool archived : {true, false}) {
        SCOPED_TRACE(archived);
        OpenLive(archived ? "RECORD=NO\n" : "ARCHIVE=NO\nRECORD_PATH=" + Path("passes").toStdString() + "\n");
        Tick();
        Receive(0, 5000);
        QTest::keyClick(Bar(), Qt::Key_Left);
        Receive(5000, 5100);
        EXPECT_EQ(Slots().PositionText(), "#4999 / 5100");
        EXPECT_EQ(Box(kI2cCurrent), "4999");
        EXPECT_EQ(Box(kMagFieldX), "249950");
        EXPECT_EQ(Slots().RecordTimeText(), TimeOf(4999));

        if (archived) window->Archive()->Sync();
        Slots().SetPosition(2500);
        EXPECT_EQ(Slots().RecordTimeText(), TimeOf(2500));
        EXPECT_EQ(Box(kI2cCurrent), archived ? "2500" : "");
        EXPECT_EQ(Box(kMagFieldX), archived ? "125000" : "");
        EXPECT_EQ(Box(kBattAVolt), archived ? "7" : "");
        EXPECT_EQ(Box(kAocs05V), "");  // node power has no record 2500
        if (archived) {
            EXPECT_EQ(window->StatusText(), "Record 2,500 read from the mission archive");
        } else {
            const QString said = window->StatusText();
            EXPECT_TRUE(said.startsWith("Record 2,500 is not in the window: the tables keep the first 1000 records "
                                        "of each type, and the window the newest 1000; the mission archive is off"))
                << said.toStdString();
            EXPECT_TRUE(said.contains("the rest is in the recording " + Path("passes/"))) << said.toStdString();
        }
        Slots().SetPosition(300);  // the tables' own: the note on record 2500 goes
        EXPECT_EQ(window->StatusText(), "");
        EXPECT_EQ(Box(kI2cCurrent), "300");
        EXPECT_EQ(Box(kAocs05V), NodeText(2991));
        EXPECT_EQ(Slots().RecordTimeText(), TimeOf(300));
    }
}

TEST_F(PassTest, NothingIsShownBeforeItIsReceived) {
    std::ofstream(Path("limits.ini").toStdString(), std::ios::binary)
        << "Batt A Volt = 6.0, 6.5, 8.2, 8.4\nSat Mode = NORM\n";
    OpenLive();
    window->show();
    EXPECT_EQ(window->chartPanel().Plot()->Note(), "");  // an empty chart at start has nothing to say
    QTest::mouseClick(Slots().slot(kBattAVolt).caption, Qt::LeftButton);
    ASSERT_EQ(window->SelectedChannel(), kBattAVolt);
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(Box(i), "") << i;
        EXPECT_EQ(Slots().Level(i), LimitLevel::Ok) << i;
    }
    EXPECT_EQ(Slots().slot(kSatMode).value->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(Slots().RecordTimeText(), "");
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), 0);
    EXPECT_EQ(window->chartPanel().Plot()->Note(), "No records of Batt A Volt yet");

    // Batteries received, attitude not: its chart says so, its boxes stay empty.
    Tick();
    Receive(0, 3, [](int) { return PassValues{std::nullopt, 9000}; });
    EXPECT_EQ(Box(kBattAVolt), "9");
    EXPECT_EQ(Slots().Level(kBattAVolt), LimitLevel::Red);
    EXPECT_EQ(Slots().Level(kSatMode), LimitLevel::Ok);
    EXPECT_EQ(Box(kSatMode), "");
    Slots().slot(kAngRateX).caption->click();
    EXPECT_EQ(window->chartPanel().Plot()->Note(), "");  // attitude came in every frame
    window->ClearHistory();
    Slots().slot(kAngRateX).caption->click();
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), 0);
    EXPECT_EQ(window->chartPanel().Plot()->Note(), "No records of Ang Rate X yet");
}

// The limits saved from File > Limits… while a pass is under way: I2C Current
// went yellow at frame 300, red at frame 1500 (past the tables' 1000 and before
// the newest 1000) and is yellow at the newest frame; Batt A Volt went out only
// at frame 1600, where no limit of the file caught it.
class LimitsHistoryTest : public PassTest {
protected:
    void Pass(const std::string& more) {
        std::ofstream(Path("limits.ini").toStdString(), std::ios::binary) << "I2C Current = -100, 0, 6000, 7000\n";
        OpenLive(more);
        Tick();
        Receive(0, 3000, [](int k) {
            PassValues v{100, k == 1600 ? 9000 : 7000};
            if (k == 300) v.current = 6500;
            if (k == 1500) v.current = 7500;
            if (k == 3000) v.current = 6200;
            return v;
        });
    }
    // Saves the dialog with Batt A Volt's red high at 8.4.
    void SaveLimits() {
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<LimitsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->Table()->item(dialog->RowOf("Batt A Volt"), LimitsDialog::kRedHigh)->setText("8.4");
            ASSERT_TRUE(dialog->Save()) << dialog->Problem().toStdString();
        });
        window->EditLimits();
    }
    LimitsPanel& Page() { return *window->limitsView().Panel(); }
};

TEST_F(LimitsHistoryTest, ASaveChecksEveryRecordAgainFromTheArchive) {
    Pass("RECORD=NO\n");
    const QStringList current = {"I2C Current", Q(StampText(kStart + 600)), Q(StampText(kStart + 6000)), "7500 mA",
                                 "red: above red high 7000", "out of limits"};
    ASSERT_EQ(Page().RowCount(), 1);
    EXPECT_EQ(Page().RowTexts(0), current);
    window->Archive()->Sync();
    SaveLimits();
    ASSERT_EQ(Page().RowCount(), 2);
    EXPECT_EQ(Page().RowTexts(0), current);
    EXPECT_EQ(Page().RowTexts(1), (QStringList{"Batt A Volt", Q(StampText(kStart + 3200)), Q(StampText(kStart + 3200)),
                                               "9 V", "red: above red high 8.4", "back in limits"}));
    EXPECT_TRUE(window->StatusText().startsWith("Limits saved and checked again on every record since the history "
                                                "was cleared"))
        << window->StatusText().toStdString();
}

TEST_F(LimitsHistoryTest, WithoutTheArchiveASaveRemovesNoRowAndSaysWhatItChecked) {
    Pass("ARCHIVE=NO\nRECORD=NO\n");
    const QStringList before = Page().RowTexts(0);
    EXPECT_EQ(before[3], "7500 mA");
    SaveLimits();
    ASSERT_EQ(Page().RowCount(), 1);  // Batt A Volt's crossing was not held: it cannot be known
    EXPECT_EQ(Page().RowTexts(0), before);
    EXPECT_EQ(window->StatusText(),
              "Limits saved and checked again on the 2,000 records the window holds (the first 1000 and the newest "
              "1000 of each type): the mission archive is off");
}

TEST_F(PassTest, TheWholeMissionChartFollowsNewFrames) {
    OpenLive("RECORD=NO\n");
    Tick();
    Receive(0, 200);
    Slots().slot(kI2cCurrent).caption->click();
    window->Archive()->Sync();
    MissionChart* chart = window->ShowWholeMission();
    ASSERT_NE(chart, nullptr) << window->StatusText().toStdString();
    const auto shown = [chart] {
        int64_t records = 0;
        for (const auto& column : chart->Columns(0)) records += column.count;
        return records;
    };
    EXPECT_EQ(shown(), 200);
    Receive(200, 600);
    window->Archive()->Sync();
    EXPECT_GE(chart->To(), kStart + 2 * 600);
    EXPECT_EQ(shown(), 600);
    // Zoomed in at the newest frames, it moves on with them.
    chart->ShowSpan(kStart + 2 * 500, kStart + 2 * 610);
    Receive(600, 700);
    window->Archive()->Sync();
    EXPECT_GE(chart->To(), kStart + 2 * 700);
    EXPECT_NEAR(chart->To() - chart->From(), 2 * 110, 1);
}

}  // namespace
}  // namespace kestrel::ui::test
