// What the window shows during and after a pass: the newest value of every
// channel while following, the chart and the packet log moving on while an older
// record is browsed, arrow keys on the visible tab, a cleared history, units,
// the status line's messages, and a window that fits its screen and grows.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include "catalogue.h"
#include "chartpanel.h"
#include "generator.h"
#include "historyplot.h"
#include "kissfile.h"
#include "receptionpanel.h"
#include "serialdeframer.h"
#include "slotspanel.h"
#include "slottext.h"
#include "textformat.h"
#include "toolkit.h"
#include "waitfor.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

std::vector<std::vector<uint8_t>> Frames(size_t count, uint64_t seed = 5) {
    gen::Options options;
    options.frames = count;
    options.seed = seed;
    options.repeatProbability = 0;
    return gen::GenerateFrames(options);
}

std::vector<uint8_t> Serial(const std::vector<std::vector<uint8_t>>& frames, size_t from, size_t to) {
    std::vector<uint8_t> stream;
    for (size_t i = from; i < to; ++i) gen::AppendSerial(stream, frames[i]);
    return stream;
}

// The records of these frames alone, decoded as reception decodes them.
Decoder DecodedAlone(const std::vector<uint8_t>& stream) {
    Decoder decoder;
    SerialDeframer deframer(decoder);
    deframer.Feed(stream.data(), stream.size());
    return decoder;
}

TEST_F(WindowTest, FollowingAPassShowsTheNewestRecordOfEveryTypeAlsoPastAFullTable) {
    Open();
    const auto frames = Frames(1300);
    window->receptionPanel().Switch()->click();
    link->Deliver(Serial(frames, 0, 100));
    window->SelectChannel(17);  // Ang Acc X
    window->slotsPanel().SetPosition(window->slotsPanel().RecordCount());  // on the latest
    link->Deliver(Serial(frames, 100, 1300));
    const Decoder& decoder = window->decoder();
    ASSERT_GT(decoder.Tables[TableId::AocsState].RecordCount, kTableCapacity);
    EXPECT_EQ(window->slotsPanel().Position(), decoder.Tables[TableId::AocsState].RecordCount);

    // The last 150 frames alone leave every type's newest record as its last one.
    const Decoder tail = DecodedAlone(Serial(frames, 1150, 1300));
    int compared = 0;
    for (int i = 1; i < kChannelCount; ++i) {
        const auto group = ChannelGroup(i);
        if (!group) continue;
        const HistoryTable& expected = tail.Tables[group->table];
        ASSERT_GT(expected.RecordCount, 0) << "a type missing from the tail: " << i;
        const auto text = SlotValueText(i, expected.Value(expected.RecordCount, group->valueIndex));
        if (!text) continue;
        EXPECT_EQ(window->slotsPanel().slot(i).value->text(), Q(*text)) << "slot " << i;
        ++compared;
    }
    EXPECT_GT(compared, 150);
    const HistoryTable& aocs = tail.Tables[TableId::AocsState];
    EXPECT_EQ(window->slotsPanel().RecordTimeText(), Q(DateTimeText(SecondsToDate(aocs.TimeStamp(aocs.RecordCount)))));

    // Browsing back shows the stored records, record 3 of every table, at the
    // time of the selected channel's record.
    window->slotsPanel().SetPosition(3);
    const auto group = *ChannelGroup(17);
    EXPECT_EQ(window->slotsPanel().slot(17).value->text(),
              Q(*SlotValueText(17, decoder.Tables[TableId::AocsState].Value(3, group.valueIndex))));
    EXPECT_EQ(window->slotsPanel().RecordTimeText(),
              Q(DateTimeText(SecondsToDate(decoder.Tables[TableId::AocsState].TimeStamp(3)))));
}

