// What the window tells while and after it works: the wait window on the screen
// during a long decode, the packet log's long lines, the records kept.
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <map>
#include <QScreen>
#include <QWindow>

#include "chartpanel.h"
#include "generator.h"
#include "historyplot.h"
#include "kissfile.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

std::vector<uint8_t> Recording(size_t frames, uint64_t seed = 3) {
    gen::Options options;
    options.frames = frames;
    options.seed = seed;
    std::vector<uint8_t> bytes;
    for (const auto& image : gen::GenerateFrames(options)) gen::AppendKiss(bytes, image);
    return bytes;
}

TEST_F(WindowTest, TheWaitWindowIsOnTheScreenWhileAFileDecodes) {
    int watched = 0;
    int painted = 0;
    int withProgress = 0;
    Open();
    window->show();
    WriteFile("long.kss", Recording(6000));  // over 3 MB: several steps of progress
    // What the screen shows of the wait window during the decode: its text on its
    // own face, and the progress bar filling.
    window->SetProgressWatch([&](QWidget& wait) {
        ++watched;
        ASSERT_TRUE(wait.windowHandle() != nullptr && wait.windowHandle()->isExposed());
        const QImage shown = wait.screen()->grabWindow(wait.winId()).toImage();
        ASSERT_FALSE(shown.isNull());
        int dark = 0;
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, 50)) < 100) ++dark;  // the line "Decoding, please wait"
        if (dark > 20) ++painted;
        const int barY = shown.height() - 34;
        int filled = 0;
        for (int x = 30; x < shown.width() - 30; ++x)
            if (shown.pixelColor(x, barY) != shown.pixelColor(shown.width() - 32, barY)) ++filled;
        if (filled > 0) ++withProgress;
    });
    dialogAnswers.push_back(QStringList{Path("long.kss")});
    window->OpenKissFile();
    EXPECT_GE(watched, 3);
    EXPECT_EQ(painted, watched);
    EXPECT_GE(withProgress, watched - 1);
}

TEST_F(WindowTest, ThePacketLogShowsLongLinesWholeAndScrolls) {
    Open();
    WriteFile("pass.kss", Recording(200));
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->OpenKissFile();
    window->show();
    window->Tabs()->setCurrentIndex(0);
    QListView* log = window->PacketLogView();
    EXPECT_EQ(log->textElideMode(), Qt::ElideNone);
    // The widest line fits the rows' width, and the view scrolls to it.
    QAbstractItemModel* model = log->model();
    int widest = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        widest = std::max(widest, log->fontMetrics().horizontalAdvance(model->index(row, 0).data().toString()));
    EXPECT_GE(model->index(0, 0).data(Qt::SizeHintRole).toSize().width(), widest);
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
}

TEST_F(WindowTest, MenusAnswerTheKeyboard) {
    Open();
    std::map<QString, QKeySequence> shortcuts;
    QMenu* file = nullptr;
    for (QAction* action : window->menuBar()->actions()) {
        if (action->text() == "&File") file = action->menu();
    }
    ASSERT_NE(file, nullptr);  // Alt+F opens it
    for (QAction* action : file->actions()) shortcuts[action->text()] = action->shortcut();
    EXPECT_EQ(shortcuts["&Open Kiss File"], QKeySequence("Ctrl+O"));
    EXPECT_EQ(shortcuts["Open &Text File"], QKeySequence("Ctrl+T"));
    EXPECT_EQ(shortcuts["&Export CSV…"], QKeySequence("Ctrl+E"));
    EXPECT_EQ(shortcuts["E&xit"], QKeySequence("Ctrl+Q"));
    EXPECT_FALSE(window->ScreenshotButton()->toolTip().isEmpty());
    EXPECT_FALSE(window->chartPanel().TypeBox()->toolTip().isEmpty());
}

TEST_F(WindowTest, RecordsAreBrowsedByKeyOnTheChartAndTheScrollBar) {
    Open();
    for (int i = 0; i < 40; ++i) AddRecord(TableId::Battery, 1000 + i, {{1, 7.0 + i}});
    window->SelectChannel(61);
    window->show();
    ChannelSlotsPanel& browser = window->slotsPanel();
    struct Step {
        QWidget* target;
        Qt::Key key;
        int position;
    };
    const Step steps[] = {
        {browser.ScrollBar(), Qt::Key_Right, 2}, {browser.ScrollBar(), Qt::Key_PageDown, 12},
        {window->chartPanel().Plot(), Qt::Key_End, 40}, {window->chartPanel().Plot(), Qt::Key_PageUp, 30},
        {window->chartPanel().Plot(), Qt::Key_Left, 29}, {browser.ScrollBar(), Qt::Key_Home, 1},
    };
    for (const Step& step : steps) {
        QTest::keyClick(step.target, step.key);
        EXPECT_EQ(browser.Position(), step.position) << step.key;
    }
    EXPECT_EQ(window->chartPanel().Plot()->MarkedRow(), 0);  // the browsed record is marked
    EXPECT_EQ(window->slotsPanel().slot(61).value->text(), "7");
}

