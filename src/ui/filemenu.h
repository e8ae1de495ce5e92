// The File menu's commands on files: "Open Kiss File", "Open Text File", "Open Audio File…", the two
// SatNOGS imports, "Export CSV…" and "Save Chart Image…"; the files handed on the
// command line or dropped on the window; and the "S" button's screenshot, which
// names the file read last. While a command runs it shows the wait window, the
// file's name and what could not be read; every frame it reads enters the live
// session's intake by a way of the file's own.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filecommands.h"
#include "packetwalker.h"
#include "windowseams.h"

class QLabel;
class QWidget;

namespace kestrel::live {
class LiveSession;
}

namespace kestrel::ui {

class ChannelSlotsPanel;
class ChartPanel;
class PacketLogPanel;
class StatusPanel;
class WaitWindow;
class WindowSettings;

// Where the window's files are, as the window found them at start-up.
struct FileFolders {
    QString archivePath;       // the mission archive; empty: the default
    QString userConfigFolder;  // the SatNOGS token's folder
    QString settingsFile;      // the window's memory, with the SatNOGS server's address
    QString picturesFolder;    // the screenshots' default folder, made when missing
};

class FileMenu : public QObject, private FileCommandViews {
    Q_OBJECT
public:
    // The views a command shows itself in, and the window whose wait window and
    // screenshot it makes (client: the area the screenshot holds).
    struct Views {
        Decoder& decoder;
        ChannelSlotsPanel& slotsPanel;
        ChartPanel& chart;
        PacketLogPanel& packetLog;
        StatusPanel& status;
        QLabel& fileLabel;
        live::LiveSession& session;
        WindowSettings& settings;
        QWidget& window;
        QWidget& client;
    };
    // seams: the window's own, which tests may change after start-up; selected:
    // the channel selected (the chart image's name).
    FileMenu(Views views, WindowSeams& seams, FileFolders folders, std::function<int()> selected,
             QObject* parent = nullptr);
    ~FileMenu() override;

    void OpenKissFile();
    void OpenTextFile();
    // Recordings of a radio's audio, with the modem of the TNC settings.
    void OpenAudioFile();
    // Hex dumps as one "Open Text File", the others as one "Open Kiss File" selection.
    void OpenFiles(const QStringList& files);
    void ImportSatnogsCsv();
    void ImportFromSatnogsDb();
    void ExportCsv();
    void SaveChartImage();
    void SaveScreenshot();

    QString CurrentFile() const { return currentFile_; }
    const std::vector<std::string>& ChosenKissFiles() const { return chosenKissFiles_; }
    const std::vector<std::string>& ChosenTextFiles() const { return chosenTextFiles_; }

signals:
    // A file is about to be read (the source of what follows).
    void FileOpened(const QString& path);
    // The decoder's views are to follow what was decoded (after each file and
    // at the command's end).
    void ViewsDue();
    // A file was read: slot 17 is selected and charted.
    void FileRead();

private:
    std::optional<std::vector<std::string>> ChooseFiles(const QString& title, const QString& filter);

    // The command's steps as the window shows them.
    void RelabelSlots() override;
    std::optional<std::string> Refuse(const std::string& path) override;
    void SetCurrentFile(const std::string& path) override;
    std::unique_ptr<FrameEntry> EntryFor(const std::string& path) override;
    void ShowFileName(const std::string& path) override;
    void ShowStatus(const std::string& text) override;
    void WaitShown() override;
    void Progress(uint64_t done, uint64_t total) override;
    void WaitClosed() override;
    void FileFailed(const std::string& path, const std::string& why) override;
    void AfterFile() override;
    void CommandEnded() override;

    Views views_;
    WindowSeams& seams_;
    FileFolders folders_;
    std::function<int()> selected_;
    QString currentFile_;
    // Values nobody sees.
    std::vector<std::string> chosenKissFiles_;  // List3
    std::vector<std::string> chosenTextFiles_;  // List2, sorted
    QStringList failures_;
    std::unique_ptr<WaitWindow> wait_;
};

}  // namespace kestrel::ui