TEST_F(WindowTest, BrowsingBackTheChartAndThePacketLogStillMoveOn) {
    Open();
    window->show();
    const auto frames = Frames(200, 6);
    window->receptionPanel().Switch()->click();
    link->Deliver(Serial(frames, 0, 100));
    window->SelectChannel(17);
    window->slotsPanel().SetPosition(3);
    link->Deliver(Serial(frames, 100, 200));
    const int records = window->decoder().Tables[TableId::AocsState].RecordCount;
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), records);
    EXPECT_EQ(window->slotsPanel().Position(), 3);
    EXPECT_EQ(window->slotsPanel().RecordCount(), records);

    // The log follows new lines while at its end, and stays where the user scrolled.
    QListView* log = window->PacketLogView();
    window->Tabs()->setCurrentIndex(0);
    QScrollBar* bar = log->verticalScrollBar();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is whole above the horizontal scroll bar.
    const QRect last = log->visualRect(log->model()->index(log->model()->rowCount() - 1, 0));
    EXPECT_LE(last.bottom(), log->viewport()->height());
    bar->setValue(0);
    link->Deliver(Serial(Frames(20, 7), 0, 20));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(WindowTest, AFileLeavesThePacketLogAtItsLastLine) {
    Open();
    window->show();
    window->Tabs()->setCurrentIndex(0);
    std::vector<uint8_t> kiss;
    for (const auto& image : Frames(60, 8)) gen::AppendKiss(kiss, image);
    WriteFile("pass.kss", kiss);
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->Files().OpenKissFile();
    QApplication::processEvents();
    const QScrollBar* bar = window->PacketLogView()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, ArrowKeysOnTheCaptionsStayOnTheVisibleTab) {
    Open();
    window->show();
    QApplication::setActiveWindow(window.get());
    for (const int tab : {1, 2, 3}) {
        window->Tabs()->setCurrentIndex(tab);
        QWidget* page = window->Tabs()->currentWidget();
        QRadioButton* start = nullptr;
        for (int i = 0; i < kChannelCount && !start; ++i)
            if (window->slotsPanel().slot(i).caption->parentWidget() == page) start = window->slotsPanel().slot(i).caption;
        ASSERT_NE(start, nullptr);
        start->setFocus();
        QWidget* at = start;
        int moves = 0;
        const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left};
        for (const Qt::Key key : keys)
            for (int n = 0; n < 25; ++n) {
                QTest::keyClick(at, key);
                auto* focused = qobject_cast<QRadioButton*>(QApplication::focusWidget());
                ASSERT_NE(focused, nullptr) << "tab " << tab;
                EXPECT_EQ(focused->parentWidget(), page) << "tab " << tab;
                EXPECT_TRUE(focused->isVisible());
                // A move selects the channel moved to; at the page's edge nothing moves.
                if (focused != at) {
                    EXPECT_EQ(window->slotsPanel().slot(window->SelectedChannel()).caption, focused);
                    ++moves;
                }
                at = focused;
            }
        EXPECT_GT(moves, 10) << "tab " << tab;
    }
}

TEST_F(WindowTest, ClearHistoryBlanksTheValuesInsteadOfShowingZeros) {
    Open();
    AddRecord(TableId::ObcStatus, 833630400, {{5, 1}});
    window->SelectChannel(45);
    ASSERT_EQ(window->slotsPanel().slot(45).value->text(), "BUSY");
    window->ClearHistory();
    for (int i = 0; i < kChannelCount; ++i) EXPECT_TRUE(window->slotsPanel().slot(i).value->text().isEmpty()) << i;
    EXPECT_TRUE(window->slotsPanel().PositionText().isEmpty());
    EXPECT_TRUE(window->slotsPanel().RecordTimeText().isEmpty());
}

