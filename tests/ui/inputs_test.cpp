// "Open Text File" and live reception through a real pseudo-terminal.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <random>

#include "generator.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

std::vector<std::vector<uint8_t>> Frames(size_t count, uint64_t seed) {
    gen::Options options;
    options.frames = count;
    options.seed = seed;
    options.repeatProbability = 0;
    return gen::GenerateFrames(options);
}

std::string HexDump(const std::vector<std::vector<uint8_t>>& frames) {
    std::string text;
    for (const auto& image : frames) gen::AppendHexDump(text, image, 8, true);
    return text;
}

TEST_F(WindowTest, TextFilesInSortedOrderWithTheirOwnFrameCount) {
    Open();
    const auto first = Frames(3, 1);
    const auto second = Frames(2, 2);
    const std::string a = HexDump(first), b = HexDump(second);
    WriteFile("b.txt", std::vector<uint8_t>(b.begin(), b.end()));
    WriteFile("A.txt", std::vector<uint8_t>(a.begin(), a.end()));
    dialogAnswers.push_back(QStringList{Path("b.txt"), Path("A.txt")});
    window->OpenTextFile();
    EXPECT_EQ(window->ChosenTextFiles().Line(0), Path("A.txt").toStdString());
    EXPECT_EQ(window->CurrentFile(), Path("b.txt"));
    EXPECT_EQ(window->StatusText(), "Read from: " + Path("b.txt"));
    EXPECT_EQ(window->decoder().FrameCount, 5);
    EXPECT_EQ(window->decoder().frameLog.Size(), 5u);  // each frame once, at its end line
    EXPECT_EQ(window->SelectedChannel(), 17);

    window->OpenKissFile();  // cancelled: nothing
    dialogAnswers.push_back(std::nullopt);
    window->OpenTextFile();  // cancelled: FrameCount restarts, nothing decoded
    EXPECT_EQ(window->decoder().FrameCount, 0);
    EXPECT_EQ(window->FrameCountText(), "5");  // only a handed-on frame shows the count
    EXPECT_EQ(window->StatusText(), "Read from: ");
    EXPECT_TRUE(window->CurrentFile().isEmpty());
}

// A pseudo-terminal whose slave the window opens through conf.ini.
struct Pty {
    int master = -1;
    QString slave;
    Pty() {
        int slaveFd = -1;
        char name[256] = {};
        if (openpty(&master, &slaveFd, name, nullptr, nullptr) == 0) {
            slave = QString::fromLocal8Bit(name);
            ::close(slaveFd);
        }
    }
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void Write(const uint8_t* data, size_t size) const {
        while (size > 0) {
            const ssize_t n = ::write(master, data, size);
            if (n <= 0) return;
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
};

// Runs the event loop until the condition holds or five seconds pass.
bool WaitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    while (!condition() && clock.elapsed() < 5000) {
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

class ReceptionTest : public WindowTest {
protected:
    void OpenOn(const Pty& pty) {
        const std::string conf = "SERIAL_PORT=" + pty.slave.toStdString() + "\r\n";
        Open(conf.c_str());
    }
};

TEST_F(ReceptionTest, ChunkingDoesNotChangeTheTables) {
    std::vector<uint8_t> stream;
    for (const auto& image : Frames(12, 5)) gen::AppendSerial(stream, image);

    // What the stream decodes to, fed in one piece without a window.
    Decoder expected;
    SerialDeframer reference(expected);
    reference.StartReception();
    reference.Feed(stream.data(), stream.size());

    std::mt19937 rng(3);
    for (const int chunking : {0, 1, 2}) {  // one piece, single bytes, random chunks
        Pty pty;
        ASSERT_FALSE(pty.slave.isEmpty());
        OpenOn(pty);
        window->ReceptionBox()->click();
        ASSERT_TRUE(window->PortOpen()) << window->StatusText().toStdString();
        EXPECT_EQ(window->LightColor(), QColor(0, 192, 0));
        for (size_t i = 0; i < stream.size();) {
            size_t n = chunking == 0 ? stream.size() : chunking == 1 ? 1 : 1 + rng() % 700;
            n = std::min(n, stream.size() - i);
            pty.Write(stream.data() + i, n);
            i += n;
            if (chunking == 1 && i % 512 == 0) WaitFor([] { return true; });
        }
        ASSERT_TRUE(WaitFor([&] { return window->decoder().FrameCount == expected.FrameCount; }))
            << chunking << ": " << window->decoder().FrameCount;
        for (const auto& layout : kPacketLayouts) {
            const HistoryTable& got = window->decoder().Tables[layout.table];
            const HistoryTable& want = expected.Tables[layout.table];
            ASSERT_EQ(got.RecordCount, want.RecordCount) << layout.name;
            for (int n = 1; n <= got.StoredCount(); ++n)
                for (int v = 0; v < got.ValueCount(); ++v) ASSERT_EQ(got.Value(n, v), want.Value(n, v));
        }
        EXPECT_EQ(window->Text6(), "12");
        EXPECT_TRUE(window->StatusText().startsWith(QString::number(stream.size()) + " Bytes received  Readbuffer: "))
            << window->StatusText().toStdString();

        // The peer vanishes: the port closes at the first error, the light turns red.
        pty.Close();
        ASSERT_TRUE(WaitFor([&] { return !window->PortOpen(); }));
        EXPECT_TRUE(window->StatusText().contains("closed")) << window->StatusText().toStdString();
        window->TimerTick();
        EXPECT_EQ(window->LightColor(), QColor(255, 0, 0));
        window->ChartChannel(61);
        const QString charted = window->Text6();
        window->ReceptionBox()->click();  // off: nothing left to decode, nothing else changes
        EXPECT_EQ(window->LightColor(), QColor(192, 192, 192));
        EXPECT_EQ(window->Text6(), charted);
    }
}

TEST_F(ReceptionTest, APortThatCannotBeOpenedShowsRed) {
    Open("SERIAL_PORT=/dev/kestrel-no-such-port\r\n");
    window->ReceptionBox()->click();
    EXPECT_FALSE(window->PortOpen());
    window->TimerTick();
    EXPECT_EQ(window->LightColor(), QColor(255, 0, 0));
    EXPECT_TRUE(window->StatusText().contains("/dev/kestrel-no-such-port"));
}

}  // namespace
}  // namespace kestrel::ui::test
