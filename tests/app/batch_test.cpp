// The batch decoder: outputs, CSV files, hex dumps, live reception through a
// pseudo-terminal, exit status and messages.
#include "batch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "csvexport.h"
#include "generator.h"
#include "kissfile.h"
#include "httpserver.h"
#include "loopbackserver.h"
#include "recorder.h"
#include "reception.h"
#include "outputs.h"
#include "framebuilder.h"
#include "tempfolder.h"
#include "programrun.h"
#include "pseudoterminal.h"
#include "serialdeframer.h"
#include "serialframes.h"
#include "spool.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
using test::KissFile;
using test::ProgramRun;
using test::PseudoTerminal;
using test::RunProgram;
using test::StartProgram;
using test::WaitProgram;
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
    EXPECT_EQ(err_.str(), "");

    // A table that received more than it keeps says so.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 1; i <= 2635; ++i)
        frames.push_back(FrameBuilder(static_cast<uint16_t>(i)).Packet(171, 833630400 + i, Hex("FF 38 1C E8")).Build());
    const std::string many = Write("many.kss", KissFile(frames));
    ASSERT_EQ(Run({"--csv", out.string(), many}), kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), "kestrel-decode: 171_TmEpsCtrlBatteryPowerTemp.csv: 1,000 of 2,635 records written\n");
}

TEST_F(BatchTest, ErrorsAndUsage) {
    // A usage mistake is one line and where help is, not the whole help.
    EXPECT_EQ(Run({}), kExitUsage);
    EXPECT_EQ(err_.str(), "kestrel-decode: no file given\nTry 'kestrel-decode --help' for more information.\n");
    EXPECT_EQ(Run({"--bogus", pass_}), kExitUsage);
    EXPECT_EQ(err_.str(), "kestrel-decode: unknown option --bogus\nTry 'kestrel-decode --help' for more information.\n");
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
    // The ways reception stops; each prints and writes what was decoded. SIGHUP (a
    // closed terminal) stops as SIGTERM does.
    enum class Stop { HangUp, Signal, HangUpSignal, Duration };
    for (const Stop stop : {Stop::HangUp, Stop::Signal, Stop::HangUpSignal, Stop::Duration}) {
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
                else if (stop == Stop::HangUpSignal && seen) kill(getpid(), SIGHUP);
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

TEST_F(BatchTest, AFailedWriteIsAnError) {
    // Standard output on a full device: a long log fails while it is written, a
    // short one only when it is flushed at the end.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--packet-log", pass_}, {"--counts", pass_},
                                                                   {"--help"}}) {
        const ProgramRun run = RunProgram(args, "/dev/full", dir_ / "err.txt");
        EXPECT_EQ(run.status, kExitFileError) << args[0];
        EXPECT_NE(run.err.find("cannot write to standard output: No space left on device"), std::string::npos)
            << run.err;
    }
    const ProgramRun fine = RunProgram({"--counts", pass_}, (dir_ / "out.txt").string(), dir_ / "err.txt");
    EXPECT_EQ(fine.status, kExitOk) << fine.err;
    EXPECT_EQ(Read(dir_ / "out.txt"), "0: 2\n12: 1\n103: 1\n171: 1\n");
}

// Every file of a folder with its content.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_F(BatchTest, CsvExportLosesNothingAndTouchesNothingElse) {
    const fs::path out = dir_ / "csv";
    ASSERT_EQ(Run({"--csv", out.string(), pass_}), kExitOk) << err_.str();
    const auto exported = Files(out);
    ASSERT_EQ(exported.size(), 6u);

    // An input that fails leaves the earlier export exactly as it was.
    EXPECT_EQ(Run({"--csv", out.string(), pass_, (dir_ / "pass-typo.kss").string()}), kExitFileError);
    EXPECT_EQ(Files(out), exported);
    EXPECT_NE(err_.str().find("left as it was"), std::string::npos) << err_.str();

    // Files of the user's with our names: a CSV name holding other text, read-only,
    // and a name like a temporary file's; both stay, and the first is named.
    const fs::path notes = out / "11_StdTmOBC.csv";
    { std::ofstream(notes, std::ios::binary) << "my notes on the OBC\r\n"; }
    fs::permissions(notes, fs::perms::owner_read | fs::perms::group_read);
    const std::string part = Write("csv/.103_OBCTemperature.csv.part", {'m', 'i', 'n', 'e'});
    EXPECT_EQ(Run({"--csv", out.string(), pass_, pass_}), kExitFileError);
    EXPECT_NE(err_.str().find(notes.string() + " is not a CSV export of this program"), std::string::npos)
        << err_.str();
    EXPECT_EQ(Read(notes), "my notes on the OBC\r\n");
    EXPECT_EQ(Read(part), "mine");
    // The other files are ours and were replaced with the new tables.
    EXPECT_NE(Read(out / "171_TmEpsCtrlBatteryPowerTemp.csv").find("\r\n2,833630400,"), std::string::npos);
    EXPECT_EQ(Files(out).size(), 7u);  // no temporary file left behind
}

