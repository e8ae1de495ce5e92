// kestrel-decode with the archive: outputs untouched by it, import, query and
// statistics, a run killed in the middle, a disk that is read-only or full.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "archive.h"
#include "batch.h"
#include "batchrun.h"
#include "generator.h"
#include "pgserver.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::PgServer;
using test::TempFolder;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A recording made by the sample generator; `distinct` counts its frames but repeats.
std::string Recording(const TempFolder& folder, const std::string& name, size_t frames, const std::string& format,
                      uint64_t seed = 1, size_t* distinct = nullptr) {
    gen::Options options;
    options.frames = frames;
    options.seed = seed;
    std::vector<uint8_t> bytes;
    std::string text;
    const auto images = gen::GenerateFrames(options);
    if (distinct != nullptr) {
        std::set<std::string> seen;
        for (const auto& image : images) seen.emplace(image.begin(), image.end());
        *distinct = seen.size();
    }
    for (const auto& image : images) {
        if (format == "kiss") gen::AppendKiss(bytes, image);
        else if (format == "serial") gen::AppendSerial(bytes, image);
        else gen::AppendHexDump(text, image, 8, false);
    }
    return format == "hex" ? folder.Write(name, text) : folder.Write(name, bytes);
}

using Result = test::BatchResult;
using test::Decode;

std::optional<archive::ArchiveStats> StatsOf(const std::string& where) {
    std::string why;
    auto opened = archive::Archive::Open(where, why);
    EXPECT_TRUE(opened) << why;
    if (!opened) return std::nullopt;
    auto stats = opened->Stats(why);
    EXPECT_TRUE(stats) << why;
    return stats;
}

