// The window's archive: its place from conf.ini, its sink, the writer's messages
// for the status line.
#include "windowarchive.h"

#include <algorithm>
#include <cctype>

#include "archive.h"
#include "database.h"
#include "missionchart.h"

namespace kestrel::ui {

// ARCHIVE is compared in upper case, so "no" turns the archive off and "Yes" picks the file. Any
// other value that is not a PostgreSQL URL also picks the file, but sets problem. Example:
// ARCHIVE=maybe gives a problem naming maybe, and the archive is ARCHIVE_PATH or defaultPath.
std::optional<std::string> ArchiveWhere(const Config& config, const std::string& defaultPath, QString& problem) {
    if (config.archive) {
        std::string upper = *config.archive;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper == "NO") return std::nullopt;
        // The URL test and the returned value use the value as written, not the upper-cased copy,
        // so the URL keeps its case.
        if (archive::IsPostgresUrl(*config.archive)) return *config.archive;
        if (upper != "YES")
            problem = QStringLiteral("ARCHIVE is NO, YES or a postgresql:// address, not %1; the archive is %2")
                          .arg(QString::fromStdString(archive::UrlForMessages(*config.archive)),
                               QString::fromStdString(config.archivePath.value_or(defaultPath)));
    }
    return config.archivePath.value_or(defaultPath);
}

std::unique_ptr<WindowArchive> StartWindowArchive(const Config& config, const QString& dataFolder,
                                                  QStringList& problems, QString& off) {
    QString problem;
    // The default file is dataFolder/archive.sqlite, and the queue is dataFolder/queue.
    const auto where = ArchiveWhere(config, (dataFolder + QStringLiteral("/archive.sqlite")).toStdString(), problem);
    if (!problem.isEmpty()) problems << problem;
    // ARCHIVE=NO only sets off and adds nothing to problems, because turning the archive off on
    // purpose is not an error.
    if (!where) {
        off = QStringLiteral("ARCHIVE=NO in conf.ini");
        return nullptr;
    }
    auto opened = WindowArchive::Open(*where, off, (dataFolder + QStringLiteral("/queue")).toStdString());
    if (!opened) {
        // The window goes on without it: decoding, recording and sharing lose nothing.
        problems << QStringLiteral("The mission archive is off: %1").arg(off);
        return nullptr;
    }
    return opened;
}

MissionChart* OpenMissionChart(WindowArchive& archive, std::function<QString(int)> caption,
                               std::function<QString(int)> unit, QWidget* parent, QString& why) {
    // If Open fails, the chart is deleted here. Otherwise it belongs to parent through the usual
    // Qt ownership.
    auto* chart = new MissionChart(std::move(caption), std::move(unit), parent);
    if (!chart->Open(archive.Url(), why)) {
        delete chart;
        why = QStringLiteral("The whole mission cannot be shown: %1").arg(why);
        return nullptr;
    }
    // The chart is the context object, so the connection ends with the chart. A hidden chart skips
    // the refresh and is not reloaded for every archived batch.
    QObject::connect(&archive, &WindowArchive::Archived, chart, [chart] {
        if (chart->isVisible()) chart->Refresh();
    });
    return chart;
}

namespace {
QString NotArchivedYet() { return QStringLiteral("the mission archive does not hold it (yet)"); }
}  // namespace

ArchiveRecords::~ArchiveRecords() = default;

archive::Archive* ArchiveRecords::Reader(QString& why) {
    // The read connection is opened at the first call. A failed open leaves archive_ empty, so the
    // next call tries again.
    if (archive_) return archive_.get();
    std::string reason;
    archive_ = archive::Archive::OpenToRead(url_, reason);
    if (!archive_) why = QStringLiteral("the mission archive cannot be read: %1").arg(QString::fromStdString(reason));
    return archive_.get();
}

