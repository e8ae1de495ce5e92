// The serial link over a real pseudo-terminal: bytes as they come, the peer
// vanishing, a port that cannot be opened; and the file link to a recorded stream.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "filelink.h"
#include "links.h"
#include "pseudoterminal.h"
#include "seriallink.h"
#include "tempfolder.h"
#include "waitfor.h"

namespace kestrel::link {
namespace {

struct Received {
    QByteArray bytes;
    int lost = 0;
    void Watch(ByteLink& link) {
        QObject::connect(&link, &ByteLink::BytesArrived, [this](const QByteArray& b) { bytes += b; });
        QObject::connect(&link, &ByteLink::Lost, [this] { ++lost; });
    }
};

TEST(SerialLink, BytesThenThePeerVanishes) {
    test::PseudoTerminal tty;
    ASSERT_FALSE(tty.Path().empty());
    const std::unique_ptr<ByteLink> link = MakeDeviceLink(QString::fromStdString(tty.Path()));
    ASSERT_NE(dynamic_cast<SerialLink*>(link.get()), nullptr);
    Received received;
    received.Watch(*link);
    link->Open();
    ASSERT_EQ(link->state(), ByteLink::State::Open) << link->StateText().toStdString();

    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);  // line feeds, zeros, C0s
    ASSERT_TRUE(tty.Write(bytes));
    ASSERT_TRUE(test::WaitFor([&] { return received.bytes.size() == static_cast<qsizetype>(bytes.size()); }));
    EXPECT_EQ(received.bytes, QByteArray(reinterpret_cast<const char*>(bytes.data()), 3000));
    link->Tick();  // a pseudo-terminal has no status lines: nothing to report

    tty.CloseMaster();
    ASSERT_TRUE(test::WaitFor([&] { return received.lost > 0; }));
    EXPECT_EQ(received.lost, 1);  // closed at the first error, not in a storm
    EXPECT_EQ(link->state(), ByteLink::State::Failed);
    EXPECT_TRUE(link->StateText().startsWith("Serial port " + QString::fromStdString(tty.Path()) + " closed: "))
        << link->StateText().toStdString();
}

TEST(SerialLink, APortThatCannotBeOpened) {
    SerialLink link(QStringLiteral("/dev/kestrel-no-such-port"));
    link.Open();
    EXPECT_EQ(link.state(), ByteLink::State::Failed);
    EXPECT_TRUE(link.StateText().startsWith("Cannot open /dev/kestrel-no-such-port: ")) << link.StateText().toStdString();
    EXPECT_FALSE(link.Reason().isEmpty());
}

TEST(FileLink, ARecordedStreamToItsEnd) {
    test::TempFolder folder;
    std::string content(200000, 'x');
    const std::string path = folder.Write("stream.bin", content);
    const std::unique_ptr<ByteLink> link = MakeDeviceLink(QString::fromStdString(path));
    Received received;
    received.Watch(*link);
    link->Open();
    ASSERT_EQ(link->state(), ByteLink::State::Open);
    ASSERT_TRUE(test::WaitFor([&] { return received.lost > 0; }));
    EXPECT_EQ(received.bytes.size(), 200000);
    EXPECT_TRUE(link->Reason().isEmpty());  // its end is no failure

    FileLink missing(QString::fromStdString((folder / "none.bin").string()));
    missing.Open();
    EXPECT_EQ(missing.state(), ByteLink::State::Failed);
    EXPECT_EQ(missing.Reason(), "No such file or directory");
    FileLink directory(QString::fromStdString(folder.Path().string()));
    directory.Open();
    EXPECT_EQ(directory.Reason(), "Is a directory");
}

}  // namespace
}  // namespace kestrel::link

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
