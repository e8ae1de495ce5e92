// SatNOGS DB in the window: the import dialog's fetch into the archive (against a
// loopback server of the test's own), cancelling it, the token file, and the CSV
// export opened as a file command.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "archive.h"
#include "archivestats.h"
#include "generator.h"
#include "httpserver.h"
#include "kiss.h"
#include "satnogsapi.h"
#include "satnogsdialog.h"
#include "satnogstoken.h"
#include "windowfixture.h"
#include "textformat.h"
#include "textread.h"
#include "windowarchive.h"
#include "writer.h"

namespace kestrel::ui::test {
namespace {

using kestrel::test::HttpServer;
using kestrel::test::SatnogsItem;
using kestrel::test::SatnogsList;

// A distinctive token that is searched for in progress labels, messages, request heads, errors and
// every written file; finding it anywhere but the token file and the request heads counts as a
// leak.
const std::string kToken = "9f8e7d6c5b4a-very-secret";

// Frames from the generator with its default options, apart from the count.
std::vector<std::vector<uint8_t>> Images(size_t count) {
    gen::Options options;
    options.frames = count;
    return gen::GenerateFrames(options);
}

using kestrel::test::StatsOf;

// A 200 reply with a JSON content type; extra header lines in headers are appended right after it,
// and body is sent as given.
HttpServer::Reply Json(const std::string& body, const std::string& headers = {}) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/json" + headers, 0, 0, false, false, 0, body};
}

// A window of its own folders whose SatNOGS dialog is filled by `fill` and whose
// messages are kept.
struct SatnogsWindow {
    // Delegates to Reopen, so the first window and any later one are built the same way.
    explicit SatnogsWindow(std::function<void(SatnogsDialog&)> fill,
                           std::function<void(QProgressDialog&)> watch = {}) {
        Reopen(std::move(fill), std::move(watch));
    }
    // A new window in the same folders.
    void Reopen(std::function<void(SatnogsDialog&)> fill, std::function<void(QProgressDialog&)> watch = {}) {
        // The old window is destroyed first, so only one MainWindow at a time uses these folders,
        // the settings file and the archive.
        window.reset();
        WindowOptions options;
        options.programFolder = folder.path();
        options.userConfigFolder = folder.filePath("user-config");
        options.settingsFile = folder.filePath("user-config/kestrel-decoder.conf");
        options.dataFolder = folder.filePath("user-data");
        // Every window of this struct shares folder/archive.sqlite, which lets a second import see
        // what the first one archived.
        options.archivePath = Archive();
        options.seams.message = [this](const QString&, const QString& text) { messages << text; };
        // fill sets the fields, and accept() then runs the dialog's own check. If that check
        // refuses (the result is not Accepted), the seam returns nullopt as a cancel would;
        // otherwise it returns the dialog's Choice.
        options.seams.askSatnogs = [fill = std::move(fill)](SatnogsDialog& dialog) -> std::optional<SatnogsChoice> {
            fill(dialog);
            dialog.accept();
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.Choice();
        };
        options.seams.watchSatnogs = std::move(watch);
        window = std::make_unique<MainWindow>(std::move(options));
    }
    QString Archive() const { return folder.filePath("archive.sqlite"); }
    std::string TokenFile() const { return folder.filePath("user-config/satnogs-token").toStdString(); }
    // File > "Import from SatNOGS DB…", as the menu does it.
    void Import() {
        // Triggers the first action under any top-level menu whose text, with & mnemonics removed,
        // contains "SatNOGS DB"; the failure is added only when none matches.
        for (QAction* menu : window->menuBar()->actions())
            if (menu->menu())
                for (QAction* action : menu->menu()->actions())
                    if (QString(action->text()).remove(QLatin1Char('&')).contains("SatNOGS DB")) return action->trigger();
        ADD_FAILURE() << "no menu item";
    }
    QTemporaryDir folder;
    QStringList messages;
    std::unique_ptr<MainWindow> window;
};

// A null token leaves the token field as the dialog filled it; any other value, the default
// included, overwrites it.
void Fill(SatnogsDialog& dialog, const QString& server, const QString& token = QString::fromStdString(kToken)) {
    dialog.ServerEdit()->setText(server);
    dialog.NoradEdit()->setText("43017");
    if (!token.isNull()) dialog.TokenEdit()->setText(token);
}

// Request 0 is answered with 429 and Retry-After 1. A later request carrying cursor=2 gets the
// last page with next set to null; any other request gets frames 0–4 and a next link with
// cursor=2. Together the two pages give the 9 frames checked below.
TEST(SatnogsWindow, FetchesIntoTheArchiveKeepsTheTokenPrivateAndGoesOnFromTheLastFetch) {
    const auto images = Images(9);
    uint16_t port = 0;
    HttpServer server([&](size_t request, const std::string& line) {
        if (request == 0) return HttpServer::Reply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1", 0, 0, false, false, 0, ""};
        if (line.find("cursor=2") != std::string::npos) return Json("{\"next\":null,\"results\":" + SatnogsList(images, 4, 9) + "}");
        // port is captured by reference and set from server.Port() before any request can arrive,
        // so the next link points back at this same server.
        const std::string next = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/?satellite=43017&cursor=2";
        return Json("{\"next\":\"" + next + "\",\"results\":" + SatnogsList(images, 0, 4) + "}");
    });
    port = server.Port();
    const QString url = QString::fromStdString(server.Url("/"));
    QStringList labels;
    bool masked = false;
    SatnogsWindow w([&](SatnogsDialog& dialog) {
        Fill(dialog, url);
        masked = dialog.TokenEdit()->echoMode() == QLineEdit::Password;
    }, [&](QProgressDialog& progress) { labels << progress.labelText(); });
    ::umask(0);  // the token file is the user's alone whatever the umask
    w.Import();
    ::umask(022);
    EXPECT_TRUE(masked);
    EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join("\n").toStdString();
    // All 9 frames are new because the archive started empty.
    EXPECT_EQ(w.window->StatusText(), "SatNOGS DB: 9 frames fetched, 9 new in the archive");
    const auto stats = StatsOf(w.Archive().toStdString());
    EXPECT_EQ(stats.receptions, 9);
    EXPECT_EQ(stats.stations.size(), 2u);
    // The wait for the throttled answer shows while the dialog is up.
    EXPECT_TRUE(labels.filter("the server throttles").size() > 0) << labels.join(" | ").toStdString();
    for (const QString& label : labels) EXPECT_FALSE(label.contains(QString::fromStdString(kToken)));
    // Every request head, the retried one included, carries the token in an Authorization header.
    for (const auto& head : server.Heads()) EXPECT_NE(head.find("Authorization: Token " + kToken), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(w.TokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(w.TokenFile());
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    // The token file holds one line per server: the trimmed server address, a tab, the token and a
    // newline.
    EXPECT_EQ(kept, url.trimmed().toStdString() + "\t" + kToken + "\n");
    // No file of the window's own holds the token but that one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(w.folder.path().toStdString())) {
        if (!entry.is_regular_file() || entry.path() == w.TokenFile()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
    }

    // The next import: the server, satellite and token come back (the token
    // masked), and the fetch asks from 12 hours before the newest frame on.
    QString tokenShown, serverShown, noradShown;
    // This fill only reads the fields, so they show what the window restored from its settings and
    // the token file. masked holds when the displayed text differs from the real text, as it does
    // in Password echo mode.
    w.Reopen([&](SatnogsDialog& dialog) {
        serverShown = dialog.ServerEdit()->text();
        noradShown = dialog.NoradEdit()->text();
        tokenShown = dialog.TokenEdit()->text();
        masked = dialog.TokenEdit()->displayText() != tokenShown;
    });
    // Marks where the log ends, so log[before] is the first request of the second import.
    const size_t before = server.Log().size();
    w.Import();
    EXPECT_EQ(serverShown, url);
    EXPECT_EQ(noradShown, "43017");
    EXPECT_EQ(tokenShown.toStdString(), kToken);
    EXPECT_TRUE(masked);
    const auto log = server.Log();
    ASSERT_GT(log.size(), before);
    // The start parameter is 12 hours before the newest archived frame's time. The receptions stay
    // at 9 because frames fetched again are not new.
    EXPECT_NE(log[before].first.find("start=2026-01-01T00:00:08.000Z"), std::string::npos) << log[before].first;
    EXPECT_EQ(StatsOf(w.Archive().toStdString()).receptions, 9);
}

// The first page holds frames 0–4 and a next link. The cursor=2 request gets an empty Reply, which
// leaves it hanging, and the watch cancels once the label reports 4 frames.
TEST(SatnogsWindow, CancellingEndsAHangingFetchAndKeepsWhatWasArchived) {
    const auto images = Images(9);
    uint16_t port = 0;
    HttpServer server([&](size_t, const std::string& line) {
        if (line.find("cursor=2") != std::string::npos) return HttpServer::Reply{};  // hangs
        const std::string next = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/?satellite=43017&cursor=2";
        return Json("{\"next\":\"" + next + "\",\"results\":" + SatnogsList(images, 0, 4) + "}");
    });
    port = server.Port();
    const auto started = std::chrono::steady_clock::now();
    SatnogsWindow w([&](SatnogsDialog& dialog) { Fill(dialog, QString::fromStdString(server.Url("/"))); },
                    [&](QProgressDialog& progress) {
                        if (progress.labelText().startsWith("4 frames, up to 2026-01-01 12:00:03 UTC")) progress.cancel();
                    });
    w.Import();
    // The cancel must end the hanging request itself: the whole import has to finish in under 10 s
    // instead of waiting out the request timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // not the 30 s request timeout
    EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join("\n").toStdString();
    EXPECT_EQ(w.window->StatusText(),
              "SatNOGS DB fetch cancelled: 4 frames fetched, 4 new in the archive; the next fetch asks again");
    EXPECT_EQ(StatsOf(w.Archive().toStdString()).receptions, 4);
    // A cut-off fetch is no place to go on from.
    EXPECT_FALSE(std::filesystem::exists(w.Archive().toStdString() + ".satnogs"));
}

// Every request is refused with 401. Exactly one message is shown, the status says the token was
// refused, and no token is kept for that server.
TEST(SatnogsWindow, SaysWhatWentWrongWithoutShowingTheToken) {
    HttpServer refusing([](size_t, const std::string&) { return HttpServer::Reply{"HTTP/1.1 401 Unauthorized", 0, 0, false, false, 0, ""}; });
    SatnogsWindow w([&](SatnogsDialog& dialog) { Fill(dialog, QString::fromStdString(refusing.Url("/"))); });
    w.Import();
    ASSERT_EQ(w.messages.size(), 1);
    EXPECT_TRUE(w.messages[0].contains("refused the token")) << w.messages[0].toStdString();
    EXPECT_EQ(w.window->StatusText(), "SatNOGS DB refused the token");
    // A refused token is not kept to be filled in again.
    EXPECT_FALSE(ReadSatnogsToken(w.folder.filePath("user-config").toStdString(), refusing.Url("/")));

    // A server that is not there, and an archive that cannot be one.
    uint16_t closedPort = 0;
    ::close(kestrel::test::BindLoopback(closedPort));
    link::FetchOptions options;
    options.server = "http://127.0.0.1:" + std::to_string(closedPort);
    options.norad = "43017";
    options.token = kToken;
    // Two attempts with a 10 ms first retry keep the failing fetch short.
    options.attempts = 2;
    options.firstRetryMs = 10;
    // Calling RunSatnogsFetch directly, without a window, returns the error text. It includes the
    // system's reason and says what was fetched (here 0 frames) is archived.
    const auto unreachable = RunSatnogsFetch(nullptr, w.Archive(), options);
    EXPECT_TRUE(unreachable.error.contains("Connection refused")) << unreachable.error.toStdString();
    EXPECT_TRUE(unreachable.error.contains("What was fetched (0 frames fetched, 0 new in the archive) is archived"));
    // A folder path given as the archive cannot be opened, so the error starts with "Cannot use
    // the archive".
    const auto noArchive = RunSatnogsFetch(nullptr, w.folder.path(), options);  // a folder
    EXPECT_TRUE(noArchive.error.startsWith("Cannot use the archive")) << noArchive.error.toStdString();
    // Neither the error nor the status of either run contains the token.
    for (const auto& run : {unreachable, noArchive}) {
        EXPECT_FALSE(run.error.contains(QString::fromStdString(kToken)));
        EXPECT_FALSE(run.status.contains(QString::fromStdString(kToken)));
    }
}

// The request that gets 429 keeps the progress window up for about a second, so the watch sees at
// least one label.
TEST(SatnogsWindow, APasswordInTheServersAddressIsNeitherShownNorKept) {
    const auto images = Images(2);
    // A throttled first answer keeps the progress window up for a second.
    HttpServer server([&](size_t request, const std::string&) {
        if (request == 0) return HttpServer::Reply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1", 0, 0, false, false, 0, ""};
        return Json("{\"next\":null,\"results\":" + SatnogsList(images, 0, 2) + "}");
    });
    const std::string password = "s3cret-pw";
    const std::string plain = server.Url("/");
    const QString withUser = QString::fromStdString("http://op:" + password + "@" + plain.substr(7));
    QStringList labels;
    SatnogsWindow w([&](SatnogsDialog& dialog) { Fill(dialog, withUser); },
                    [&](QProgressDialog& progress) { labels << progress.labelText(); });
    w.Import();
    EXPECT_EQ(w.window->StatusText(), "SatNOGS DB: 2 frames fetched, 2 new in the archive");
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels) EXPECT_FALSE(label.contains(QString::fromStdString(password))) << label.toStdString();
    EXPECT_FALSE(w.window->StatusText().contains(QString::fromStdString(password)));
    // The token is kept under the address without the password, where the next
    // dialog, given the same address, finds it.
    EXPECT_EQ(ReadSatnogsToken(w.folder.filePath("user-config").toStdString(), withUser.toStdString()), kToken);
    // Unlike the scan in the first test, this one includes the token file: the password must be in
    // no file at all.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(w.folder.path().toStdString())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
    }
}

// Each choice lists server, NORAD ID, token, From, To and a flag. Surrounding spaces are trimmed
// (the second case passes with token "t"). The server needs an http(s) scheme and a host, the
// NORAD ID must be a non-negative number, the token not blank, and From and To readable and in
// order. Only the start of each problem is compared.
TEST(SatnogsDialogChoice, RefusesWhatCannotBeFetched) {
    const struct {
        SatnogsChoice choice;
        const char* problem;  // the start of it; null: none
    } cases[] = {
        {{"https://db.satnogs.org", "43017", "t", "", "", true}, nullptr},
        {{" https://db.satnogs.org/ ", " 43017 ", " t ", "2026-06-01", "2026-06-02 12:00:00", true}, nullptr},
        {{"db.satnogs.org", "43017", "t", "", "", true}, "The server address"},
        {{"ftp://db.satnogs.org", "43017", "t", "", "", true}, "The server address"},
        {{"https://", "43017", "t", "", "", true}, "The server address"},
        {{"https://db.satnogs.org", "", "t", "", "", true}, "The NORAD ID"},
        {{"https://db.satnogs.org", "-4", "t", "", "", true}, "The NORAD ID"},
        {{"https://db.satnogs.org", "43017", "  ", "", "", true}, "SatNOGS DB needs your API token"},
        {{"https://db.satnogs.org", "43017", "t", "June", "", true}, "From needs"},
        {{"https://db.satnogs.org", "43017", "t", "", "2026-13-01", true}, "To needs"},
        {{"https://db.satnogs.org", "43017", "t", "2026-06-02", "2026-06-01", true}, "From must come before To"},
    };
    for (const auto& c : cases) {
        link::FetchOptions options;
        const auto problem = SatnogsFetchOptions(c.choice, options);
        SCOPED_TRACE(c.choice.server.toStdString() + " " + c.choice.norad.toStdString() + " " + c.choice.since.toStdString());
        if (!c.problem) {
            EXPECT_FALSE(problem) << problem->toStdString();
            EXPECT_EQ(options.token, "t");
            EXPECT_EQ(options.norad, "43017");
        } else {
            ASSERT_TRUE(problem);
            EXPECT_TRUE(problem->startsWith(c.problem)) << problem->toStdString();
        }
    }
    // The dialog stays up with the problem shown.
    QTemporaryDir folder;
    // A dialog built directly: accept() with a bad server leaves it not accepted and shows the
    // problem in its label.
    SatnogsDialog dialog({"a.sqlite", folder.path(), folder.filePath("s.conf")});
    dialog.ServerEdit()->setText("db.satnogs.org");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.ProblemLabel()->text().startsWith("The server address"));
}

