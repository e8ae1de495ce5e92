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
#include "archiveframes.h"
#include "batch.h"
#include "batchrun.h"
#include "chunks.h"
#include "database.h"
#include "generator.h"
#include "kiss.h"
#include "pgserver.h"
#include "tempfolder.h"
#include "writer.h"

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
// starts (a user, a file size limit); its messages go to a file, its output to
// another or nowhere.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile, const std::function<void()>& before = {},
            const fs::path& outFile = "/dev/null") {
    const std::string program = std::string(KESTREL_BINARY_DIR) + "/src/app/kestrel-decode";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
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

// The names in a folder.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// In a child process: another user than the files' owner (root writes and reads anywhere).
void AsAnotherUser() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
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
        {"read-only", AsAnotherUser, "read-only"},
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

// Reading creates and changes nothing: a mistyped path is said, not made; another
// program's database is refused untouched, by an import too; an empty file reads
// as an empty archive, stays as it is, and becomes an archive when written.
TEST(ArchiveCommandLine, ReadingCreatesNothingAndAnotherProgramsDatabaseIsLeftAlone) {
    TempFolder folder;
    size_t distinct = 0;
    const std::string kiss = Recording(folder, "pass.kss", 20, "kiss", 1, &distinct);
    const std::string missing = (folder / "archvie.sqlite").string();
    const std::string foreign = (folder / "logbook.sqlite").string();
    archive::OpenSqlite(foreign)->Exec(
        "PRAGMA journal_mode = DELETE; CREATE TABLE contacts(call TEXT); INSERT INTO contacts VALUES ('DL0ABC')");
    const std::string foreignBytes = Read(foreign);
    const std::string empty = folder.Write("empty.sqlite", "");
    const std::string limits = folder.Write("limits.ini", "Batt A Volt = 6.0, 6.5, 8.2, 8.4\n");
    const auto names = Names(folder.Path());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--archive", missing, "--archive-stats"}, kExitFileError, missing + ": No such file or directory"},
        {{"--archive", missing, "--query", "2"}, kExitFileError, missing + ": No such file or directory"},
        {{"--archive", foreign, "--archive-stats"}, kExitFileError, foreign + ": this is no Kestrel archive"},
        {{"--archive", foreign, "--query", "2"}, kExitFileError, foreign + ": this is no Kestrel archive"},
        {{"--archive", foreign, "--import", kiss}, kExitFileError, foreign + ": this is no Kestrel archive"},
        {{"--archive", missing, "--limits", limits}, kExitFileError, missing + ": No such file or directory"},
        {{"--archive", foreign, "--limits", limits}, kExitFileError, foreign + ": this is no Kestrel archive"},
        {{"--archive", empty, "--archive-stats"}, kExitOk, ""},
        {{"--archive", empty, "--query", "2"}, kExitOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const Result result = Decode(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(Names(folder.Path()), names);
        EXPECT_EQ(Read(foreign), foreignBytes);
        EXPECT_EQ(fs::file_size(empty), 0u);
    }
    EXPECT_NE(Decode({"--archive", empty, "--archive-stats"}).out.find("Frames: 0\nReceptions: 0\n"), std::string::npos);
    const Result imported = Decode({"--archive", empty, "--import", kiss});
    EXPECT_EQ(imported.status, kExitOk) << imported.err;
    EXPECT_EQ(StatsOf(empty)->frames, static_cast<int64_t>(distinct));
}

// Another user's archive, read-only to this one, in a folder it cannot write: read
// as its owner reads it, and left as it is.
TEST(ArchiveCommandLine, AnotherUsersReadOnlyArchiveIsRead) {
    TempFolder folder;
    const fs::path logs = folder / "logs";
    fs::create_directories(logs);
    const std::string archive = (folder / "archive.sqlite").string();
    ASSERT_EQ(Decode({"--archive", archive, "--import", Recording(folder, "pass.kss", 200, "kiss")}).status, kExitOk);
    const std::vector<std::vector<std::string>> reads = {{"--archive-stats"}, {"--query", "deck a temp 1"}};
    std::vector<std::string> owners;
    for (const auto& read : reads) {
        auto args = read;
        args.insert(args.begin(), {"--archive", archive});
        const Result result = Decode(args);
        ASSERT_EQ(result.status, kExitOk) << result.err;
        owners.push_back(result.out);
    }
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string bytes = Read(archive);
    const auto names = Names(folder.Path());
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i][0]);
        auto args = reads[i];
        args.insert(args.begin(), {"--archive", archive});
        EXPECT_EQ(Wait(Spawn(args, logs / "err", AsAnotherUser, logs / "out")), kExitOk) << Read(logs / "err");
        EXPECT_EQ(Read(logs / "out"), owners[i]);
    }
    EXPECT_EQ(Read(archive), bytes);
    EXPECT_EQ(Names(folder.Path()), names);
    fs::permissions(folder.Path(), fs::perms::owner_all, fs::perm_options::add);
}

