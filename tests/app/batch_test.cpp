// The batch decoder: outputs, CSV files, hex dumps, live reception through a
// pseudo-terminal, exit status and messages.
#include "batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "csvexport.h"
#include "framebuilder.h"
#include "tempfolder.h"
#include "pseudoterminal.h"
#include "serialdeframer.h"
#include "serialframes.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
using test::KissFile;
using test::PseudoTerminal;
using test::SerialFrame;
namespace fs = std::filesystem;

// Three frames behind a separator each, the last one with or without a separator after it.
std::vector<uint8_t> SerialStream(bool lastEnded) {
    const std::vector<uint8_t> separator(kFrameSeparator.begin(), kFrameSeparator.end());
    std::vector<uint8_t> stream;
    for (const auto& frame : {SerialFrame(1, 171, 833630400, Hex("FF 38 1C E8")),
                              SerialFrame(2, 103, 833630405, Hex("00 00 7F 80")),
                              SerialFrame(3, 171, 833630410, Hex("FF 38 1C E8"))}) {
        stream.insert(stream.end(), separator.begin(), separator.end());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    if (lastEnded) stream.insert(stream.end(), separator.begin(), separator.end());
    return stream;
}

// What the program prints, watched from another thread while it runs.
class WatchedOutput : public std::streambuf {
public:
    // Waits (10 s at most) until `lines` lines have been printed.
    bool WaitForLines(size_t lines) {
        std::unique_lock lock(mutex_);
        return printed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) >= lines;
        });
    }
    std::string Text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char one = traits_type::to_char_type(c);
            xsputn(&one, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard lock(mutex_);
        text_.append(s, static_cast<size_t>(n));
        printed_.notify_all();
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable printed_;
    std::string text_;
};

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto frame1 = FrameBuilder(1).Packet(171, 833630400, Hex("FF 38 1C E8")).Padding().Build();
        const auto frame2 = FrameBuilder(2)
                                .Packet(103, 833630405, Hex("00 00 7F 80"), 1, 4)
                                .Packet(12, 833630405, Hex("01"))
                                .Padding()
                                .Build();
        pass_ = Write("pass.kss", KissFile({frame1, frame2, frame2}));
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) { return folder_.Write(name, bytes); }
    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return RunBatch(args, out_, err_);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::TempFolder folder_;
    const fs::path& dir_ = folder_.Path();
    std::string pass_;
    std::ostringstream out_, err_;
};

TEST_F(BatchTest, LogsAndCounts) {
    ASSERT_EQ(Run({"--counts", pass_}), kExitOk);
    EXPECT_EQ(out_.str(), "0: 2\n12: 1\n103: 1\n171: 1\n");

    ASSERT_EQ(Run({"--packet-log", pass_}), kExitOk);
    EXPECT_EQ(out_.str(),
              "offset: 22 | SPLEN: 4 | REAL_TIME | 0 | 2026-06-01 12:00:00 | OBC_0 | 171 (TmEpsCtrlBatteryPowerTemp)\n"
              "offset: 22 | SPLEN: 4 | BUS_HISTORY | 0 | 2026-06-01 12:00:05 | OBC_0 | 103 (OBCTemperature)\n"
              "offset: 37 | SPLEN: 1 | REAL_TIME | 0 | 2026-06-01 12:00:05 | OBC_0 | 12 (StdTmPDH)\n");

    ASSERT_EQ(Run({"--frame-log", pass_}), kExitOk);
    const std::string log = out_.str();
    EXPECT_TRUE(log.starts_with("001 | ")) << log;
    EXPECT_NE(log.find("...\r\n003 | "), std::string::npos);
}

TEST_F(BatchTest, SummaryAndFilesInOrder) {
    ASSERT_EQ(Run({pass_, pass_}), kExitOk);
    const std::string summary = out_.str();
    EXPECT_NE(summary.find("Files: 2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Frames: 6"), std::string::npos) << summary;
    EXPECT_NE(summary.find("171 TmEpsCtrlBatteryPowerTemp: 2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2026-06-01 12:00:00 -> 2026-06-01 12:00:05"), std::string::npos) << summary;
}

