// What the window tells while and after it works: the wait window on the screen
// during a long decode, the packet log's long lines, the records kept.
#include <QCheckBox>
#include <QLabel>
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
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <qcustomplot.h>

#include "chartpanel.h"
#include "dialogs.h"
#include "missionchart.h"
#include "generator.h"
#include "historyplot.h"
#include "kissfile.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

// Builds a KISS byte stream from generated frames: seed 3 unless another is given, with every
// other option at its default.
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
        // The bar's row is 34 px above the bottom. A pixel that differs in colour from the one at
        // width - 32 counts as filled.
        const int barY = shown.height() - 34;
        int filled = 0;
        for (int x = 30; x < shown.width() - 30; ++x)
            if (shown.pixelColor(x, barY) != shown.pixelColor(shown.width() - 32, barY)) ++filled;
        if (filled > 0) ++withProgress;
    });
    dialogAnswers.push_back(QStringList{Path("long.kss")});
    window->Files().OpenKissFile();
    // At least 3 callbacks must run and every one must show the text. All but at most one must
    // show progress.
    EXPECT_GE(watched, 3);
    EXPECT_EQ(painted, watched);
    EXPECT_GE(withProgress, watched - 1);
}

TEST_F(WindowTest, ThePacketLogShowsLongLinesWholeAndScrolls) {
    Open();
    WriteFile("pass.kss", Recording(200));
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->Files().OpenKissFile();
    window->show();
    window->Tabs()->setCurrentIndex(0);
    QListView* log = window->PacketLogView();
    // The packet log must not shorten long lines with an ellipsis.
    EXPECT_EQ(log->textElideMode(), Qt::ElideNone);
    // The widest line fits the rows' width, and the view scrolls to it.
    QAbstractItemModel* model = log->model();
    int widest = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        widest = std::max(widest, log->fontMetrics().horizontalAdvance(model->index(row, 0).data().toString()));
    // The first row's size hint must be at least as wide as the widest line's text, and the
    // horizontal scroll bar must have room to move.
    EXPECT_GE(model->index(0, 0).data(Qt::SizeHintRole).toSize().width(), widest);
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
}

TEST_F(WindowTest, MenusAnswerTheKeyboard) {
    Open();
    std::map<QString, QKeySequence> shortcuts;
    QMenu* file = nullptr;
    for (QAction* action : window->menuBar()->actions()) {
        // The File menu is found by its text, mnemonic ampersand included.
        if (action->text() == "&File") file = action->menu();
    }
    ASSERT_NE(file, nullptr);  // Alt+F opens it
    for (QAction* action : file->actions()) shortcuts[action->text()] = action->shortcut();
    EXPECT_EQ(shortcuts["&Open Kiss File"], QKeySequence("Ctrl+O"));
    EXPECT_EQ(shortcuts["Open &Text File"], QKeySequence("Ctrl+T"));
    EXPECT_EQ(shortcuts["&Export CSV…"], QKeySequence("Ctrl+E"));
    EXPECT_EQ(shortcuts["E&xit"], QKeySequence("Ctrl+Q"));
    // Each underlined letter opens one item of its menu: Alt+F, C is the SatNOGS CSV import.
    for (QAction* menu : window->menuBar()->actions()) {
        if (!menu->menu()) continue;
        // For each menu, the lowercased letter after '&' maps to the item's text. A failed emplace
        // means two items share a letter, and the test names both.
        std::map<QChar, QString> items;
        for (QAction* action : menu->menu()->actions()) {
            const QString text = action->text();
            const auto at = text.indexOf('&');
            // Items with no '&', or with '&' as the last character, have no mnemonic and are
            // skipped.
            if (at < 0 || at + 1 >= text.size()) continue;
            const auto [it, added] = items.emplace(text[at + 1].toLower(), text);
            EXPECT_TRUE(added) << text.toStdString() << " and " << it->second.toStdString();
        }
        if (menu->text() == "&File") EXPECT_EQ(items[QChar('c')], "Import SatNOGS &CSV…");
    }
    EXPECT_FALSE(window->ScreenshotButton()->toolTip().isEmpty());
    EXPECT_FALSE(window->chartPanel().TypeBox()->toolTip().isEmpty());
}

