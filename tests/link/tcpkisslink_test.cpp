// The KISS-over-TCP link against a server of the test's own on the loopback: a
// refused connection tried again, a connection lost and made again, nothing sent.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "tcpkisslink.h"
#include "waitfor.h"

namespace kestrel::link {
namespace {

TEST(HostPort, Parsing) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:8001", "127.0.0.1:8001"}, {" localhost:8001 ", "localhost:8001"},
        {"[::1]:8001", "[::1]:8001"},         {"tnc.example.org:1", "tnc.example.org:1"},
        {"127.0.0.1", nullptr},               {":8001", nullptr},
        {"host:0", nullptr},                  {"host:65536", nullptr},
        {"host:80x", nullptr},                {"::1:8001", nullptr},
        {"[::1]8001", nullptr},               {"", nullptr},
    };
    for (const auto& [text, shown] : cases) {
        const auto parsed = ParseHostPort(QString::fromUtf8(text));
        if (shown == nullptr) {
            EXPECT_FALSE(parsed) << text;
        } else {
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(parsed->Text().toStdString(), shown);
        }
    }
}

TEST(TcpKissLink, RefusedThenAcceptedLostAndMadeAgain) {
    // A port nobody listens on yet.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();

    TcpKissLink link(HostPort{QStringLiteral("127.0.0.1"), port});
    QByteArray received;
    int lost = 0;
    QStringList states;
    QObject::connect(&link, &ByteLink::BytesArrived, [&](const QByteArray& bytes) { received += bytes; });
    QObject::connect(&link, &ByteLink::Lost, [&] { ++lost; });
    QObject::connect(&link, &ByteLink::StateChanged, [&] { states << link.StateText(); });

    link.Open();
    EXPECT_EQ(link.state(), ByteLink::State::Connecting);
    ASSERT_TRUE(test::WaitFor([&] { return link.state() == ByteLink::State::Failed; }));
    EXPECT_TRUE(link.StateText().startsWith(QStringLiteral("Cannot connect to 127.0.0.1:%1: ").arg(port)))
        << link.StateText().toStdString();
    EXPECT_TRUE(link.StateText().endsWith("; retrying in 1 s")) << link.StateText().toStdString();
    EXPECT_EQ(lost, 0);  // nothing was open, nothing to drop

    // The TNC comes up: the next try connects.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(test::WaitFor([&] { return server.hasPendingConnections() || link.state() == ByteLink::State::Open; }));
    ASSERT_TRUE(test::WaitFor([&] { return link.state() == ByteLink::State::Open; }));
    EXPECT_EQ(link.StateText(), QStringLiteral("Connected to 127.0.0.1:%1").arg(port));
    QTcpSocket* tnc = server.nextPendingConnection();
    ASSERT_NE(tnc, nullptr);
    tnc->write(QByteArray::fromHex("C0001122"));
    ASSERT_TRUE(test::WaitFor([&] { return received.size() == 4; }));

    // The TNC goes away in the middle of a frame: the loss is said once, and the
    // link tries again after a second.
    tnc->close();
    ASSERT_TRUE(test::WaitFor([&] { return lost == 1; }));
    EXPECT_TRUE(link.StateText().startsWith("Connection lost: ")) << link.StateText().toStdString();
    EXPECT_TRUE(link.StateText().endsWith("; retrying in 1 s")) << link.StateText().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return link.state() == ByteLink::State::Open; }));
    QTcpSocket* again = server.nextPendingConnection();
    ASSERT_NE(again, nullptr);
    again->write(QByteArray::fromHex("C00033C0"));
    ASSERT_TRUE(test::WaitFor([&] { return received.size() == 8; }));
    EXPECT_EQ(lost, 1);

    // Nothing is ever sent to the TNC.
    test::WaitFor([] { return false; }, 50);
    EXPECT_EQ(again->bytesAvailable(), 0);

    link.Close();
    EXPECT_EQ(link.state(), ByteLink::State::Off);
    ASSERT_TRUE(test::WaitFor([&] { return again->state() == QAbstractSocket::UnconnectedState; }));
    test::WaitFor([] { return false; }, 1200);  // a closed link does not try again
    EXPECT_FALSE(server.hasPendingConnections());
}

}  // namespace
}  // namespace kestrel::link