// An import into an archive whose file was damaged (64 KiB overwritten) is refused
// with the reason before anything is written.
TEST(ArchiveCommandLine, AnImportIntoADamagedArchiveIsRefused) {
    TempFolder folder;
    const std::string archive = (folder / "archive.sqlite").string();
    ASSERT_EQ(Decode({"--archive", archive, "--import", Recording(folder, "a.kss", 3000, "kiss", 1)}).status, kExitOk);
    const std::string whole = Read(archive);
    const std::string more = Recording(folder, "b.kss", 100, "kiss", 2);
    for (const size_t part : {2, 3}) {
        SCOPED_TRACE(part);
        std::string bytes = whole;
        const size_t at = bytes.size() / part;
        gen::SplitMix64 random(part);
        for (size_t i = 0; i < 65536; ++i) bytes[at + i] = static_cast<char>(random.Next());
        folder.Write("archive.sqlite", bytes);
        const Result result = Decode({"--archive", archive, "--import", more});
        EXPECT_EQ(result.status, kExitFileError);
        EXPECT_NE(result.err.find("cannot use the archive " + archive + ": the archive file is damaged ("),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("); nothing is written into it"), std::string::npos) << result.err;
        EXPECT_EQ(Read(archive), bytes);
    }
}

// No room on the disk for a new archive: the run says so and leaves no file behind.
TEST(ArchiveCommandLine, NoRoomForANewArchiveLeavesNoFileBehind) {
    TempFolder folder;
    const fs::path logs = folder / "logs";
    fs::create_directories(logs);
    const std::string kiss = Recording(folder, "pass.kss", 300, "kiss");
    const std::string archive = (folder / "archive.sqlite").string();
    const auto names = Names(folder.Path());
    for (const rlim_t room : {rlim_t{4096}, rlim_t{65536}, rlim_t{200 * 1024}}) {
        SCOPED_TRACE(room);
        const auto full = [room] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        EXPECT_EQ(Wait(Spawn({"--archive", archive, "--import", kiss}, logs / "err", full)), kExitFileError);
        EXPECT_NE(Read(logs / "err").find("cannot use the archive " + archive + ": "), std::string::npos)
            << Read(logs / "err");
        EXPECT_EQ(Names(folder.Path()), names);
    }
}

// A frame after a type-9 time is received then; the frame after that, with no
// time of its own, is archived with none, not with the time before.
TEST(ArchiveCommandLine, AFrameWithoutATimeOfItsOwnIsArchivedWithoutOne) {
    TempFolder folder;
    gen::Options options;
    options.frames = 4;
    options.repeatProbability = 0;
    const auto images = gen::GenerateFrames(options);
    const int64_t first = 1780315200123, second = 1780315260456;
    std::vector<uint8_t> kiss;
    for (size_t i = 0; i < images.size(); ++i) {
        if (i % 2 == 0) {
            const auto time = KissTimeFrame(i == 0 ? first : second);
            kiss.insert(kiss.end(), time.begin(), time.end());
        }
        gen::AppendKiss(kiss, images[i]);
    }
    const std::string archive = (folder / "archive.sqlite").string();
    const Result result = Decode({"--archive", archive, "--import", folder.Write("pass.kss", kiss)});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    // The first reception of each frame, from its chunk's entry.
    std::vector<int64_t> received;
    const auto database = archive::OpenSqlite(archive, archive::Access::Read);
    auto entries = database->Prepare("SELECT entries FROM chunks ORDER BY id");
    while (entries->Step())
        for (const archive::ChunkEntry& entry : archive::UnpackEntries(entries->Blob(0))) received.push_back(entry.received);
    EXPECT_EQ(received, (std::vector<int64_t>{first, archive::kUnknownTime, second, archive::kUnknownTime}));
}