TEST(SatnogsToken, IsTheUsersAloneFromTheStartAndKeptPerServer) {
    QTemporaryDir folder;
    const std::string config = folder.filePath("config").toStdString();
    const std::string file = config + "/satnogs-token";
    std::string why;
    const mode_t old = ::umask(0);
    // With umask 0, two servers get a token each in one file; it must still be created 0600.
    ASSERT_TRUE(KeepSatnogsToken(config, "https://db.satnogs.org", "abc", why)) << why;
    ASSERT_TRUE(KeepSatnogsToken(config, "https://db-dev.satnogs.org", "def", why)) << why;
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadSatnogsToken(config, "https://db.satnogs.org"), "abc");
    EXPECT_EQ(ReadSatnogsToken(config, "https://db-dev.satnogs.org"), "def");
    EXPECT_EQ(ReadSatnogsToken(config, "https://other"), std::nullopt);
    // Forgotten; the others stay.
    ASSERT_TRUE(KeepSatnogsToken(config, "https://db.satnogs.org", "", why)) << why;
    EXPECT_EQ(ReadSatnogsToken(config, "https://db.satnogs.org"), std::nullopt);
    EXPECT_EQ(ReadSatnogsToken(config, "https://db-dev.satnogs.org"), "def");
    // A file others could read is made the user's alone when it is read.
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(ReadSatnogsToken(config, "https://db-dev.satnogs.org"), "def");
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A token that would break the file's lines is refused, and said without the token.
    EXPECT_FALSE(KeepSatnogsToken(config, "https://db.satnogs.org", "ab\ncd", why));
    EXPECT_EQ(why.find("ab"), std::string::npos);
    // Only the token file remains in the config folder, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), {}), 1);  // no temporary left
}

