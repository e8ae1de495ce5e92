// The window's file commands: opening files by dialog, by the command line and by
// dropping them, exporting CSV, saving the chart image and the screenshot, and
// what the window shows while a command runs.
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>

#include "archive.h"
#include "chartpanel.h"
#include "csvexport.h"
#include "dialogs.h"
#include "historyplot.h"
#include "livesession.h"
#include "mainwindow.h"
#include "packetlogpanel.h"
#include "screenshot.h"
#include "slotspanel.h"
#include "toolkit.h"
#include "windowarchive.h"

namespace kestrel::ui {

namespace {

std::vector<std::string> ToPaths(const QStringList& files) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files) paths.push_back(file.toStdString());
    return paths;
}

}  // namespace

// The file commands shown with the window's widgets.
class MainWindow::CommandViews final : public FileCommandViews {
public:
    explicit CommandViews(MainWindow& window) : window_(window) {}

    void RelabelSlots() override { window_.slots_->Relabel(); }
    // The window reads regular files only: a pipe or a device could keep it waiting
    // for ever, or feed it without end.
    std::optional<std::string> Refuse(const std::string& path) override {
        const QFileInfo info(QString::fromStdString(path));
        if (!info.exists() || info.isFile()) return std::nullopt;  // a missing file says so when read
        if (info.isDir()) return std::string("is a folder");
        return std::string("is not a regular file");
    }
    void SetCurrentFile(const std::string& path) override {
        window_.currentFile_ = QString::fromStdString(path);
        window_.lastSource_ = window_.currentFile_;
    }
    // A file's frames enter the live session's intake by a way of their own, the
    // file their source: a frame received live meanwhile (the wait window runs the
    // event loop) keeps its own way. Files opened here are not shared.
    std::unique_ptr<FrameEntry> EntryFor(const std::string& path) override {
        return window_.session_->intake().Open(path, window_.session_->Station(), false);
    }
    void ShowFileName(const std::string& path) override { window_.fileLabel_->setText(QString::fromStdString(path)); }
    // A file that could not be read stays in the status line until the command ends.
    void ShowStatus(const std::string& text) override {
        window_.SetStatus((failures_ + QStringList{QString::fromStdString(text)}).join(QStringLiteral("; ")));
    }
    void WaitShown() override {
        wait_ = std::make_unique<WaitWindow>(&window_);
        wait_->ShowPainted();
    }
    void Progress(uint64_t done, uint64_t total) override {
        if (!wait_) return;
        wait_->SetProgress(done, total);
        if (window_.options_.seams.watchProgress) window_.options_.seams.watchProgress(*wait_);
    }
    void WaitClosed() override { wait_.reset(); }
    void FileFailed(const std::string& path, const std::string& why) override {
        failures_ << QStringLiteral("Could not read %1: %2").arg(QString::fromStdString(path), QString::fromStdString(why));
        window_.SetStatus(failures_.join(QStringLiteral("; ")));
    }
    // After each file: the packet-id counts, then slot 17 selected and charted.
    void AfterFile() override {
        window_.RefreshDecoderViews();
        window_.packetLog_->FollowToEnd();
        window_.packetLog_->FillCounts();
        window_.SelectChannel(17);
        window_.ChartChannel(17);
    }
    void CommandEnded() override {
        window_.session_->intake().Flush();
        window_.RefreshDecoderViews();
        failures_.clear();
    }

private:
    MainWindow& window_;
    QStringList failures_;
    std::unique_ptr<WaitWindow> wait_;
};

std::unique_ptr<FileCommandViews> MainWindow::MakeCommandViews(MainWindow& window) {
    return std::make_unique<CommandViews>(window);
}

// The open dialog's choice as paths; the folder is remembered for the next dialog.
std::optional<std::vector<std::string>> MainWindow::ChooseFiles(const QString& title, const QString& filter) {
    const auto files = options_.seams.openFiles(title, filter);
    if (!files) return std::nullopt;
    if (!files->isEmpty()) settings_->RememberFolder(QStringLiteral("open"), QFileInfo(files->front()).absolutePath());
    return ToPaths(*files);
}

void MainWindow::OpenKissFile() {
    const auto chosen = kestrel::OpenKissFile(*decoder_, *commandViews_, [this] {
        return ChooseFiles(QStringLiteral("Open Kiss File"), QStringLiteral("Log Files (*.kss);;All Files (*)"));
    });
    if (chosen) chosenKissFiles_ = *chosen;
}