TEST_F(WindowTest, UnitsOnTheChartItsReadoutAndItsImage) {
    Open();
    for (int i = 0; i < 5; ++i) AddRecord(TableId::AocsState, 833630400 + i, {{4, 0.5 * i}});
    window->SelectChannel(14);  // Ang Rate X, °/s
    HistoryPlot* plot = window->chartPanel().Plot();
    EXPECT_EQ(plot->yAxis->label(), QStringLiteral("°/s"));
    EXPECT_TRUE(plot->RowText(2).endsWith(QStringLiteral("1 °/s"))) << plot->RowText(2).toStdString();
    const QString heading = window->chartPanel().ImageHeading(QStringLiteral("2026-12-12"));
    EXPECT_TRUE(heading.startsWith(QStringLiteral("Ang Rate X (°/s)"))) << heading.toStdString();
    EXPECT_TRUE(heading.contains(window->chartPanel().TimeSpanText()));
    EXPECT_TRUE(heading.endsWith(QStringLiteral("exported 2026-12-12")));
    // The image is named for the channel and the day.
    window->Files().SaveChartImage();
    EXPECT_TRUE(saveDialogStart.endsWith(QStringLiteral("/Ang-Rate-X-2026-12-12.png"))) << saveDialogStart.toStdString();
    saveAnswer = Path("chart.svg");
    window->Files().SaveChartImage();
    QFile svg(Path("chart.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("exported 2026-12-12"));
}

TEST_F(WindowTest, LinkMessagesAreNotPushedOutByTheByteCounts) {
    Open();
    window->receptionPanel().Switch()->click();
    const auto stream = Serial(Frames(4, 9), 0, 4);
    link->Lose(QStringLiteral("cable pulled"));
    const QString lost = window->StatusText();
    ASSERT_TRUE(lost.contains(QStringLiteral("cable pulled"))) << lost.toStdString();
    clockMs += 5000;
    link->Deliver(stream.data(), 100);  // bytes still in flight: the loss stays said
    EXPECT_EQ(window->StatusText(), lost);
    EXPECT_TRUE(window->ByteCountText().contains(QStringLiteral("100"))) << window->ByteCountText().toStdString();

    link->Open();  // the line is back: a message about it stays, the counts have their own place
    emit window->receptionPanel().Status(QStringLiteral("Connected to the TNC"));
    const QString back = window->StatusText();
    clockMs += 400;
    link->Deliver(stream.data() + 100, 100);
    EXPECT_EQ(window->StatusText(), back);
    clockMs += 1000;
    link->Deliver(stream.data() + 200, 100);
    EXPECT_EQ(window->StatusText(), back);
    EXPECT_EQ(window->ByteCountText(), QStringLiteral("received 300 bytes, this run 300"));
}

TEST_F(WindowTest, ExportSaysWhenATableHeldMoreThanItKept) {
    Open();
    for (int i = 0; i < 2635; ++i) AddRecord(TableId::Battery, 1000 + i, {{1, 7.0}});
    window->SetFolderChooser([&](const QString&, const QString&) { return std::optional<QString>(Path("export")); });
    window->Files().ExportCsv();
    EXPECT_EQ(window->StatusText(), "CSV files written to " + Path("export") +
                                        "; 171_TmEpsCtrlBatteryPowerTemp.csv: 1,000 of 2,635 records written");
}

TEST_F(WindowTest, TheWindowFitsASmallScreenAndGrowsOnALargeOne) {
    Open();
    window->show();
    QApplication::processEvents();
    EXPECT_FALSE(window->windowIcon().isNull());
    // The offscreen screen (800 x 600) is smaller than the default size: the window
    // stays on it whole and the client area scrolls.
    const QRect room = window->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window->geometry())) << room.height() << " " << window->geometry().height();
    EXPECT_EQ(window->ClientArea()->size(), QSize(799, 767));
    EXPECT_EQ(window->ClientArea()->window(), window.get());
    EXPECT_FALSE(window->ClientArea()->visibleRegion().boundingRect().contains(QRect(0, 0, 799, 767)));

    // Larger, the slot pages, the chart and the logs grow, and nothing leaves its page.
    const QSize tabs = window->Tabs()->size();
    const QSize chart = window->chartPanel().Plot()->size();
    window->resize(1600, 1200);
    ASSERT_TRUE(kestrel::test::WaitFor([&] { return window->Tabs()->width() > tabs.width() * 19 / 10; }, 3000));
    EXPECT_GT(window->Tabs()->width(), tabs.width() * 19 / 10);
    EXPECT_GT(window->Tabs()->height(), tabs.height());
    EXPECT_GT(window->chartPanel().Plot()->width(), chart.width() * 19 / 10);
    EXPECT_GT(window->chartPanel().Plot()->height(), chart.height());
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelSlotsPanel::Slot& slot = window->slotsPanel().slot(i);
        QWidget* page = slot.caption->parentWidget();
        if (!page->isVisible()) continue;
        for (QWidget* part : {static_cast<QWidget*>(slot.caption), static_cast<QWidget*>(slot.value),
                              static_cast<QWidget*>(slot.unit)})
            EXPECT_TRUE(page->rect().contains(part->geometry())) << "slot " << i;
    }
    // A page laid out while hidden takes its size when it is shown.
    window->Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(kestrel::test::WaitFor([&] { return window->PacketLogView()->width() > 1200; }, 2000))
        << window->PacketLogView()->width();

    // Closed and opened again, it comes back at its size and place.
    window->resize(700, 500);
    window->move(40, 30);
    QApplication::processEvents();
    const QRect left = window->geometry();
    window->close();
    Open();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->geometry(), left);
}

}  // namespace
}  // namespace kestrel::ui::test