// A server that refuses the login (a wrong password, in the address or in
// PGPASSWORD; none; no such database or role) ends the run with the reason and
// queues nothing; a server away is waited for, the frames in the queue. No
// password shows in a message, the queue's files or the archive's tables. With the
// server there, the queue is its header again once the run is over.
TEST(ArchiveCommandLine, ARefusedLoginEndsTheRunAndAServerAwayQueues) {
    const std::string password = "Kestrel-s3cret-7Q", guess = "Wr0ng-guess-9";
    TempFolder folder;
    PgServer server(password);
    ASSERT_TRUE(server.Made() && server.Start());
    size_t distinct = 0;
    const std::string kiss = Recording(folder, "pass.kss", 40, "kiss", 1, &distinct);
    const fs::path data = folder / "data";
    const fs::path queue = data / "kestrel" / "queue";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("PGPASSFILE", (folder / "no-pgpass").c_str(), 1);
    const auto secretsShown = [&](const std::string& text) {
        return text.find(password) != std::string::npos || text.find(guess) != std::string::npos;
    };
    struct Case {
        const char* name;
        std::string url;
        const char* pgPassword;
        const char* said;
    };
    const std::vector<Case> refused = {
        {"a wrong password", server.Url("kestrel", guess, "postgres"), nullptr,
         "password authentication failed for user \"kestrel\""},
        {"a wrong PGPASSWORD", server.Url("kestrel", "", "postgres"), guess.c_str(),
         "password authentication failed for user \"kestrel\""},
        {"no password", server.Url("kestrel", "", "postgres"), nullptr, "no password supplied"},
        {"no such database", server.Url("kestrel", password, "mission"), nullptr, "database \"mission\" does not exist"},
        {"no such role", server.Url("ghost", password, "postgres"), nullptr,
         "password authentication failed for user \"ghost\""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        if (c.pgPassword != nullptr) ::setenv("PGPASSWORD", c.pgPassword, 1);
        else ::unsetenv("PGPASSWORD");
        const Result result = Decode({"--archive", c.url, "--import", kiss});
        EXPECT_EQ(result.status, kExitFileError);
        EXPECT_NE(result.err.find("cannot use the archive postgresql://"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_FALSE(secretsShown(result.out + result.err)) << result.err;
        EXPECT_FALSE(fs::exists(queue));
    }
    ::unsetenv("PGPASSWORD");
    const std::string url = server.Url("kestrel", password, "postgres");
    Result result = Decode({"--archive", url, "--import", kiss});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_NE(result.out.find("Frames archived: 40 (" + std::to_string(distinct) + " new)"), std::string::npos)
        << result.out;
    ASSERT_EQ(Names(queue).size(), 1u);
    const fs::path queueFile = queue / *Names(queue).begin();
    EXPECT_EQ(fs::file_size(queueFile), 24u);

    ASSERT_TRUE(server.Stop());
    std::string shown = result.out + result.err;
    result = Decode({"--archive", url, "--import", Recording(folder, "next.kss", 30, "kiss", 2)});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_NE(result.err.find("until it is back"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("30 frames wait in " + queueFile.string()), std::string::npos) << result.err;
    shown += result.out + result.err;
    for (const auto& entry : fs::recursive_directory_iterator(data))
        shown += entry.path().string() + (entry.is_regular_file() ? Read(entry.path()) : "");
    ASSERT_TRUE(server.Start());
    const auto database = archive::OpenPostgres(url);
    auto names = database->Prepare("SELECT name FROM names");
    while (names->Step()) shown += names->Text(0) + "\n";
    EXPECT_NE(shown.find("pass.kss"), std::string::npos);
    EXPECT_FALSE(secretsShown(shown)) << shown;
}

// A damaged queue of a team's archive: every frame the damage did not hit reaches
// the archive once, and the run says how many were lost (and ends with status 1);
// the next run has nothing more to say.
TEST(ArchiveCommandLine, ADamagedQueueBringsEveryGoodFrameOnceAndSaysWhatWasLost) {
    TempFolder folder;
    PgServer server;
    ASSERT_TRUE(server.Made());
    const fs::path queue = folder / "data" / "kestrel" / "queue";
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    {
        std::string why;
        auto writer = archive::ArchiveWriter::Open(server.Url(), why);
        ASSERT_TRUE(writer) << why;
        auto frames = test::MakeFrames(600);
        writer->Add(frames);
        writer->Finish(0.2);
        ASSERT_EQ(writer->Queued(), 600u);
    }
    ASSERT_EQ(Names(queue).size(), 1u);
    const fs::path queueFile = queue / *Names(queue).begin();
    std::string bytes = Read(queueFile);
    std::fill_n(bytes.begin() + static_cast<long>(bytes.size() / 3), 4096, '\0');
    std::ofstream(queueFile, std::ios::binary | std::ios::trunc) << bytes;

    ASSERT_TRUE(server.Start());
    size_t distinct = 0;
    const std::string kiss = Recording(folder, "other.kss", 50, "kiss", 2, &distinct);
    const Result result = Decode({"--archive", server.Url(), "--import", kiss});
    EXPECT_EQ(result.status, kExitFileError);
    const std::string said = "the queue " + queueFile.string() + " was damaged: ";
    const size_t at = result.err.find(said);
    ASSERT_NE(at, std::string::npos) << result.err;
    const size_t lost = std::stoul(result.err.substr(at + said.size()));
    EXPECT_GE(lost, 1u);
    EXPECT_LE(lost, 9u);
    EXPECT_NE(result.err.find(std::to_string(600 - lost) + " frames kept; the "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" are kept in " + queueFile.string() + ".damaged-1"), std::string::npos) << result.err;
    const auto stats = StatsOf(server.Url());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames, static_cast<int64_t>(600 - lost + distinct));
    EXPECT_EQ(stats->receptions, stats->frames);

    const Result again = Decode({"--archive", server.Url(), "--import", kiss});
    EXPECT_EQ(again.status, kExitOk) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(StatsOf(server.Url())->frames, stats->frames);
}

}  // namespace
}  // namespace kestrel