void MainWindow::OpenTextFile() {
    const auto chosen = kestrel::OpenTextFile(*decoder_, *commandViews_, [this] {
        return ChooseFiles(QStringLiteral("Open Text File"), QStringLiteral("Text Files (*.txt);;All Files (*)"));
    });
    if (chosen) chosenTextFiles_ = *chosen;
}

void MainWindow::ImportSatnogsCsv() {
    kestrel::OpenSatnogsCsv(*decoder_, *commandViews_, [this] {
        return ChooseFiles(QStringLiteral("Import SatNOGS CSV"), QStringLiteral("SatNOGS DB exports (*.csv);;All Files (*)"));
    });
}

void MainWindow::ImportFromSatnogsDb() {
    const QString archive =
        options_.archivePath.isEmpty() ? QString::fromStdString(archive::DefaultArchivePath()) : options_.archivePath;
    const auto run = ImportFromSatnogs(this, {archive, options_.userConfigFolder, options_.settingsFile},
                                       options_.seams.askSatnogs, options_.seams.watchSatnogs);
    if (!run) return;
    SetStatus(run->status);
    if (!run->error.isEmpty()) options_.seams.message(QStringLiteral("Import from SatNOGS DB"), run->error);
}

void MainWindow::ExportCsv() {
    const auto folder = options_.seams.chooseFolder(QStringLiteral("Export CSV"), LastFolder(QStringLiteral("export")));
    if (!folder) return;
    settings_->RememberFolder(QStringLiteral("export"), *folder);
    const std::vector<std::string> errors = WriteCsvFiles(decoder_->Tables, folder->toStdString());
    if (errors.empty()) {
        QStringList texts{QStringLiteral("CSV files written to %1").arg(*folder)};
        for (const std::string& line : CsvRecordsNotKept(decoder_->Tables)) texts << Q(line);
        SetStatus(texts.join(QStringLiteral("; ")));
        return;
    }
    QStringList texts;
    for (const std::string& error : errors) texts << Q(error);
    SetStatus(texts.join(QStringLiteral("; ")));
}

void MainWindow::SaveChartImage() {
    // Named for the channel and the day, not for the title's words.
    const QString today = QDateTime::fromMSecsSinceEpoch(options_.seams.clock(), QTimeZone::utc()).toString(Qt::ISODate).left(10);
    QString name = selectedChannel_ != 0 ? slots_->Caption(selectedChannel_) : QStringLiteral("chart");
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("-"));
    name += QLatin1Char('-') + today;
    const QString start = QDir(LastFolder(QStringLiteral("chart"))).filePath(name + QStringLiteral(".png"));
    const auto path = options_.seams.chooseSaveFile(QStringLiteral("Save Chart Image"), start,
                                                    QStringLiteral("PNG image (*.png);;PDF document (*.pdf);;"
                                                                   "SVG drawing (*.svg)"));
    if (!path) return;
    settings_->RememberFolder(QStringLiteral("chart"), QFileInfo(*path).absolutePath());
    QString why;
    if (chart_->Plot()->SaveImage(*path, chart_->ImageHeading(today), &why)) SetStatus(*path + QStringLiteral(" saved"));
    else SetStatus(QStringLiteral("Chart image not saved: %1: %2").arg(*path, why));
}

void MainWindow::OpenFiles(const QStringList& files) {
    const PathsByKind split = SplitByKind(ToPaths(files));
    const auto given = [](const std::vector<std::string>& paths) {
        return [paths] { return std::optional<std::vector<std::string>>(paths); };
    };
    if (!split.kiss.empty()) chosenKissFiles_ = *kestrel::OpenKissFile(*decoder_, *commandViews_, given(split.kiss));
    if (!split.hexDumps.empty())
        chosenTextFiles_ = *kestrel::OpenTextFile(*decoder_, *commandViews_, given(split.hexDumps));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    // Decoded after the drop has finished, so the dragging program is not held up.
    QTimer::singleShot(0, this, [this, files] { OpenFiles(files); });
}

void MainWindow::SaveScreenshot() {
    // The default folder is made when missing, as the recordings' folder is.
    if (QDir::cleanPath(settings_->ImagePath()) == QDir::cleanPath(options_.picturesFolder))
        QDir().mkpath(options_.picturesFolder);
    QImage picture = client_->grab().toImage();
    // One image pixel per window pixel, whatever the screen's scale.
    if (picture.size() != client_->size())
        picture = picture.scaled(client_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const ScreenshotOutcome outcome =
        kestrel::ui::SaveScreenshot(picture, settings_->ImagePath(), currentFile_, options_.seams.converter);
    SetStatus(outcome.status);
    if (outcome.converterMissing) options_.seams.message(QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
}

}  // namespace kestrel::ui
