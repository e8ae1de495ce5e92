// The File menu's commands on files, with the window's widgets as their views.
#include "filemenu.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTimeZone>
#include <QWidget>

#include "archive.h"
#include "audiofiles.h"
#include "chartpanel.h"
#include "csvexport.h"
#include "dialogs.h"
#include "historyplot.h"
#include "livesession.h"
#include "packetlogpanel.h"
#include "screenshot.h"
#include "slotspanel.h"
#include "statuspanel.h"
#include "toolkit.h"
#include "windowsettings.h"

namespace kestrel::ui {

namespace {

std::vector<std::string> ToPaths(const QStringList& files) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files) paths.push_back(file.toStdString());
    return paths;
}

}  // namespace

FileMenu::FileMenu(Views views, WindowSeams& seams, FileFolders folders, std::function<int()> selected,
                   QObject* parent)
    : QObject(parent), views_(views), seams_(seams), folders_(std::move(folders)), selected_(std::move(selected)) {}

FileMenu::~FileMenu() = default;

// The open dialog's choice as paths; the folder is remembered for the next dialog.
std::optional<std::vector<std::string>> FileMenu::ChooseFiles(const QString& title, const QString& filter) {
    const auto files = seams_.openFiles(title, filter);
    if (!files) return std::nullopt;
    if (!files->isEmpty())
        views_.settings.RememberFolder(QStringLiteral("open"), QFileInfo(files->front()).absolutePath());
    return ToPaths(*files);
}

void FileMenu::OpenKissFile() {
    const auto chosen = kestrel::OpenKissFile(views_.decoder, *this, [this] {
        return ChooseFiles(QStringLiteral("Open Kiss File"), QStringLiteral("Log Files (*.kss);;All Files (*)"));
    });
    if (chosen) chosenKissFiles_ = *chosen;
}

void FileMenu::OpenTextFile() {
    const auto chosen = kestrel::OpenTextFile(views_.decoder, *this, [this] {
        return ChooseFiles(QStringLiteral("Open Text File"), QStringLiteral("Text Files (*.txt);;All Files (*)"));
    });
    if (chosen) chosenTextFiles_ = *chosen;
}

void FileMenu::OpenAudioFile() {
    OpenAudioFiles(views_.decoder, *this, views_.settings.Link().modem, [this] {
        return ChooseFiles(QStringLiteral("Open Audio File"),
                           QStringLiteral("Audio Files (*.wav *.flac *.ogg *.oga *.opus);;All Files (*)"));
    });
}

void FileMenu::ImportSatnogsCsv() {
    kestrel::OpenSatnogsCsv(views_.decoder, *this, [this] {
        return ChooseFiles(QStringLiteral("Import SatNOGS CSV"), QStringLiteral("SatNOGS DB exports (*.csv);;All Files (*)"));
    });
}

void FileMenu::OpenFiles(const QStringList& files) {
    const PathsByKind split = SplitByKind(ToPaths(files));
    const auto given = [](const std::vector<std::string>& paths) {
        return [paths] { return std::optional<std::vector<std::string>>(paths); };
    };
    if (!split.kiss.empty()) chosenKissFiles_ = *kestrel::OpenKissFile(views_.decoder, *this, given(split.kiss));
    if (!split.hexDumps.empty())
        chosenTextFiles_ = *kestrel::OpenTextFile(views_.decoder, *this, given(split.hexDumps));
}

void FileMenu::ImportFromSatnogsDb() {
    const QString archive = folders_.archivePath.isEmpty() ? QString::fromStdString(archive::DefaultArchivePath())
                                                           : folders_.archivePath;
    const auto run = ImportFromSatnogs(&views_.window, {archive, folders_.userConfigFolder, folders_.settingsFile},
                                       seams_.askSatnogs, seams_.watchSatnogs);
    if (!run) return;
    views_.status.SetStatus(run->status);
    if (!run->error.isEmpty()) seams_.message(QStringLiteral("Import from SatNOGS DB"), run->error);
}

void FileMenu::ExportCsv() {
    const auto folder =
        seams_.chooseFolder(QStringLiteral("Export CSV"), views_.settings.LastFolder(QStringLiteral("export")));
    if (!folder) return;
    views_.settings.RememberFolder(QStringLiteral("export"), *folder);
    const std::vector<std::string> errors = WriteCsvFiles(views_.decoder.Tables, folder->toStdString());
    if (errors.empty()) {
        QStringList texts{QStringLiteral("CSV files written to %1").arg(*folder)};
        for (const std::string& line : CsvRecordsNotKept(views_.decoder.Tables)) texts << Q(line);
        views_.status.SetStatus(texts.join(QStringLiteral("; ")));
        return;
    }
    QStringList texts;
    for (const std::string& error : errors) texts << Q(error);
    views_.status.SetStatus(texts.join(QStringLiteral("; ")));
}