// The generator's frames as a KISS log with their times, and as a SatNOGS CSV export.
struct Recordings {
    std::vector<uint8_t> kiss;
    std::string csv;
};
// Frame i is received at the base time + i·1000 ms. In the KISS log a time frame precedes each
// image. Each CSV line holds the time text, '|', the image's bytes from index 2 on in hex, and
// CRLF; for i = 3 the seconds are base/1000 + 3 − kSeconds1970To2000.
Recordings Recorded(size_t count) {
    const auto images = Images(count);
    Recordings r;
    for (size_t i = 0; i < images.size(); ++i) {
        const int64_t ms = 1767268800000 + static_cast<int64_t>(i) * 1000;
        const auto time = KissTimeFrame(ms);
        r.kiss.insert(r.kiss.end(), time.begin(), time.end());
        gen::AppendKiss(r.kiss, images[i]);
        r.csv += DateTimeText(SecondsToDate(static_cast<double>(ms / 1000 - kSeconds1970To2000))) + "|";
        for (size_t k = 2; k < images[i].size(); ++k) r.csv += HexByte(images[i][k]);
        r.csv += "\r\n";
    }
    return r;
}

class SatnogsCsvWindow : public WindowTest {
protected:
    // A new window whose archive is `where` opens the file with the command given;
    // returns the archive's counts.
    archive::ArchiveStats OpenArchived(const std::function<void()>& command, const std::string& where) {
        Open("CALLSIGN=N0CALL\nARCHIVE_PATH=" + where + "\n");
        EXPECT_NE(window->Archive(), nullptr) << window->StatusText().toStdString();
        if (window->Archive() == nullptr) return {};
        if (watch_) window->SetProgressWatch(watch_);
        command();
        window->Archive()->Sync();
        return StatsOf(where);
    }
    std::function<void(QWidget&)> watch_;
};

