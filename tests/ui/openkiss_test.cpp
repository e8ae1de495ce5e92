// "Open Kiss File": the dialog seam, several files in order, after-file steps, cancel.
#include <QApplication>
#include <QListView>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include <sys/stat.h>

#include "framebuilder.h"
#include "historyplot.h"
#include "chartpanel.h"
#include "slotspanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

using kestrel::test::FrameBuilder;
using kestrel::test::Hex;
using kestrel::test::KissFile;

// Builds a KISS log of two frames with consecutive sequence numbers. The first holds one packet
// 131 of 65 zero bytes at stamp. The second holds packets 171 and 12, both at stamp + 5, so each
// call adds one record to each of those packet tables.
std::vector<uint8_t> Pass(uint16_t firstSequence, uint32_t stamp) {
    const auto a = FrameBuilder(firstSequence).Packet(131, stamp, std::vector<uint8_t>(65, 0)).Padding().Build();
    const auto b = FrameBuilder(static_cast<uint16_t>(firstSequence + 1))
                       .Packet(171, stamp + 5, Hex("FF 38 1C E8"))
                       .Packet(12, stamp + 5, Hex("01"))
                       .Padding()
                       .Build();
    return KissFile({a, b});
}

// Two files of two frames each give a frame count of 4 and two records per packet id. Because
// b.kss is chosen first, the oldest AocsState record carries b.kss's stamp, and the current file
// is a.kss, the last one decoded.
TEST_F(WindowTest, OpensFilesInOrderAndShowsSlot17) {
    Open();
    WriteFile("b.kss", Pass(1, 833630400));
    WriteFile("a.kss", Pass(10, 833630500));
    // The dialog seam hands this list to the next OpenKissFile call, keeping the order given (b
    // before a), which the timestamp check below depends on.
    dialogAnswers.push_back(QStringList{Path("b.kss"), Path("a.kss")});
    window->Files().OpenKissFile();

    const HistoryTable& aocs = window->decoder().Tables[TableId::AocsState];
    ASSERT_EQ(aocs.RecordCount, 2);
    EXPECT_EQ(aocs.TimeStamp(1), 833630400);  // b.kss first, as chosen
    EXPECT_EQ(window->CurrentFile(), Path("a.kss"));
    EXPECT_EQ(window->CallSignText(), "QZ7KLM");
    EXPECT_EQ(window->FrameCountText(), "4");
    EXPECT_EQ(window->PacketIdCountLines(), (QStringList{"0: 4", "12: 2", "131: 2", "171: 2"}));
    EXPECT_EQ(window->SelectedChannel(), 17);
    EXPECT_EQ(window->chartPanel().Title(), "Ang Acc X");
    EXPECT_EQ(window->chartPanel().Plot()->RowCount(), 2);
    EXPECT_EQ(window->slotsPanel().PositionText(), "#1 / 2");
    EXPECT_EQ(window->PacketLogView()->model()->rowCount(), 6);
    // The caption checked is the channel charted, also when the program selected it.
    EXPECT_TRUE(window->slotsPanel().slot(17).caption->isChecked());
    EXPECT_FALSE(window->slotsPanel().slot(6).caption->isChecked());

    // Cancelled: nothing is decoded again, the slots are labelled again.
    window->slotsPanel().slot(14).caption->setText("changed");
    // No answer is queued this time, so the dialog counts as cancelled: dialogsShown reaches 2
    // while RecordCount stays 2. The caption edited above comes back as "Ang Rate X", so the slots
    // are relabelled even on cancel, and the earlier two chosen files are kept.
    window->Files().OpenKissFile();
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_EQ(aocs.RecordCount, 2);
    EXPECT_EQ(window->slotsPanel().slot(14).caption->text(), "Ang Rate X");
    EXPECT_EQ(window->ChosenKissFiles().size(), 2);
}

// Of a missing file and an empty one, the status names the missing one. Channel 17 is still
// selected, and the call-sign field keeps the empty file's path because no frame supplied a call
// sign.
TEST_F(WindowTest, UnreadableAndEmptyFilesStillEndTheirSteps) {
    Open();
    WriteFile("empty.kss", {});
    dialogAnswers.push_back(QStringList{Path("missing.kss"), Path("empty.kss")});
    window->Files().OpenKissFile();
    EXPECT_TRUE(window->StatusText().contains("missing.kss")) << window->StatusText().toStdString();
    EXPECT_EQ(window->SelectedChannel(), 17);
    EXPECT_EQ(window->Text6(), "0");
    EXPECT_EQ(window->CallSignText(), Path("empty.kss"));  // no frame replaced the path
}

TEST_F(WindowTest, OnlyRegularFilesAreRead) {
    Open();
    // Creates a named pipe in the test folder; if it cannot be made, the whole test stops here.
    ASSERT_EQ(mkfifo(Path("pipe.kss").toUtf8().constData(), 0600), 0);
    const std::pair<QString, const char*> cases[] = {
        {Path("pipe.kss"), "is not a regular file"},  // would wait for a writer for ever
        {QStringLiteral("/dev/zero"), "is not a regular file"},  // would never end
        {Path("."), "is a folder"},
    };
    // Each case queues one dialog answer and expects the exact status built from the path and its
    // reason. After all three, framesHandled is still 0, so none of them was read.
    for (const auto& [path, why] : cases) {
        dialogAnswers.push_back(QStringList{path});
        window->Files().OpenKissFile();
        EXPECT_EQ(window->StatusText(), QStringLiteral("Could not read %1: %2").arg(path, why));
        EXPECT_EQ(window->SelectedChannel(), 17);  // the after-file steps still ran
    }
    EXPECT_EQ(window->decoder().framesHandled, 0);
}

// The drag-enter event must be accepted before a drop is delivered. processEvents then runs queued
// events, so any work the drop posted is done before the Battery record and the current file are
// checked.
TEST_F(WindowTest, DroppedFilesAreDecoded) {
    Open();
    WriteFile("pass.kss", Pass(1, 833630400));
    window->show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("pass.kss"))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    QApplication::processEvents();
    EXPECT_EQ(window->decoder().Tables[TableId::Battery].RecordCount, 1);
    EXPECT_EQ(window->CurrentFile(), Path("pass.kss"));
}

}  // namespace
}  // namespace kestrel::ui::test