TEST_F(BatchTest, CsvFiles) {
    const fs::path out = dir_ / "csv" / "deep";
    ASSERT_EQ(Run({"--csv", out.string(), pass_}), kExitOk) << err_.str();
    const std::string battery = Read(out / "171_TmEpsCtrlBatteryPowerTemp.csv");
    EXPECT_TRUE(battery.starts_with("record,timestamp,time,I2C Current (mA),Batt A Volt (V),")) << battery;
    EXPECT_NE(battery.find("\r\n1,833630400,2026-06-01 12:00:00,-200,7.4,"), std::string::npos) << battery;
    const std::string temps = Read(out / "103_OBCTemperature.csv");
    EXPECT_NE(temps.find("1,833630405,2026-06-01 12:00:05,0,100.000000025,-100.7874016,"), std::string::npos)
        << temps;
    // Equal captions in one file are made unique.
    const std::string aocs = Read(out / "131_TmAocsStateEstimationA.csv");
    EXPECT_NE(aocs.find("MagField X (nT),"), std::string::npos);
    EXPECT_NE(aocs.find("MagField X (nT) #2"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
}

TEST_F(BatchTest, ErrorsAndUsage) {
    EXPECT_EQ(Run({}), kExitUsage);
    EXPECT_NE(err_.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(Run({"--bogus", pass_}), kExitUsage);
    EXPECT_EQ(Run({"--csv"}), kExitUsage);
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_NE(out_.str().find("--packet-log"), std::string::npos);

    // A missing file is named; the other files are still decoded.
    const std::string missing = (dir_ / "missing.kss").string();
    EXPECT_EQ(Run({"--counts", missing, pass_}), kExitFileError);
    EXPECT_NE(err_.str().find(missing), std::string::npos);
    EXPECT_EQ(out_.str(), "0: 2\n12: 1\n103: 1\n171: 1\n");
    EXPECT_EQ(Run({"--counts", dir_.string()}), kExitFileError);

    // Live reception: a device that cannot be opened is named with the reason.
    const std::string noDevice = (dir_ / "ttyNone").string();
    EXPECT_EQ(Run({"--serial", noDevice}), kExitFileError);
    EXPECT_NE(err_.str().find("cannot open " + noDevice + ": No such file"), std::string::npos) << err_.str();
    EXPECT_EQ(Run({"--serial", noDevice, pass_}), kExitUsage);
    EXPECT_EQ(Run({"--serial", noDevice, "--duration", "0"}), kExitUsage);
    EXPECT_EQ(Run({"--serial", noDevice, "--duration", "5s"}), kExitUsage);
    EXPECT_EQ(Run({"--duration", "5", pass_}), kExitUsage);

    // A CSV folder that cannot be made (a file stands in its way) is an error.
    Write("blocker", {1});
    EXPECT_EQ(Run({"--csv", (dir_ / "blocker" / "x").string(), pass_}), kExitFileError);
    EXPECT_FALSE(err_.str().empty());
}

TEST_F(BatchTest, TextFilesAreHexDumps) {
    const auto frame1 = FrameBuilder(1).Packet(171, 833630400, Hex("FF 38 1C E8")).Padding().Build();
    const auto frame2 = FrameBuilder(2).Packet(103, 833630405, Hex("00 00 7F 80"), 1, 4).Padding().Build();
    const std::string text = test::HexDump(frame1, 8, "\r\n") + test::HexDump(frame2, 8, "\r\n") + "\r\n";
    const std::string dump = Write("dump.TXT", {text.begin(), text.end()});
    // Each text file is its own command: its frames are numbered from 1 again.
    ASSERT_EQ(Run({"--counts", "--frame-log", pass_, dump}), kExitOk) << err_.str();
    std::string numbers;
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);)
        if (line.find(" | ") == 3) numbers += line.substr(0, 4);
    EXPECT_EQ(numbers, "001 002 003 001 002 ");
    EXPECT_TRUE(out_.str().starts_with("0: 4\n12: 1\n103: 2\n171: 2\n")) << out_.str();
}

TEST_F(BatchTest, SerialThroughPseudoTerminal) {
    // The three ways reception stops; each prints and writes what was decoded.
    enum class Stop { HangUp, Signal, Duration };
    for (const Stop stop : {Stop::HangUp, Stop::Signal, Stop::Duration}) {
        SCOPED_TRACE(static_cast<int>(stop));
        PseudoTerminal tty;
        ASSERT_FALSE(tty.Path().empty());
        WatchedOutput watched;
        std::ostream out(&watched);
        const fs::path csv = dir_ / ("csv" + std::to_string(static_cast<int>(stop)));
        std::vector<std::string> args = {"--serial", tty.Path(), "--packet-log", "--counts", "--csv", csv.string()};
        std::thread tnc;
        bool seen = true;
        if (stop == Stop::Duration) {
            // The line stays open; the last frame, which no separator ends, is
            // decoded at the stop.
            ASSERT_TRUE(tty.Write(SerialStream(false)));
            args.insert(args.end(), {"--duration", "0.3"});
        } else {
            // The TNC sends its frames; once the program has printed their packets,
            // it goes away or the program is told to stop.
            tnc = std::thread([&, stop] {
                seen = tty.Write(SerialStream(true)) && watched.WaitForLines(3);
                if (stop == Stop::Signal && seen) kill(getpid(), SIGTERM);
                else tty.CloseMaster();
            });
        }
        const int status = RunBatch(args, out, err_);
        if (tnc.joinable()) tnc.join();
        EXPECT_TRUE(seen);
        ASSERT_EQ(status, kExitOk) << err_.str();
        // The packet log as it came, then the counts.
        EXPECT_EQ(
            watched.Text(),
            "offset: 22 | SPLEN: 4 | REAL_TIME | 0 | 2026-06-01 12:00:00 | OBC_0 | 171 (TmEpsCtrlBatteryPowerTemp)\n"
            "offset: 22 | SPLEN: 4 | REAL_TIME | 0 | 2026-06-01 12:00:05 | OBC_0 | 103 (OBCTemperature)\n"
            "offset: 22 | SPLEN: 4 | REAL_TIME | 0 | 2026-06-01 12:00:10 | OBC_0 | 171 (TmEpsCtrlBatteryPowerTemp)\n"
            "0: 3\n103: 1\n171: 2\n");
        const std::string battery = Read(csv / "171_TmEpsCtrlBatteryPowerTemp.csv");
        EXPECT_NE(battery.find("\r\n1,833630400,2026-06-01 12:00:00,-200,7.4,"), std::string::npos) << battery;
        EXPECT_NE(battery.find("\r\n2,833630410,"), std::string::npos) << battery;
    }
    // Without an output option: the summary names the device.
    PseudoTerminal tty;
    ASSERT_TRUE(tty.Write(SerialStream(true)));
    ASSERT_EQ(Run({"--serial", tty.Path(), "--duration", "0.2"}), kExitOk);
    EXPECT_TRUE(out_.str().starts_with("Device: " + tty.Path() + "\nBytes received: 1704\nSeparators: 4\nFrames: 3\n"))
        << out_.str();
}

TEST(CsvNames, FileAndColumnNames) {
    EXPECT_EQ(CsvFileName(LayoutOf(TableId::AocsState)), "131_TmAocsStateEstimationA.csv");
    const auto columns = CsvColumnNames(LayoutOf(TableId::ObcTemperature));
    ASSERT_GE(columns.size(), 5u);
    EXPECT_EQ(columns[0], "record");
    EXPECT_EQ(columns[3], "Temp Sensor Set");
    EXPECT_EQ(columns[4], "Deck A Temp 1 (C)");
}

}  // namespace
}  // namespace kestrel