TEST_F(WindowTest, RecordsAreBrowsedByKeyOnTheChartAndTheScrollBar) {
    Open();
    // 40 battery records whose Batt A Volt values are 7.0, 8.0, ..., 46.0.
    for (int i = 0; i < 40; ++i) AddRecord(TableId::Battery, 1000 + i, {{1, 7.0 + i}});
    window->SelectChannel(61);
    window->show();
    ChannelSlotsPanel& browser = window->slotsPanel();
    struct Step {
        QWidget* target;
        Qt::Key key;
        int position;
    };
    // After each key, sent to the scroll bar or to the plot, the browsed position must be: Right
    // 2, PageDown 12, End 40, PageUp 30, Left 29, Home 1.
    const Step steps[] = {
        {browser.ScrollBar(), Qt::Key_Right, 2}, {browser.ScrollBar(), Qt::Key_PageDown, 12},
        {window->chartPanel().Plot(), Qt::Key_End, 40}, {window->chartPanel().Plot(), Qt::Key_PageUp, 30},
        {window->chartPanel().Plot(), Qt::Key_Left, 29}, {browser.ScrollBar(), Qt::Key_Home, 1},
    };
    for (const Step& step : steps) {
        QTest::keyClick(step.target, step.key);
        EXPECT_EQ(browser.Position(), step.position) << step.key;
    }
    // At position 1 the plot marks row 0, and slot 61 shows that record's value, 7.0, as "7".
    EXPECT_EQ(window->chartPanel().Plot()->MarkedRow(), 0);  // the browsed record is marked
    EXPECT_EQ(window->slotsPanel().slot(61).value->text(), "7");
}

TEST_F(WindowTest, ExportWritesTheTablesAndDialogsRememberTheirFolder) {
    Open();
    AddRecord(TableId::Battery, 833630400, {{1, 7.4}});
    QString asked;
    // The chooser stub records the start folder it was given and always answers with the export
    // folder.
    window->SetFolderChooser([&](const QString&, const QString& start) {
        asked = start;
        return std::optional<QString>(Path("export"));
    });
    window->Files().ExportCsv();
    // No folder is remembered before the first export, so the chooser starts with an empty path.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(window->StatusText(), "CSV files written to " + Path("export"));
    std::ifstream in(Path("export/171_TmEpsCtrlBatteryPowerTemp.csv").toStdString(), std::ios::binary);
    const std::string csv{std::istreambuf_iterator<char>(in), {}};
    // The row follows a CRLF line end: record number 1, the stamp, its date text, a 0, then the
    // value 7.4.
    EXPECT_NE(csv.find("\r\n1,833630400,2026-06-01 12:00:00,0,7.4,"), std::string::npos) << csv;
    window->Files().ExportCsv();
    EXPECT_EQ(asked, Path("export"));  // the next export starts where the last one went
    // The folder of opened files is kept for the next start too.
    WriteFile("pass.kss", Recording(5));
    dialogAnswers.push_back(QStringList{Path("pass.kss")});
    window->Files().OpenKissFile();
    // Open() again gives a new window, which must still report the folder of the last opened file.
    Open();
    EXPECT_EQ(window->LastFolder(QStringLiteral("open")), QFileInfo(Path("pass.kss")).absolutePath());
}

TEST_F(WindowTest, TheRecordsNotKeptAreSaidAndHistoryClears) {
    Open();
    // 1200 records are added, but the table keeps 1000, as the title says.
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
    window->Files().OpenKissFile();
    // Once the history is cleared, the window's counts after opening the file must match those of
    // a fresh decoder that decoded the file on its own, so no earlier records remain.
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
        // With no repeated frames, each of the 60 frames adds its records.
        options.repeatProbability = 0;
        return options;
    }());
    window->receptionPanel().Switch()->click();
    std::vector<uint8_t> first, second;
    // Frames 0 to 29 go to the first stream and the rest to the second, each followed by the
    // serial separator.
    for (size_t i = 0; i < frames.size(); ++i) gen::AppendSerial(i < 30 ? first : second, frames[i]);
    link->Deliver(first);
    window->SelectChannel(17);  // Ang Acc X: one attitude record in most frames
    const int before = window->slotsPanel().RecordCount();
    ASSERT_GT(before, 5);
    // At the newest position, the next delivery must move the position, the record count and the
    // plot rows all to the new newest record.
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

