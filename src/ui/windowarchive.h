// The window's mission archive: its writer thread and the sink the window adds to
// its live session's intake, which every frame it decodes from files or receives
// live enters with its own provenance; what the writer has to say (a team's
// database gone or back, frames waiting in the queue) reaches the status line.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <functional>
#include <span>
#include <vector>

#include "config.h"
#include "sinks.h"
#include "writer.h"

class QWidget;

namespace kestrel::ui {

class MissionChart;
class WindowArchive;

// Where the window archives, from conf.ini: none when ARCHIVE is NO; a
// postgresql:// URL when ARCHIVE names one; else ARCHIVE_PATH or defaultPath.
// problem: an ARCHIVE value that is neither (the file is used).
std::optional<std::string> ArchiveWhere(const Config& config, const std::string& defaultPath, QString& problem);

// The window's archive as conf.ini says, in dataFolder unless it names another
// place; none when it is off or cannot be used: why goes into off, and into
// problems when the user should hear of it.
std::unique_ptr<WindowArchive> StartWindowArchive(const Config& config, const QString& dataFolder,
                                                  QStringList& problems, QString& off);

// The whole-mission chart over the archive, read through a connection of its
// own and reloaded while shown when new frames are archived; none, with why.
MissionChart* OpenMissionChart(WindowArchive& archive, std::function<QString(int)> caption,
                               std::function<QString(int)> unit, QWidget* parent, QString& why);

// The records of the archive read back for the window, through a connection of
// its own opened at the first read: a record the window numbers but no longer
// holds is found by its time stamp and the fingerprint of its values among the
// archive's records of that time.
class ArchiveRecords {
public:
    explicit ArchiveRecords(std::string url) : url_(std::move(url)) {}
    ~ArchiveRecords();
    // The values of that record; none, with why, when the archive does not hold it
    // (yet) or cannot be read.
    std::optional<std::vector<double>> Find(TableId table, int32_t stamp, uint32_t fingerprint, QString& why);
    // Every record of a table with an on-board time in [from, to], in time order.
    bool Scan(TableId table, int64_t from, int64_t to, const std::function<void(int32_t, std::span<const double>)>& row,
              QString& why);

private:
    archive::Archive* Reader(QString& why);
    // The records of one time read last, newest last.
    struct Second {
        TableId table;
        int32_t stamp;
        std::vector<std::pair<uint32_t, std::vector<double>>> records;
        std::chrono::steady_clock::time_point read;
    };
    std::string url_;
    std::unique_ptr<archive::Archive> archive_;
    std::vector<Second> read_;
};

class WindowArchive : public QObject {
    Q_OBJECT
public:
    // The archive opened; none, with the reason, when it cannot be used (the
    // window goes on without it). queueFolder: a shared archive's queue; empty:
    // the user's data folder.
    static std::unique_ptr<WindowArchive> Open(const std::string& where, QString& why,
                                               const std::string& queueFolder = {});
    // The writer writes what it was given (a shared archive's frames wait in its
    // queue for the next run). The sink must be out of every intake by then.
    ~WindowArchive() override;

    // The sink to add to the intake the window's frames enter.
    live::ArchiveSink& Sink() { return sink_; }
    // Hands on the frames gathered so far and waits until the writer has them in
    // the archive (tests, and before the chart is reloaded at once).
    void Sync();

    // The path, or the URL without its password.
    const std::string& Where() const { return writer_->Where(); }
    // The path or URL as given, to open more connections.
    const std::string& Url() const { return url_; }
    archive::WriteCounts Counts() { return writer_->Counts(); }
    ArchiveRecords& Records() { return records_; }
    uint64_t Queued() { return writer_->Queued(); }

signals:
    // A message for the status line.
    void Status(const QString& text);
    // New frames reached the archive.
    void Archived();

private:
    WindowArchive(std::unique_ptr<archive::ArchiveWriter> writer, std::string url);
    void Poll();

    std::unique_ptr<archive::ArchiveWriter> writer_;
    live::ArchiveSink sink_;
    std::string url_;
    ArchiveRecords records_;
    QTimer poll_;
    uint64_t framesSeen_ = 0;
    uint64_t queuedSaid_ = 0;
};

}  // namespace kestrel::ui