// read_ keeps up to 64 scanned seconds, each keyed by table and stamp. A cached second that holds
// the fingerprint answers at once. If it lacks the fingerprint and was read less than a second
// ago, the answer is "not archived yet" with no new scan. Otherwise the second is scanned again,
// replaces its old entry and is searched once more.
std::optional<std::vector<double>> ArchiveRecords::Find(TableId table, int32_t stamp, uint32_t fingerprint,
                                                        QString& why) {
    const auto among = [fingerprint](const Second& second) -> std::optional<std::vector<double>> {
        for (const auto& [print, values] : second.records)
            if (print == fingerprint) return values;
        return std::nullopt;
    };
    const auto now = std::chrono::steady_clock::now();
    for (const Second& second : read_) {
        if (second.table != table || second.stamp != stamp) continue;
        if (auto found = among(second)) return found;
        // Read before the writer had it: again, but not at every refresh.
        if (now - second.read < std::chrono::seconds(1)) {
            why = NotArchivedYet();
            return std::nullopt;
        }
    }
    archive::Archive* reader = Reader(why);
    if (!reader) return std::nullopt;
    Second second{table, stamp, {}, now};
    std::string failure;
    if (!reader->Scan(
            table, stamp, stamp,
            [&second](int32_t, std::span<const double> values) {
                second.records.emplace_back(HistoryTable::Fingerprint(values),
                                            std::vector<double>(values.begin(), values.end()));
                return true;
            },
            failure)) {
        why = QStringLiteral("the mission archive cannot be read: %1").arg(QString::fromStdString(failure));
        return std::nullopt;
    }
    // Dropping the old entry first keeps at most one entry per table and stamp.
    std::erase_if(read_, [&](const Second& s) { return s.table == table && s.stamp == stamp; });
    constexpr size_t kSecondsKept = 64;
    // The newest entries are pushed at the back, so erasing the front drops the oldest and keeps
    // the count at 64 or fewer.
    if (read_.size() >= kSecondsKept) read_.erase(read_.begin());
    read_.push_back(std::move(second));
    if (auto found = among(read_.back())) return found;
    why = NotArchivedYet();
    return std::nullopt;
}

bool ArchiveRecords::Scan(TableId table, int64_t from, int64_t to,
                          const std::function<void(int32_t, std::span<const double>)>& row, QString& why) {
    archive::Archive* reader = Reader(why);
    if (!reader) return false;
    std::string failure;
    // The callback always returns true, so the archive's scan is never stopped early and every row
    // in [from, to] reaches row.
    const bool ok = reader->Scan(
        table, from, to,
        [&row](int32_t time, std::span<const double> values) {
            row(time, values);
            return true;
        },
        failure);
    if (!ok) why = QStringLiteral("the mission archive cannot be read: %1").arg(QString::fromStdString(failure));
    return ok;
}

WindowArchive::WindowArchive(std::unique_ptr<archive::ArchiveWriter> writer, std::string url)
    : writer_(std::move(writer)), sink_(*writer_), url_(std::move(url)), records_(url_) {
    // What the writer says, the queue's length and new frames, once a second.
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &WindowArchive::Poll);
    poll_.start();
}

std::unique_ptr<WindowArchive> WindowArchive::Open(const std::string& where, QString& why,
                                                   const std::string& queueFolder) {
    std::string reason;
    auto writer = archive::ArchiveWriter::Open(where, reason, queueFolder);
    if (!writer) {
        why = QString::fromStdString(reason);
        return nullptr;
    }
    // new is used instead of make_unique because the constructor is private.
    std::unique_ptr<WindowArchive> opened(new WindowArchive(std::move(writer), where));
    // A shared archive that is down at start says so at once.
    opened->Poll();
    return opened;
}

// The frames still in the sink go to the writer, which writes them before it ends
// (a shared archive's wait in its queue for the next run).
WindowArchive::~WindowArchive() {
    sink_.Flush();
    writer_->Finish(0);
}

void WindowArchive::Sync() {
    // The sink is flushed before the writer syncs, so the frames it gathered are included. Poll
    // then emits Archived before Sync returns.
    sink_.Flush();
    writer_->Sync();
    Poll();
}

void WindowArchive::Poll() {
    for (const std::string& message : writer_->TakeMessages())
        emit Status(QStringLiteral("Archive: %1").arg(QString::fromStdString(message)));
    const uint64_t queued = writer_->Queued();
    // A queue message is given only when the count changes. Example: 3 then 7 reports 7. Going
    // from 5 to 0 reports nothing but resets queuedSaid_, so a later queue is reported again.
    if (queued != queuedSaid_ && (queued > 0 || queuedSaid_ > 0)) {
        if (queued > 0)
            emit Status(QStringLiteral("Archive: %1 frames wait in the queue for %2")
                            .arg(queued)
                            .arg(QString::fromStdString(writer_->Where())));
        queuedSaid_ = queued;
    }
    const uint64_t frames = writer_->Counts().newFrames;
    // Archived is emitted at most once per poll, when the count of new frames has changed.
    if (frames != framesSeen_) {
        framesSeen_ = frames;
        emit Archived();
    }
}

}  // namespace kestrel::ui