TEST_F(WindowTest, TheStatusLineCutsALongMessageAtItsEndAndKeepsItWhole) {
    Open();
    window->show();
    // A file name of 300 characters that does not exist produces a long "Could not read" message.
    window->Files().OpenFiles({Path(QString(300, 'x') + ".kss")});
    const QString whole = window->StatusText();
    ASSERT_TRUE(whole.startsWith("Could not read ")) << whole.toStdString();
    QLineEdit* line = nullptr;
    // The status line is the line edit whose tool tip holds the whole message. Its text is cut
    // with an ellipsis and must fit in the line's width.
    for (QLineEdit* edit : window->ClientArea()->findChildren<QLineEdit*>())
        if (edit->toolTip() == whole) line = edit;
    ASSERT_NE(line, nullptr) << "no status line with the whole message in its tool tip";
    EXPECT_TRUE(line->text().startsWith("Could not read ")) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
}

TEST_F(WindowTest, TheStatusLineKeepsMessagesAndLetsALinksRetryGoWhenReceptionEnds) {
    Open();
    QCheckBox* reception = window->receptionPanel().Switch();
    // The fake link fails to open with this text. The status line shows it, and switching
    // reception off replaces it with "Reception off".
    link->openFailure = "refused; retrying in 8 s";
    reception->click();
    EXPECT_TRUE(window->StatusText().contains("retrying in 8 s")) << window->StatusText().toStdString();
    reception->click();
    EXPECT_EQ(window->StatusText(), "Reception off");
    // The byte counts have their own place: the line keeps its message.
    link->openFailure.clear();
    reception->click();
    const QString said = window->StatusText();
    // Five seconds pass on the test clock before bytes arrive. The status text must stay as it
    // was, while the byte count shows in its own field.
    clockMs += 5000;
    link->Deliver(Recording(3));
    EXPECT_EQ(window->StatusText(), said);
    EXPECT_TRUE(window->ByteCountText().startsWith("received ")) << window->ByteCountText().toStdString();
}

TEST_F(WindowTest, TheFrameCountHasItsCaptionAndTheCheckedCaptionIsTheChartedChannel) {
    Open();
    WriteFile("pass.kss", Recording(37));
    window->Files().OpenFiles({Path("pass.kss")});
    ASSERT_EQ(window->FrameCountText(), "37");
    const QLabel* caption = nullptr;
    const QLabel* count = nullptr;
    for (QLabel* label : window->ClientArea()->findChildren<QLabel*>()) {
        if (label->text() == "frames") caption = label;
        if (label->text() == "37") count = label;
    }
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(count, nullptr);
    // The caption sits on the count's row, with its right edge at most 20 px to the left of the
    // count.
    EXPECT_EQ(caption->y(), count->y());
    EXPECT_LE(caption->geometry().right(), count->x());
    EXPECT_GE(caption->geometry().right(), count->x() - 20);

    // Collects the slots whose captions are checked. Exactly one is expected: the charted channel.
    const auto checked = [this] {
        std::vector<int> marked;
        for (int i = 0; i < kChannelCount; ++i)
            if (window->slotsPanel().slot(i).caption->isChecked()) marked.push_back(i);
        return marked;
    };
    EXPECT_EQ(checked(), std::vector<int>{17});  // charted after the file
    window->slotsPanel().slot(61).caption->click();
    EXPECT_EQ(checked(), std::vector<int>{61});
    window->SelectChannel(97);
    EXPECT_EQ(checked(), std::vector<int>{97});
}

TEST_F(WindowTest, TheInfoWindowClosesByItsButtonAndTheMissionChartsDatesStandClear) {
    Open();
    for (QAction* action : window->menuBar()->actions())
        if (action->text() == "&Info") action->trigger();
    QPointer<InfoDialog> info = window->findChild<InfoDialog*>();
    ASSERT_FALSE(info.isNull());
    auto* close = info->findChild<QPushButton*>("close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(info->rect().contains(close->geometry()));
    close->click();
    // Processing the deferred deletes lets a dialog closed with deleteLater be destroyed, and the
    // QPointer then becomes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(info.isNull());

    // The whole-mission chart's first date sits below the lowest number of the
    // value axis, which reaches half a line below the axis.
    MissionChart chart([](int) { return QString(); }, [](int) { return QString(); });
    const QCPAxis* dates = chart.Plot()->xAxis;
    // The dates' tick length plus their label padding must exceed half the height of the
    // value-axis label font by more than 2 px.
    EXPECT_GT(dates->tickLengthOut() + dates->tickLabelPadding(),
              QFontMetrics(chart.Plot()->yAxis->tickLabelFont()).height() / 2 + 2);
}

}  // namespace
}  // namespace kestrel::ui::test
