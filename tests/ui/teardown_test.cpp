// Closing the window in the middle of a live run: over a real KISS-over-TCP
// connection and a real serial line, with sharing waiting on a server that does
// not answer. The run ends quietly, its recording is whole and the spool keeps
// every frame (the sanitizer build turns a late report to a widget into a failure).
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>

#include <fstream>

#include "generator.h"
#include "httpserver.h"
#include "kissfile.h"
#include "loopbackserver.h"
#include "pseudoterminal.h"
#include "receptionpanel.h"
#include "serialdeframer.h"
#include "spool.h"
#include "waitfor.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

using kestrel::test::HttpServer;
using kestrel::test::WaitFor;

std::vector<std::vector<uint8_t>> Frames(size_t count) {
    gen::Options options;
    options.frames = count;
    options.seed = 21;
    options.repeatProbability = 0;
    return gen::GenerateFrames(options);
}

class TeardownTest : public WindowTest {
protected:
    // conf.ini for a link, sharing with a server that never answers.
    std::string Conf(const std::string& linkLine) const {
        return linkLine + "\r\nSIDS_URL=" + server.Url() +
               "\r\nNORAD_ID=99999\r\nCALLSIGN=DL1ABC\r\nLATITUDE=52.52\r\nLONGITUDE=13.405\r\n";
    }
    // The frames waiting in the spool after the window has gone.
    size_t Spooled() const {
        std::string why;
        const auto folder = ServerSpoolFolder(Path("user-data/spool").toStdString(), server.Url(), why);
        auto spool = folder ? Spool::Open(*folder, 1000, why) : nullptr;
        return spool ? spool->Size() : 0;
    }
    // Switches reception on and calls send.
    void StartReceiving(const std::function<void()>& send = {}) {
        window->show();
        window->receptionPanel().Switch()->click();
        if (send) send();
    }
    // Waits until the decoder has every frame, then closes the window mid-run.
    QString ReceiveAndClose(int frames) {
        EXPECT_TRUE(WaitFor([&] { return window->decoder().FrameCount >= frames; }, 10000));
        const QString recording = window->receptionPanel().RecordingPath();
        EXPECT_FALSE(recording.isEmpty());
        window->close();
        window.reset();
        return recording;
    }

    HttpServer server{[](size_t) { return HttpServer::Answer::Hang; }};
};

TEST_F(TeardownTest, ClosingDuringAKissTcpRunEndsQuietlyWithEverythingKept) {
    kestrel::test::LoopbackServer tnc;
    tnc.Listen();
    const auto frames = Frames(6);
    std::vector<uint8_t> stream;
    for (const auto& image : frames) gen::AppendKiss(stream, image);
    std::atomic<bool> closed = false;
    tnc.Run([&](kestrel::test::LoopbackServer& peer) {
        if (!peer.Accept()) return;
        peer.Send(stream.data(), stream.size());
        // Connected until the window has gone, so the link closes in its teardown.
        while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peer.Close();
    });
    fakeLinks = false;
    Open(Conf("KISS_TCP=127.0.0.1:" + std::to_string(tnc.Port())));
    StartReceiving();
    const QString recording = ReceiveAndClose(6);
    closed = true;
    tnc.Join();

    Decoder replay;
    ASSERT_TRUE(DecodeKissFile(replay, recording.toStdString()).ok);
    EXPECT_EQ(replay.FrameCount, 6);
    EXPECT_EQ(Spooled(), 6u);
}

TEST_F(TeardownTest, ClosingDuringASerialRunEndsQuietlyWithEverythingKept) {
    kestrel::test::PseudoTerminal tty;
    ASSERT_FALSE(tty.Path().empty());
    std::vector<uint8_t> stream;
    for (const auto& image : Frames(4)) gen::AppendSerial(stream, image);
    fakeLinks = false;
    Open(Conf("SERIAL_PORT=" + tty.Path()));
    StartReceiving([&] { ASSERT_TRUE(tty.Write(stream)); });
    const QString recording = ReceiveAndClose(4);

    std::ifstream in(recording.toStdString(), std::ios::binary);
    const std::vector<uint8_t> recorded{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(recorded, stream);
    EXPECT_EQ(Spooled(), 4u);
}

}  // namespace
}  // namespace kestrel::ui::test