TEST_F(BatchTest, ConcurrentExportsIntoOneFolderEndWithWholeFiles) {
    // Two runs with different tables write into one folder at the same time, again
    // and again: every file ends as one run's whole export.
    const fs::path out = dir_ / "shared";
    const std::string other = Write("other.kss", KissFile({FrameBuilder(9).Packet(171, 900, Hex("01 02 03 04")).Padding().Build()}));
    std::string first, second;
    {
        std::ostringstream o, e;
        ASSERT_EQ(RunBatch({"--csv", (dir_ / "a").string(), pass_}, o, e), kExitOk);
        ASSERT_EQ(RunBatch({"--csv", (dir_ / "b").string(), other}, o, e), kExitOk);
        first = Read(dir_ / "a" / "171_TmEpsCtrlBatteryPowerTemp.csv");
        second = Read(dir_ / "b" / "171_TmEpsCtrlBatteryPowerTemp.csv");
        ASSERT_NE(first, second);
    }
    const auto exportMany = [&](const std::string& input) {
        for (int i = 0; i < 40; ++i) {
            std::ostringstream o, e;
            RunBatch({"--csv", out.string(), input}, o, e);
        }
    };
    std::thread a(exportMany, pass_), b(exportMany, other);
    a.join();
    b.join();
    const std::string last = Read(out / "171_TmEpsCtrlBatteryPowerTemp.csv");
    EXPECT_TRUE(last == first || last == second) << last;
    EXPECT_EQ(Files(out).size(), 6u);
}

TEST_F(BatchTest, LiveOutputsAreCheckedBeforeReception) {
    // A CSV folder that cannot be made (a file stands in its way) is refused before
    // the device is even opened: the missing device is never reached.
    Write("blocker", {1});
    PseudoTerminal tty;
    ASSERT_TRUE(tty.Write(SerialStream(true)));
    EXPECT_EQ(Run({"--serial", tty.Path(), "--csv", (dir_ / "blocker" / "csv").string()}), kExitUsage);
    EXPECT_NE(err_.str().find("cannot create folder"), std::string::npos) << err_.str();
    EXPECT_EQ(Run({"--serial", (dir_ / "ttyNone").string(), "--csv", (dir_ / "blocker" / "csv").string()}),
              kExitUsage);
}