void FileMenu::SaveChartImage() {
    // Named for the channel and the day, not for the title's words.
    const QString today =
        QDateTime::fromMSecsSinceEpoch(seams_.clock(), QTimeZone::utc()).toString(Qt::ISODate).left(10);
    const int selected = selected_();
    QString name = selected != 0 ? views_.slotsPanel.Caption(selected) : QStringLiteral("chart");
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("-"));
    name += QLatin1Char('-') + today;
    const QString start =
        QDir(views_.settings.LastFolder(QStringLiteral("chart"))).filePath(name + QStringLiteral(".png"));
    const auto path = seams_.chooseSaveFile(QStringLiteral("Save Chart Image"), start,
                                            QStringLiteral("PNG image (*.png);;PDF document (*.pdf);;"
                                                           "SVG drawing (*.svg)"));
    if (!path) return;
    views_.settings.RememberFolder(QStringLiteral("chart"), QFileInfo(*path).absolutePath());
    QString why;
    if (views_.chart.Plot()->SaveImage(*path, views_.chart.ImageHeading(today), &why))
        views_.status.SetStatus(*path + QStringLiteral(" saved"));
    else
        views_.status.SetStatus(QStringLiteral("Chart image not saved: %1: %2").arg(*path, why));
}

void FileMenu::SaveScreenshot() {
    // The default folder is made when missing, as the recordings' folder is.
    const QString folder = views_.settings.ImagePath();
    if (QDir::cleanPath(folder) == QDir::cleanPath(folders_.picturesFolder)) QDir().mkpath(folders_.picturesFolder);
    QWidget& client = views_.client;
    QImage picture = client.grab().toImage();
    // One image pixel per window pixel, whatever the screen's scale.
    if (picture.size() != client.size())
        picture = picture.scaled(client.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const ScreenshotOutcome outcome = kestrel::ui::SaveScreenshot(picture, folder, currentFile_, seams_.converter);
    views_.status.SetStatus(outcome.status);
    if (outcome.converterMissing) seams_.message(QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
}

// ---- the command's steps ----

void FileMenu::RelabelSlots() { views_.slotsPanel.Relabel(); }

// The window reads regular files only: a pipe or a device could keep it waiting
// for ever, or feed it without end.
std::optional<std::string> FileMenu::Refuse(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists() || info.isFile()) return std::nullopt;  // a missing file says so when read
    if (info.isDir()) return std::string("is a folder");
    return std::string("is not a regular file");
}

void FileMenu::SetCurrentFile(const std::string& path) {
    currentFile_ = QString::fromStdString(path);
    emit FileOpened(currentFile_);
}

// A file's frames enter the live session's intake by a way of their own, the
// file their source: a frame received live meanwhile (the wait window runs the
// event loop) keeps its own way. Files opened here are not shared.
std::unique_ptr<FrameEntry> FileMenu::EntryFor(const std::string& path) {
    return views_.session.intake().Open(path, views_.session.Station(), false);
}

void FileMenu::ShowFileName(const std::string& path) { views_.fileLabel.setText(QString::fromStdString(path)); }

// A file that could not be read stays in the status line until the command ends.
void FileMenu::ShowStatus(const std::string& text) {
    views_.status.SetStatus((failures_ + QStringList{QString::fromStdString(text)}).join(QStringLiteral("; ")));
}

void FileMenu::WaitShown() {
    wait_ = std::make_unique<WaitWindow>(&views_.window);
    wait_->ShowPainted();
}

void FileMenu::Progress(uint64_t done, uint64_t total) {
    if (!wait_) return;
    wait_->SetProgress(done, total);
    if (seams_.watchProgress) seams_.watchProgress(*wait_);
}

void FileMenu::WaitClosed() { wait_.reset(); }

void FileMenu::FileFailed(const std::string& path, const std::string& why) {
    failures_ << QStringLiteral("Could not read %1: %2").arg(QString::fromStdString(path), QString::fromStdString(why));
    views_.status.SetStatus(failures_.join(QStringLiteral("; ")));
}

// After each file: the packet-id counts, then slot 17 selected and charted.
void FileMenu::AfterFile() {
    emit ViewsDue();
    views_.packetLog.FollowToEnd();
    views_.packetLog.FillCounts();
    emit FileRead();
}

void FileMenu::CommandEnded() {
    views_.session.intake().Flush();
    emit ViewsDue();
    failures_.clear();
}

}  // namespace kestrel::ui
