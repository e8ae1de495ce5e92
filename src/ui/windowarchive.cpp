// The window's archive: its place from conf.ini, its sink, the writer's messages
// for the status line.
#include "windowarchive.h"

#include <algorithm>
#include <cctype>

#include "archive.h"
#include "database.h"
#include "missionchart.h"

namespace kestrel::ui {

std::optional<std::string> ArchiveWhere(const Config& config, const std::string& defaultPath, QString& problem) {
    if (config.archive) {
        std::string upper = *config.archive;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper == "NO") return std::nullopt;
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
    const auto where = ArchiveWhere(config, (dataFolder + QStringLiteral("/archive.sqlite")).toStdString(), problem);
    if (!problem.isEmpty()) problems << problem;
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
    auto* chart = new MissionChart(std::move(caption), std::move(unit), parent);
    if (!chart->Open(archive.Url(), why)) {
        delete chart;
        why = QStringLiteral("The whole mission cannot be shown: %1").arg(why);
        return nullptr;
    }
    QObject::connect(&archive, &WindowArchive::Archived, chart, [chart] {
        if (chart->isVisible()) chart->Refresh();
    });
    return chart;
}

WindowArchive::WindowArchive(std::unique_ptr<archive::ArchiveWriter> writer, std::string url)
    : writer_(std::move(writer)), sink_(*writer_), url_(std::move(url)) {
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
    sink_.Flush();
    writer_->Sync();
    Poll();
}

void WindowArchive::Poll() {
    for (const std::string& message : writer_->TakeMessages())
        emit Status(QStringLiteral("Archive: %1").arg(QString::fromStdString(message)));
    const uint64_t queued = writer_->Queued();
    if (queued != queuedSaid_ && (queued > 0 || queuedSaid_ > 0)) {
        if (queued > 0)
            emit Status(QStringLiteral("Archive: %1 frames wait in the queue for %2")
                            .arg(queued)
                            .arg(QString::fromStdString(writer_->Where())));
        queuedSaid_ = queued;
    }
    const uint64_t frames = writer_->Counts().newFrames;
    if (frames != framesSeen_) {
        framesSeen_ = frames;
        emit Archived();
    }
}

}  // namespace kestrel::ui