TEST_F(WindowTest, ExportWritesTheTablesAndDialogsRememberTheirFolder) {
    Open();
    AddRecord(TableId::Battery, 833630400, {{1, 7.4}});
    QString asked;
    window->SetFolderChooser([&](const QString&, const QString& start) {
        asked = start;
        return std::optional<QString>(Path("export"));
    });
    window->ExportCsv();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(window->StatusText(), "CSV files written to " + Path("export"));
    std::ifstream in(Path("export/171_TmEpsCtrlBatteryPowerTemp.csv").toStdString(), std::ios::binary);
    const std::string csv{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(csv.find("\r\n1,833630400,2026-06-01 12:00:00,0,7.4,"), std::string::npos) << csv;
    window->ExportCsv();
    EXPECT_EQ(asked, Path("export"));  // the next export starts where the last one went
    // The folder of opened files is kept for the next start too.
    WriteFile("pass.kss", Recording(5));
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->OpenKissFile();
    Open();
    EXPECT_EQ(window->LastFolder(QStringLiteral("open")), QFileInfo(Path("pass.kss")).absolutePath());
}

TEST_F(WindowTest, TheRecordsNotKeptAreSaidAndHistoryClears) {
    Open();
    for (int i = 0; i < 1200; ++i) AddRecord(TableId::Battery, 1000 + i, {{1, 7.0}});
    window->SelectChannel(61);
    EXPECT_EQ(window->chartPanel().Title(), "Batt A Volt — 1000 of 1,200 kept");
    window->ClearHistory();
    EXPECT_EQ(window->decoder().Tables[TableId::Battery].RecordCount, 0);
    EXPECT_EQ(window->PacketLogView()->model()->rowCount(), 0);
    EXPECT_TRUE(window->PacketIdCountLines().isEmpty());
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), 0);
    EXPECT_EQ(window->StatusText(), "History cleared");
    // A file after it is looked at on its own.
    WriteFile("pass.kss", Recording(20));
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->OpenKissFile();
    Decoder alone;
    ASSERT_TRUE(DecodeKissFile(alone, Path("pass.kss").toStdString()).ok);
    EXPECT_EQ(window->decoder().Tables[TableId::AocsState].RecordCount, alone.Tables[TableId::AocsState].RecordCount);
    EXPECT_EQ(window->PacketLogView()->model()->rowCount(), static_cast<int>(alone.packetLog.Size()));
}

TEST_F(WindowTest, LiveChartsFollowTheLatestRecord) {
    Open();
    std::vector<uint8_t> stream;
    const auto frames = gen::GenerateFrames([] {
        gen::Options options;
        options.frames = 60;
        options.repeatProbability = 0;
        return options;
    }());
    window->receptionPanel().Switch()->click();
    std::vector<uint8_t> first, second;
    for (size_t i = 0; i < frames.size(); ++i) gen::AppendSerial(i < 30 ? first : second, frames[i]);
    link->Deliver(first);
    window->SelectChannel(17);  // Ang Acc X: one attitude record in most frames
    const int before = window->slotsPanel().RecordCount();
    ASSERT_GT(before, 5);
    window->slotsPanel().SetPosition(before);  // browsing the latest
    link->Deliver(second);
    const int after = window->decoder().Tables[TableId::AocsState].RecordCount;
    ASSERT_GT(after, before);
    EXPECT_EQ(window->slotsPanel().RecordCount(), after);
    EXPECT_EQ(window->slotsPanel().Position(), after);
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), after);
    // Browsing an earlier record, the position stays where the user put it.
    window->slotsPanel().SetPosition(3);
    window->receptionPanel().Switch()->click();
    window->receptionPanel().Switch()->click();
    link->Deliver(first);
    EXPECT_EQ(window->slotsPanel().Position(), 3);
}

}  // namespace
}  // namespace kestrel::ui::test