TEST_F(BatchTest, KissOverTcpDecodesAsTheFileAndRecordsTheRun) {
    gen::Options options;
    options.frames = 60;
    options.seed = 11;
    options.repeatProbability = 0;  // a repeat of the frame cut off would bring its lines back
    std::vector<uint8_t> stream;
    for (const auto& image : gen::GenerateFrames(options)) gen::AppendKiss(stream, image);
    const std::string file = Write("pass.kss", stream);
    ASSERT_EQ(Run({"--packet-log", file}), kExitOk);
    const std::string fromFile = out_.str();
    const size_t lines = static_cast<size_t>(std::count(fromFile.begin(), fromFile.end(), '\n'));

    // The TNC serves the recording in random chunks; in the second run it is not
    // up at first (refused), and it goes away in the middle of a frame and comes back.
    for (const bool troubled : {false, true}) {
        SCOPED_TRACE(troubled);
        test::LoopbackServer tnc;
        if (!troubled) tnc.Listen();
        const std::string recording = (dir_ / (troubled ? "troubled.kss" : "run.kss")).string();
        WatchedOutput watched;
        std::ostream out(&watched);
        size_t sentToUs = 0;
        tnc.Run([&](test::LoopbackServer& server) {
            std::mt19937 rng(troubled ? 2 : 1);
            const auto send = [&](size_t from, size_t to) {
                for (size_t i = from; i < to;) {
                    const size_t n = std::min<size_t>(to - i, 1 + rng() % 1500);
                    if (!server.Send(stream.data() + i, n)) return;
                    i += n;
                }
            };
            if (troubled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server.Listen();
            }
            if (!server.Accept()) return;
            if (!troubled) {
                send(0, stream.size());
                if (watched.WaitForLines(lines)) kill(getpid(), SIGTERM);
            } else {
                const size_t cut = stream.size() / 2 + 7;
                send(0, cut);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sentToUs += server.Received();
                server.Close();
                if (!server.Accept()) return;
                send(static_cast<size_t>(std::find(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end(),
                                                   0xC0) - stream.begin()), stream.size());
                // Once the printing has come to rest, the program is told to stop.
                for (std::string before; before != watched.Text();) {
                    before = watched.Text();
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                kill(getpid(), SIGTERM);
            }
            sentToUs += server.Received();
        });
        const int status = RunBatch({"--kiss-tcp", "127.0.0.1:" + std::to_string(tnc.Port()), "--packet-log",
                                     "--record", recording, "--duration", "20"},
                                    out, err_);
        tnc.Join();
        ASSERT_EQ(status, kExitOk) << err_.str();
        EXPECT_EQ(sentToUs, 0u);  // nothing is sent to the TNC
        const std::string live = watched.Text();
        if (troubled) {
            EXPECT_NE(err_.str().find("Cannot connect to 127.0.0.1:"), std::string::npos) << err_.str();
            EXPECT_NE(err_.str().find("Connection lost: "), std::string::npos) << err_.str();
            EXPECT_LT(live.size(), fromFile.size());  // the frame cut off is dropped
            EXPECT_GT(live.size(), fromFile.size() / 2);
        } else {
            EXPECT_EQ(live, fromFile);
        }
        // The recording opens as a KISS log and gives the run's packet log.
        ASSERT_EQ(Run({"--packet-log", recording}), kExitOk) << err_.str();
        EXPECT_EQ(out_.str(), live);
    }

    // An existing FILE is refused before anything is received, and stays as it was.
    EXPECT_EQ(Run({"--kiss-tcp", "127.0.0.1:9", "--record", pass_}), kExitFileError);
    EXPECT_NE(err_.str().find(pass_ + " exists already"), std::string::npos) << err_.str();
    EXPECT_EQ(Read(pass_).size(), fs::file_size(pass_));
    EXPECT_EQ(Run({"--kiss-tcp", "127.0.0.1"}), kExitUsage);
    EXPECT_EQ(Run({"--kiss-tcp", "127.0.0.1:8001", pass_}), kExitUsage);
    EXPECT_EQ(Run({"--record", (dir_ / "x.kss").string(), pass_}), kExitUsage);
}

// A KISS recording as --record writes it: a time frame before each data frame,
// and one frame at the end without a time.
std::vector<uint8_t> TimedRecording() {
    std::vector<uint8_t> bytes;
    const auto frame1 = FrameBuilder(1).Packet(171, 833630400, Hex("FF 38 1C E8")).Padding().Build();
    const auto frame2 = FrameBuilder(2).Packet(103, 833630405, Hex("00 00 7F 80"), 1, 4).Padding().Build();
    for (const auto& [ms, image] : {std::pair{int64_t{1797111005123}, frame1}, std::pair{int64_t{1797111010000}, frame2}}) {
        const auto time = KissTimeFrame(ms);
        bytes.insert(bytes.end(), time.begin(), time.end());
        const auto kiss = KissFile({image});
        bytes.insert(bytes.end(), kiss.begin(), kiss.end());
    }
    const auto untimed = KissFile({FrameBuilder(3).Packet(171, 833630410, Hex("FF 38 1C E8")).Padding().Build()});
    bytes.insert(bytes.end(), untimed.begin(), untimed.end());
    return bytes;
}

TEST_F(BatchTest, SharingStationDataIsCheckedFirst) {
    const std::string spool = (dir_ / "spool").string();
    const std::vector<std::string> station = {"--norad", "99999", "--callsign", "DL1ABC", "--lat", "52.52",
                                              "--lon", "13.405", "--spool", spool};
    struct Case {
        std::vector<std::string> change;  // option and value replaced or added
        const char* message;
    };
    const Case cases[] = {
        {{"--callsign", ""}, "--callsign needs a call sign"},
        {{"--lat", "95"}, "nothing is shared: the latitude must be degrees from -90 to 90, not 95"},
        {{"--sids", "ftp://db.example.org/"}, "nothing is shared: a server address must begin with http:// or https://"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--sids", "http://127.0.0.1:9/api/telemetry/"};
        args.insert(args.end(), station.begin(), station.end());
        const auto at = std::find(args.begin(), args.end(), c.change[0]);
        if (at == args.begin()) args[1] = c.change[1];
        else *(at + 1) = c.change[1];
        args.push_back(pass_);
        EXPECT_EQ(Run(args), kExitUsage) << c.message;
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
        EXPECT_FALSE(fs::exists(spool));  // nothing was read, nothing spooled
    }
    EXPECT_EQ(Run({"--callsign", "DL1ABC", pass_}), kExitUsage);  // station data without a server
}

TEST_F(BatchTest, SharingARecordingDryRunAndForReal) {
    const std::string recording = Write("timed.kss", TimedRecording());
    const std::string spool = (dir_ / "spool").string();
    std::vector<std::string> args = {"--norad", "99999", "--callsign", "DL1ABC", "--lat", "52.52",
                                     "--lon", "-13.405", "--spool", spool, "--counts"};
    // The dry run prints the requests and sends nothing.
    auto dry = args;
    dry.insert(dry.end(), {"--sids", "http://127.0.0.1:9/api/telemetry/", "--sids-dry-run", recording});
    ASSERT_EQ(Run(dry), kExitOk) << err_.str();
    const std::string printed = out_.str();
    EXPECT_TRUE(printed.starts_with("POST http://127.0.0.1:9/api/telemetry/\nnoradID=99999&source=DL1ABC&"
                                    "timestamp=2026-12-12T21%3A30%3A05.123Z&frame=00"))
        << printed;
    EXPECT_NE(printed.find("&locator=longLat&longitude=13.4050W&latitude=52.5200N&version="), std::string::npos);
    EXPECT_NE(printed.find("timestamp=2026-12-12T21%3A30%3A10.000Z"), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4 + 3);  // two requests, the counts
    EXPECT_NE(err_.str().find("1 frames without a known time of reception were not shared"), std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(spool));

    // For real: the timed frames reach the server, a hex dump's frames are left out.
    test::HttpServer server([](size_t) { return test::HttpServer::Answer::Ok; });
    const auto frame = FrameBuilder(5).Packet(171, 833630400, Hex("FF 38 1C E8")).Padding().Build();
    const std::string text = test::HexDump(frame);
    const std::string dump = Write("dump.txt", {text.begin(), text.end()});
    auto real = args;
    real.insert(real.end(), {"--sids", server.Url(), recording, dump});
    ASSERT_EQ(Run(real), kExitOk) << err_.str();
    const auto taken = server.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_NE(taken[0].find("timestamp=2026-12-12T21%3A30%3A05.123Z"), std::string::npos) << taken[0];
    EXPECT_NE(err_.str().find("2 frames without a known time of reception were not shared"), std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("2 frames shared"), std::string::npos) << err_.str();
}

TEST_F(BatchTest, FramesAServerDidNotTakeWaitForTheNextRun) {
    const std::string recording = Write("timed.kss", TimedRecording());
    const std::string spool = (dir_ / "spool").string();
    test::HttpServer server([](size_t request) {
        return request == 0 ? test::HttpServer::Answer::Unavailable : test::HttpServer::Answer::Ok;
    });
    const std::vector<std::string> args = {"--sids", server.Url(), "--norad", "99999", "--callsign", "DL1ABC",
                                           "--lat", "52.52", "--lon", "13.405", "--spool", spool};
    auto first = args;
    first.insert(first.end(), {"--sids-wait", "0", "--counts", recording});
    ASSERT_EQ(Run(first), kExitOk) << err_.str();
    EXPECT_NE(err_.str().find("2 frames wait in the spool for the next run"), std::string::npos)
        << err_.str();
    // The next run has nothing new (a hex dump holds no times): it sends what waits.
    const std::string text = test::HexDump(FrameBuilder(5).Padding().Build());
    auto second = args;
    second.push_back(Write("dump.txt", {text.begin(), text.end()}));
    ASSERT_EQ(Run(second), kExitOk) << err_.str();
    EXPECT_EQ(server.Taken().size(), 2u);
    EXPECT_NE(err_.str().find("2 frames shared"), std::string::npos) << err_.str();
}

TEST(LogPrinter, KeepsOnlyWhatIsStillToBePrinted) {
    test::TempFolder folder;
    gen::Options options;
    options.frames = 400;
    std::vector<uint8_t> bytes;
    for (const auto& image : gen::GenerateFrames(options)) gen::AppendKiss(bytes, image);
    const std::string path = folder.Write("pass.kss", bytes);
    struct Case {
        std::vector<std::string> args;
        size_t framesKept;   // frame-log lines left in the decoder at the end
        bool packetsKept;    // packet-log lines left
    };
    const Case cases[] = {
        {{"--counts"}, 0, false},
        {{"--packet-log"}, 0, false},
        {{"--packet-log", "--frame-log"}, 400, false},
        {{"--frame-log", "--counts", "--packet-log"}, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(path);
        const auto request = std::get<Request>(ParseRequest(args));
        Decoder decoder;
        std::ostringstream out;
        LogPrinter printer(request, decoder, out, false);
        ASSERT_TRUE(DecodeKissFile(decoder, path, [&](uint64_t, uint64_t) { printer.PrintNew(); }).ok);
        printer.PrintNew();
        EXPECT_EQ(decoder.frameLog.Size(), c.framesKept) << c.args[0];
        EXPECT_EQ(decoder.packetLog.Size() > 0, c.packetsKept) << c.args[0];
        EXPECT_GT(decoder.packetsLogged, 2000);
    }
}


// A KISS recording of generated frames, each behind the time of its reception:
// the times from base on, a second apart.
std::vector<uint8_t> TimedPass(uint64_t seed, size_t frames, int64_t base) {
    gen::Options options;
    options.frames = frames;
    options.seed = seed;
    options.repeatProbability = 0;
    std::vector<uint8_t> bytes;
    int64_t ms = base;
    for (const auto& image : gen::GenerateFrames(options)) {
        const auto time = KissTimeFrame(ms);
        ms += 1000;
        bytes.insert(bytes.end(), time.begin(), time.end());
        gen::AppendKiss(bytes, image);
    }
    return bytes;
}

std::vector<std::string> Station(const std::string& spool) {
    return {"--norad", "99999", "--callsign", "DL1ABC", "--lat", "52.52", "--lon", "13.405", "--spool", spool};
}

size_t FramesIn(const fs::path& spoolRoot) {
    size_t frames = 0;
    for (const auto& entry : fs::recursive_directory_iterator(spoolRoot))
        frames += entry.path().extension() == ".frame" ? 1 : 0;
    return frames;
}

TEST_F(BatchTest, TwoProgramsSharingOneSpoolDeliverEveryFrameOnce) {
    test::HttpServer server([](size_t) { return test::HttpServer::Answer::Ok; });
    const std::string spool = (dir_ / "spool").string();
    const std::string a = Write("a.kss", TimedPass(21, 300, 1797111000000));
    const std::string b = Write("b.kss", TimedPass(22, 300, 1797311000000));
    std::vector<pid_t> runs;
    for (const std::string& pass : {a, b}) {
        auto args = Station(spool);
        args.insert(args.end(), {"--sids", server.Url(), "--counts", "--sids-wait", "60", pass});
        const std::string name = fs::path(pass).stem().string();
        runs.push_back(StartProgram(args, (dir_ / (name + ".out")).string(), dir_ / (name + ".err")));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const ProgramRun run = WaitProgram(runs[i], dir_ / (i == 0 ? "a.err" : "b.err"));
        EXPECT_EQ(run.status, kExitOk) << run.err;
        EXPECT_EQ(run.err.find("wait in the spool"), std::string::npos) << run.err;
    }
    // Every frame of both passes reached the server, none twice.
    std::multiset<std::string> times;
    for (const std::string& body : server.Taken()) {
        const size_t at = body.find("timestamp=");
        times.insert(body.substr(at, body.find('&', at) - at));
    }
    EXPECT_EQ(times.size(), 600u);
    EXPECT_EQ(std::set<std::string>(times.begin(), times.end()).size(), 600u);
    EXPECT_EQ(FramesIn(spool), 0u);
}

TEST_F(BatchTest, ARedirectedServerKeepsTheFramesInTheSpool) {
    // An address without its trailing slash: the server answers 301 and would take
    // the GET that follows it with 200.
    test::HttpServer server([](size_t, const std::string& line) {
        if (line.starts_with("POST /api/telemetry "))
            return test::HttpServer::Reply{"HTTP/1.1 301 Moved Permanently\r\nLocation: /api/telemetry/", 0, 0, false,
                                           false, 0};
        return test::HttpServer::Reply{"HTTP/1.1 200 OK", 0, 0, true, false, 0};
    });
    const std::string spool = (dir_ / "spool").string();
    auto args = Station(spool);
    args.insert(args.end(), {"--sids", server.Url("/api/telemetry"), "--sids-wait", "1", "--counts",
                             Write("a.kss", TimedPass(5, 20, 1797111000000))});
    const ProgramRun run = RunProgram(args, (dir_ / "out.txt").string(), dir_ / "err.txt");
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.err.find("the server moved to " + server.Url()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0 frames shared"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("20 frames wait in the spool for the next run"), std::string::npos) << run.err;
    EXPECT_EQ(FramesIn(spool), 20u);
    for (const auto& [line, body] : server.Log()) EXPECT_TRUE(line.starts_with("POST /api/telemetry ")) << line;
}

// A file with a frame's name that the spool did not write is no frame: the server
// gets the recording's frames and nothing else, and the file stays where it is.
TEST_F(BatchTest, AFileTheSpoolDidNotWriteIsNeverSent) {
    test::HttpServer server([](size_t) { return test::HttpServer::Answer::Ok; });
    const std::string spool = (dir_ / "spool").string();
    std::string why;
    const auto folder = ServerSpoolFolder(spool, server.Url(), why);
    ASSERT_TRUE(folder) << why;
    const fs::path stranger = fs::path(*folder) / "0000000000000001.frame";
    std::ofstream(stranger, std::ios::binary) << "a file of someone else's, long enough to hold a frame";
    auto args = Station(spool);
    args.insert(args.end(), {"--sids", server.Url(), Write("timed.kss", TimedRecording())});
    ASSERT_EQ(Run(args), kExitOk) << err_.str();
    const auto taken = server.Taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_NE(taken[0].find("timestamp=2026-12-12T21%3A30%3A05.123Z"), std::string::npos) << taken[0];
    EXPECT_NE(taken[1].find("timestamp=2026-12-12T21%3A30%3A10.000Z"), std::string::npos) << taken[1];
    EXPECT_EQ(err_.str(), "kestrel-decode: 1 frames without a known time of reception were not shared\n"
                          "kestrel-decode: 2 frames shared\n");
    EXPECT_TRUE(fs::exists(stranger));
}

TEST_F(BatchTest, ThePasswordOfAServerIsNeverPrinted) {
    const std::string recording = Write("timed.kss", TimedRecording());
    auto args = Station((dir_ / "spool").string());
    args.insert(args.end(), {"--sids", "http://kestrel:s3cret@127.0.0.1:9/api/telemetry/", "--sids-dry-run",
                             recording});
    ASSERT_EQ(Run(args), kExitOk) << err_.str();
    EXPECT_TRUE(out_.str().starts_with("POST http://127.0.0.1:9/api/telemetry/\n")) << out_.str();
    EXPECT_EQ((out_.str() + err_.str()).find("s3cret"), std::string::npos);
    args = Station((dir_ / "spool").string());
    args.insert(args.end(), {"--sids", "http://kestrel:s3cret@127.0.0.1:99999/", recording});
    EXPECT_EQ(Run(args), kExitUsage);
    EXPECT_NE(err_.str().find("a port from 1 to 65535"), std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().find("s3cret"), std::string::npos) << err_.str();
}

TEST_F(BatchTest, ASpoolThatCannotBeUsedIsSaidOnceBeforeReception) {
    PseudoTerminal tty;
    ASSERT_TRUE(tty.Write(SerialStream(true)));
    const fs::path foreign = dir_ / "foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    for (const std::string& spool : {foreign.string(), std::string("/proc/self/kestrel-spool")}) {
        auto args = Station(spool);
        args.insert(args.end(), {"--sids", "http://127.0.0.1:9/", "--serial", tty.Path(), "--counts"});
        EXPECT_EQ(Run(args), kExitUsage) << spool;
        const std::string said = err_.str();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(err_.str().find("nothing is shared: "), std::string::npos) << err_.str();
        EXPECT_EQ(out_.str(), "");  // nothing received, nothing printed
    }
}

TEST_F(BatchTest, OutputsComeBeforeTheWaitForSharingWhichASecondSignalEnds) {
    test::HttpServer server([](size_t) { return test::HttpServer::Answer::Hang; });
    test::LoopbackServer tnc;
    tnc.Listen();
    const auto stream = TimedPass(3, 20, 1797111000000);
    const fs::path csv = dir_ / "csv";
    WatchedOutput watched;
    std::ostream out(&watched);
    bool outputsFirst = false;
    tnc.Run([&](test::LoopbackServer& peer) {
        if (!peer.Accept() || !peer.Send(stream.data(), stream.size())) return;
        // A frame is on its way to the server that never answers: reception stops.
        for (int i = 0; i < 1000 && server.Requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(getpid(), SIGTERM);
        // The counts and the CSV files are out while sharing waits.
        outputsFirst = watched.WaitForLines(1);
        for (int i = 0; i < 500 && !fs::exists(csv / "171_TmEpsCtrlBatteryPowerTemp.csv"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        outputsFirst = outputsFirst && fs::exists(csv / "171_TmEpsCtrlBatteryPowerTemp.csv");
        kill(getpid(), SIGTERM);
    });
    auto args = Station((dir_ / "spool").string());
    args.insert(args.end(), {"--sids", server.Url(), "--sids-wait", "100", "--kiss-tcp",
                             "127.0.0.1:" + std::to_string(tnc.Port()), "--counts", "--csv", csv.string()});
    const auto start = std::chrono::steady_clock::now();
    const int status = RunBatch(args, out, err_);
    tnc.Join();
    EXPECT_EQ(status, kExitOk) << err_.str();
    EXPECT_TRUE(outputsFirst);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(err_.str().find("frames wait in the spool for the next run"), std::string::npos) << err_.str();
}

TEST_F(BatchTest, ATncNeverReachedEndsWithStatusThreeAndNoRecording) {
    test::LoopbackServer closed;  // bound, never listening: refused
    const std::string recording = (dir_ / "never.kss").string();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"--kiss-tcp", "127.0.0.1:" + std::to_string(closed.Port()), "--duration", "1.5", "--record",
                   recording, "--counts"}),
              kExitNeverConnected);
    // A duration is kept to the millisecond, not to a coarse timer's 5 %.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_NE(err_.str().find("never connected to 127.0.0.1:" + std::to_string(closed.Port())), std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(recording));
}

TEST_F(BatchTest, ACsvFolderBeyondReachIsAnErrorNotACrash) {
    fs::create_symlink("loop", dir_ / "loop");  // a parent that can never be entered
    const std::string folder = (dir_ / "loop" / "csv").string();
    EXPECT_EQ(Run({"--csv", folder, pass_}), kExitFileError);
    EXPECT_NE(err_.str().find("cannot create folder " + folder), std::string::npos) << err_.str();
    PseudoTerminal tty;
    EXPECT_EQ(Run({"--csv", folder, "--serial", tty.Path()}), kExitUsage);
    EXPECT_NE(err_.str().find("cannot create folder " + folder), std::string::npos) << err_.str();
}

TEST_F(BatchTest, ALogAskedForTwiceIsPrintedTwice) {
    ASSERT_EQ(Run({"--packet-log", pass_}), kExitOk);
    const std::string once = out_.str();
    ASSERT_EQ(Run({"--packet-log", "--packet-log", pass_}), kExitOk);
    EXPECT_EQ(out_.str(), once + once);
    ASSERT_EQ(Run({"--frame-log", "--counts", "--frame-log", pass_}), kExitOk);
    ASSERT_EQ(Run({"--frame-log", pass_}), kExitOk);
    const std::string frames = out_.str();
    ASSERT_EQ(Run({"--frame-log", "--frame-log", pass_}), kExitOk);
    EXPECT_EQ(out_.str(), frames + frames);
    // Live too.
    PseudoTerminal tty;
    ASSERT_TRUE(tty.Write(SerialStream(true)));
    ASSERT_EQ(Run({"--serial", tty.Path(), "--packet-log", "--packet-log", "--duration", "0.3"}), kExitOk);
    const std::string live = out_.str();
    EXPECT_EQ(std::count(live.begin(), live.end(), '\n'), 6) << live;
    EXPECT_EQ(live.substr(0, live.size() / 2), live.substr(live.size() / 2));
}

TEST_F(BatchTest, LongOutputThroughStandardOutputLosesNoByte) {
    gen::Options options;
    options.frames = 300;
    std::vector<uint8_t> bytes;
    for (const auto& image : gen::GenerateFrames(options)) gen::AppendKiss(bytes, image);
    const std::string pass = Write("long.kss", bytes);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--packet-log", "--frame-log", "--counts", pass},
                                                                   {"--frame-log", "--packet-log", pass}}) {
        ASSERT_EQ(Run(args), kExitOk);
        ASSERT_GT(out_.str().size(), 1u << 17);
        const ProgramRun run = RunProgram(args, (dir_ / "out.txt").string(), dir_ / "err.txt");
        EXPECT_EQ(run.status, kExitOk) << run.err;
        EXPECT_TRUE(Read(dir_ / "out.txt") == out_.str()) << args[0];
    }
}

TEST(LogPrinter, ALiveFrameLogIsPrintedAsItComes) {
    for (const bool packetLogToo : {false, true}) {
        std::vector<std::string> args = {"--frame-log", "--serial", "/dev/null"};
        if (packetLogToo) args.push_back("--packet-log");
        const auto request = std::get<Request>(ParseRequest(args));
        Decoder decoder;
        std::ostringstream out;
        LogPrinter printer(request, decoder, out, true);
        Reception reception(decoder, Framing::Serial);
        reception.Start();
        const auto stream = SerialStream(true);
        reception.Feed(stream.data(), stream.size());
        printer.PrintNew();
        // Alone, it streams and keeps nothing; beside the packet log, which streams, it waits.
        EXPECT_EQ(decoder.frameLog.Size(), packetLogToo ? 3u : 0u);
        EXPECT_EQ(out.str().starts_with("001 | "), !packetLogToo) << out.str();
    }
}

TEST_F(BatchTest, ACsvExportOnAFullDiskLeavesTheSetBeforeWhole) {
    const fs::path out = dir_ / "csv";
    ASSERT_EQ(Run({"--csv", out.string(), pass_}), kExitOk) << err_.str();
    const auto before = Files(out);
    // The next export's files: the first fits under the file size limit, a later one does not.
    Decoder decoder;
    for (uint16_t i = 0; i < 30; ++i) {
        const auto frame = FrameBuilder(i).Packet(171, 833630400U + i, Hex("FF 38 1C E8")).Padding().Build();
        ASSERT_TRUE(DecodeKissFile(decoder, Write("more.kss", KissFile({frame}))).ok);
    }
    std::vector<size_t> sizes;
    for (const PacketLayout& layout : kPacketLayouts)
        sizes.push_back(CsvText(layout, decoder.Tables[layout.table]).size());
    const size_t limit = sizes[0];
    ASSERT_TRUE(std::any_of(sizes.begin() + 1, sizes.end(), [&](size_t size) { return size > limit; }));
    std::vector<std::string> errors;
    {
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
        errors = WriteCsvFiles(decoder.Tables, out.string());
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(Files(out), before);  // every file as it was, no temporary file left
}

}  // namespace
}  // namespace kestrel