// The program itself in a child process, with what the child needs before it
// starts (a user, a file size limit); its messages go to a file.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile, const std::function<void()>& before = {}) {
    const std::string program = std::string(KESTREL_BINARY_DIR) + "/src/app/kestrel-decode";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (before) before();
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whatever the outputs, the archive changes none of them: files and a live stream.
TEST(ArchiveCommandLine, OutputsAreByteIdenticalWithTheArchiveOnAndOff) {
    TempFolder folder;
    size_t distinct[3] = {};
    const std::string kiss = Recording(folder, "pass.kss", 400, "kiss", 1, &distinct[0]);
    const std::string hex = Recording(folder, "pass.txt", 50, "hex", 2, &distinct[1]);
    const std::string serial = Recording(folder, "pass.ser", 120, "serial", 3, &distinct[2]);
    const std::string archive = (folder / "archive.sqlite").string();
    const std::vector<std::vector<std::string>> runs = {
        {"--packet-log", "--frame-log", "--counts", kiss, hex},
        {"--frame-log", "--packet-log", hex, kiss},
        {kiss},
        {"--serial", serial, "--packet-log", "--counts"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        const Result plain = Decode(args);
        auto archived = args;
        archived.insert(archived.begin(), {"--archive", archive, "--callsign", "DL0ABC"});
        const Result with = Decode(archived);
        EXPECT_EQ(with.status, plain.status);
        EXPECT_EQ(with.out, plain.out);
        EXPECT_EQ(with.err, plain.err);
    }
    const auto stats = StatsOf(archive);
    ASSERT_TRUE(stats);
    // Three recordings of other seeds, each archived twice: each of their frames once.
    EXPECT_EQ(stats->frames, static_cast<int64_t>(distinct[0] + distinct[1] + distinct[2]));
    EXPECT_TRUE(stats->firstReceived);  // the live frames have their time of reception
    ASSERT_EQ(stats->stations.size(), 1u);
    EXPECT_EQ(stats->stations[0].first, "DL0ABC");
}

TEST(ArchiveCommandLine, ImportQueryAndStatistics) {
    TempFolder folder;
    size_t distinct = 0;
    const std::string kiss = Recording(folder, "pass.kss", 300, "kiss", 1, &distinct);
    ASSERT_LT(distinct, 300u);  // a few frames are sent twice
    const std::string archive = (folder / "archive.sqlite").string();
    Result result = Decode({"--archive", archive, "--import", kiss});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_NE(result.out.find("Frames archived: 300 (" + std::to_string(distinct) + " new)"), std::string::npos)
        << result.out;
    result = Decode({"--archive", archive, "--import", kiss});
    EXPECT_NE(result.out.find("Frames archived: 300 (0 new)\nRecords archived: 0\n"), std::string::npos) << result.out;

    // The query gives what the CSV export of the same recording gives.
    ASSERT_EQ(Decode({"--csv", (folder / "csv").string(), kiss}).status, kExitOk);
    std::multiset<std::string> exported;
    std::istringstream csv(Read(folder / "csv" / "103_OBCTemperature.csv"));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        // record,timestamp,time,Temp Sensor Set,Deck A Temp 1,...: keep timestamp, time and Deck A Temp 1.
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        ASSERT_GE(cells.size(), 5u);
        exported.insert(cells[1] + "," + cells[2] + "," + cells[4]);
    }
    result = Decode({"--archive", archive, "--query", "deck a temp 1"});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    std::istringstream queried(result.out);
    std::getline(queried, line);
    EXPECT_EQ(line, "timestamp,time,Deck A Temp 1 (C)\r");
    std::multiset<std::string> rows;
    while (std::getline(queried, line)) rows.insert(line.substr(0, line.size() - 1));
    EXPECT_EQ(rows, exported);

    // A span, and the file export.
    const std::string csvFile = (folder / "deck.csv").string();
    result = Decode({"--archive", archive, "--query", "2", "--from", "2026-06-01 12:00:30", "--to", "2026-06-01T12:01",
                  "--csv", csvFile});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    std::istringstream spanRows(Read(csvFile));
    std::getline(spanRows, line);
    int inSpan = 0;
    while (std::getline(spanRows, line)) {
        const long stamp = std::stol(line);
        EXPECT_GE(stamp, 833630430) << line;
        EXPECT_LE(stamp, 833630460) << line;
        ++inSpan;
    }
    EXPECT_GT(inSpan, 0);
    EXPECT_EQ(Decode({"--archive", archive, "--query", "2", "--csv", csvFile}).status, kExitFileError);  // never replaced

    result = Decode({"--archive", archive, "--archive-stats"});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    const std::string frames = std::to_string(distinct);
    EXPECT_NE(result.out.find("Frames: " + frames + "\nReceptions: " + frames + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("On-board time: 2026-06-01 12:00:00 -> "), std::string::npos) << result.out;
}

TEST(ArchiveCommandLine, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--import", "a.kss"}, "--import needs --archive"},
        {{"--query", "2"}, "--query needs --archive"},
        {{"--archive-stats"}, "--archive-stats needs --archive"},
        {{"--archive", "a.sqlite", "--no-archive", "--import", "a.kss"}, "--no-archive leaves nothing"},
        {{"--archive", "a.sqlite", "--query", "2", "a.kss"}, "--query takes no FILE"},
        {{"--archive", "a.sqlite", "--query", "2", "--archive-stats"}, "exclude each other"},
        {{"--archive", "a.sqlite", "--from", "2026-06-01", "a.kss"}, "--from and --to go with --query"},
        {{"--archive", "a.sqlite", "--import", "--packet-log", "a.kss"}, "--import takes FILEs and no output"},
        {{"--archive", "a.sqlite", "--callsign", "DL0ABC", "--norad", "1", "a.kss"}, "the station options go with"},
    };
    for (const auto& [args, message] : cases) {
        const Result result = Decode(args);
        EXPECT_EQ(result.status, kExitUsage) << message;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    TempFolder folder;
    const std::string archive = (folder / "archive.sqlite").string();
    for (const char* bad : {"Nothing Such", "54", "MagField X"}) {
        const Result result = Decode({"--archive", archive, "--query", bad});
        EXPECT_EQ(result.status, kExitUsage) << bad;
    }
    EXPECT_EQ(Decode({"--archive", archive, "--query", "2", "--from", "yesterday"}).status, kExitUsage);
}

// An archive that cannot be opened is found before anything is received or recorded.
TEST(ArchiveCommandLine, ALiveRunWhoseArchiveCannotBeOpenedStartsNothing) {
    TempFolder folder;
    const std::string serial = Recording(folder, "pass.ser", 20, "serial");
    const std::string recording = (folder / "rec.ser").string();
    // A folder is no archive file.
    const Result result = Decode({"--serial", serial, "--record", recording, "--archive", folder.Path().string()});
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find("cannot use the archive"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(recording));
}

enum class Backend { Sqlite, Postgres };

// An import killed at any moment and run again: every frame once, nothing doubled.
class KilledImport : public ::testing::TestWithParam<Backend> {};

TEST_P(KilledImport, ResumedImportHoldsEveryFrameOnce) {
    TempFolder folder;
    // Long enough to be killed after its first batches.
    const std::string kiss = Recording(folder, "long.kss", 60000, "kiss", 9);
    std::unique_ptr<PgServer> server;
    std::string where = (folder / "archive.sqlite").string();
    std::string reference = (folder / "reference.sqlite").string();
    if (GetParam() == Backend::Postgres) {
        server = std::make_unique<PgServer>();
        ASSERT_TRUE(server->Made() && server->Start());
        where = server->Url();
    }
    // The queue of the shared archive lives in the test's folder.
    const std::string dataHome = (folder / "data").string();
    const auto environment = [dataHome] { ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1); };
    const pid_t pid = Spawn({"--archive", where, "--import", kiss}, folder / "err1", environment);
    // Killed once some batches are in.
    // Killed once some batches are committed (a reader sees them), however slow the machine.
    const auto someWritten = [&] {
        std::string why;
        auto opened = archive::Archive::Open(where, why);
        const auto stats = opened ? opened->Stats(why) : std::nullopt;
        return stats && stats->frames > 1000;
    };
    for (int i = 0; i < 3000 && !someWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    const auto before = StatsOf(where);
    ASSERT_TRUE(before);
    EXPECT_GT(before->frames, 0);

    EXPECT_EQ(Wait(Spawn({"--archive", where, "--import", kiss}, folder / "err2", environment)), 0)
        << Read(folder / "err2");
    ASSERT_EQ(Decode({"--archive", reference, "--import", kiss}).status, kExitOk);
    const auto resumed = StatsOf(where);
    const auto clean = StatsOf(reference);
    ASSERT_TRUE(resumed && clean);
    EXPECT_EQ(resumed->frames, clean->frames);
    EXPECT_EQ(resumed->receptions, clean->receptions);
    EXPECT_EQ(resumed->records, clean->records);
}

INSTANTIATE_TEST_SUITE_P(Databases, KilledImport, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& backend) { return backend.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

// A disk that takes nothing: the run says so and ends with status 1; the decoding
// itself is not held up.
TEST(ArchiveCommandLine, ReadOnlyOrFullDiskIsSaid) {
    TempFolder folder;
    const std::string kiss = Recording(folder, "pass.kss", 3000, "kiss");
    const std::string archive = (folder / "archive.sqlite").string();
    ASSERT_EQ(Decode({"--archive", archive, "--import", Recording(folder, "first.kss", 10, "kiss", 5)}).status, kExitOk);
    fs::permissions(folder.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    struct Case {
        const char* name;
        std::function<void()> before;
        const char* message;
    };
    const std::vector<Case> cases = {
        // Another user than the file's owner (root writes anywhere).
        {"read-only",
         [] {
             if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
         },
         "read-only"},
        // Files may grow by no more than 64 KiB.
        {"full",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{65536, 65536};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "cannot archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only" && ::geteuid() != 0) fs::permissions(archive, fs::perms::owner_write, fs::perm_options::remove);
        const fs::path err = folder / (std::string(c.name) + ".err");
        EXPECT_EQ(Wait(Spawn({"--archive", archive, "--packet-log", kiss}, err, c.before)), kExitFileError);
        EXPECT_NE(Read(err).find(c.message), std::string::npos) << Read(err);
        if (std::string(c.name) == "read-only" && ::geteuid() != 0) fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
    }
    // What was archived before is whole.
    const auto stats = StatsOf(archive);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames, 10);
}

}  // namespace
}  // namespace kestrel