// The CSV decodes to the same frame count, packet counts and log rows as the KISS log, and
// archives the same frames, records and first and last reception times. Its two bad lines are
// reported by number.
TEST_F(SatnogsCsvWindow, DecodesAndArchivesAnExportAsTheSameKissLog) {
    const Recordings r = Recorded(300);
    WriteFile("frames.kss", r.kiss);
    std::string csv = r.csv;
    csv.insert(csv.find('\n') + 1, "2026-01-01 12:00:00|ABC\n");  // line 2
    csv += "timestamp|frame";                                        // line 302, without its line end
    WriteFile("frames.csv", std::vector<uint8_t>(csv.begin(), csv.end()));

    dialogAnswers.push_back(QStringList{Path("frames.kss")});
    // The KISS window's results are copied out here, before the next OpenArchived call replaces
    // the window.
    const auto fromKiss = OpenArchived([&] { window->Files().OpenKissFile(); }, Path("kiss.sqlite").toStdString());
    const QString frames = window->FrameCountText();
    const QStringList counts = window->PacketIdCountLines();
    const int logLines = window->PacketLogView()->model()->rowCount();
    ASSERT_GT(logLines, 0);

    int progressShown = 0;
    // The watch is set only now, so only the CSV import's progress window is counted.
    watch_ = [&](QWidget&) { ++progressShown; };
    dialogAnswers.push_back(QStringList{Path("frames.csv")});
    const auto fromCsv = OpenArchived([&] { window->Files().ImportSatnogsCsv(); }, Path("csv.sqlite").toStdString());
    EXPECT_EQ(window->FrameCountText(), frames);
    EXPECT_EQ(window->PacketIdCountLines(), counts);
    EXPECT_EQ(window->PacketLogView()->model()->rowCount(), logLines);
    EXPECT_EQ(window->SelectedChannel(), 17);
    EXPECT_EQ(window->CurrentFile(), Path("frames.csv"));
    EXPECT_GE(progressShown, 1);
    EXPECT_TRUE(window->StatusText().endsWith("; 2 lines are not a time and a hex frame, left out: lines 2, 302"))
        << window->StatusText().toStdString();
    EXPECT_EQ(fromCsv.frames, fromKiss.frames);
    EXPECT_EQ(fromCsv.receptions, fromKiss.receptions);
    EXPECT_EQ(fromCsv.records, fromKiss.records);
    EXPECT_EQ(fromCsv.firstReceived, fromKiss.firstReceived);
    EXPECT_EQ(fromCsv.lastReceived, fromKiss.lastReceived);
}

}  // namespace
}  // namespace kestrel::ui::test
