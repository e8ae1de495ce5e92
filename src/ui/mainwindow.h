// The main window: a frame that wires its panels (the channel slots, the chart,
// the reception view of the live session, the packet log and counts, the status
// line) to the decoder, with the menus, the file commands (windowfiles.cpp),
// conf.ini, drops and the screenshot button.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytelink.h"
#include "config.h"
#include "filecommands.h"
#include "linksettings.h"
#include "livesession.h"
#include "packetwalker.h"
#include "reception.h"
#include "screenshot.h"
#include "tncsettings.h"
#include "windowseams.h"
#include "windowsettings.h"

class QLabel;
class QListView;
class QPushButton;
class QTabWidget;

namespace kestrel::ui {

class ChannelSlotsPanel;
class ChartPanel;
class LimitsView;
class MissionChart;
class PacketLogPanel;
class WindowArchive;
class ReceptionPanel;
class StatusPanel;
class StretchLayout;

struct WindowOptions {
    QString programFolder;     // holds conf.ini; the default screenshot folder
    QString userConfigFolder;  // conf.ini when the program's folder has none (~/.config/kestrel)
    QString dataFolder;        // the default recordings folder's parent (~/.local/share/kestrel)
    QString picturesFolder;    // screenshots when the program's folder is not writable (~/Pictures)
    QString settingsFile;      // what the window keeps for the user: the folders last used
    QString archivePath;       // the mission archive (a file or a PostgreSQL URL); empty: the default
    WindowSeams seams;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(WindowOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    Decoder& decoder() { return *decoder_; }
    ChannelSlotsPanel& slotsPanel() const { return *slots_; }
    ChartPanel& chartPanel() const { return *chart_; }
    ReceptionPanel& receptionPanel() const { return *reception_; }
    LimitsView& limitsView() const { return *limits_; }

    // Selects a slot: the chart's title, the highlight, the record range, every slot
    // filled from the record shown, and the slot's chart.
    void SelectChannel(int index) { SelectChannel(index, false); }
    // Charts a slot's history; Text6 shows the number of entries.
    void ChartChannel(int index);

    // File commands: "Open Kiss File" and "Open Text File" with the dialog, and the
    // files handed on the command line or dropped on the window (hex dumps as one
    // "Open Text File", the others as one "Open Kiss File" selection).
    void OpenKissFile();
    void OpenTextFile();
    void OpenFiles(const QStringList& files);
    // "File > Import SatNOGS CSV…": SatNOGS DB exports decoded as KISS logs are.
    void ImportSatnogsCsv();
    // "File > Import from SatNOGS DB…": the network's frames into the mission archive.
    void ImportFromSatnogsDb();
    // "File > TNC Settings…": the link chosen applies at once and is saved in conf.ini.
    void TncSettings();
    // "File > Export CSV…": the six tables as CSV files into a folder.
    void ExportCsv();
    // "File > Save Chart Image…": the chart as PNG, PDF or SVG.
    void SaveChartImage();
    // "View > Whole mission": the selected channel over everything archived.
    MissionChart* ShowWholeMission();
    // The mission archive; none when it is off or could not be opened.
    WindowArchive* Archive() const { return archive_.get(); }
    // "File > Clear History": the tables, the logs and the counts emptied, so that a
    // later file can be looked at on its own.
    void ClearHistory();
    // "File > Limits…": limits.ini edited in a dialog; saved limits hold at once.
    void EditLimits();
    // The folder a dialog of this kind ("open", "export", "chart") last used.
    QString LastFolder(const QString& kind) const { return settings_->LastFolder(kind); }

    // The "S" button: saves the client area as a screenshot.
    void SaveScreenshot();
    void SetProgressWatch(std::function<void(QWidget& waitWindow)> watch) {
        options_.seams.watchProgress = std::move(watch);
    }
    void SetFolderChooser(decltype(WindowSeams::chooseFolder) choose) { options_.seams.chooseFolder = std::move(choose); }

    // The window's own texts and values.
    QString StatusText() const;
    QString Text6() const { return text6_; }
    QString CurrentFile() const { return currentFile_; }
    QString ImagePath() const { return settings_->ImagePath(); }
    QString SerialPortName() const { return settings_->Link().serialPort; }
    // The conf.ini that was read, or the one settings are written to when none was.
    QString ConfigPath() const { return settings_->ConfigPath(); }
    int SelectedChannel() const { return selectedChannel_; }
    QString CallSignText() const;
    QString FrameCountText() const;
    QStringList PacketIdCountLines() const;
    const std::vector<std::string>& ChosenKissFiles() const { return chosenKissFiles_; }
    const std::vector<std::string>& ChosenTextFiles() const { return chosenTextFiles_; }
    QListView* PacketLogView() const;
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* ScreenshotButton() const { return screenshotButton_; }
    QWidget* ClientArea() const { return client_; }
    QString ByteCountText() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class CommandViews;
    static std::unique_ptr<FileCommandViews> MakeCommandViews(MainWindow& window);
    std::optional<std::vector<std::string>> ChooseFiles(const QString& title, const QString& filter);

    void BuildMenus();
    void ShowTitle();
    void PrepareDecoder();
    // Record n of a type the window does not hold, from the mission archive; none
    // with why (not archived yet, or no archive and where the rest is).
    std::optional<std::vector<double>> ArchivedRecord(TableId table, int64_t n, QString& why);
    void BuildWindow();
    std::array<QWidget*, 4> BuildTabs();
    // Sharing as the station fields say: on, off, or off with the reason in the status line.
    void ApplySharing();
    void SelectChannel(int index, bool vector);
    // The attitude vector whose first component is slot `first`.
    void ChartVector(int first);
    void FollowNewRecords();
    void FollowChart();
    // A table's records since its reset, as the record bar counts them.
    int RecordsOf(TableId table) const;
    // The records of a table the chart shows: all up to 1000; past them the
    // table's own while one of them is browsed, else the newest 1000.
    std::pair<int64_t, int64_t> ChartRecords(TableId table) const;
    void OnBytesReceived(bool framesDecoded);
    void OnFramesDecoded();
    void RefreshDecoderViews();
    void SetStatus(const QString& text);
    // The chart's title, with a word on the records not kept when a table holds
    // more than it keeps.
    QString TitleWithLimit(const QString& title, int index) const;

    WindowOptions options_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<FileCommandViews> commandViews_;
    // The live run: it reports to the panels, so it ends before they go.
    std::unique_ptr<live::LiveSession> session_;
    ChannelSlotsPanel* slots_ = nullptr;
    ChartPanel* chart_ = nullptr;
    ReceptionPanel* reception_ = nullptr;
    LimitsView* limits_ = nullptr;

    QLabel* frameCountLabel_ = nullptr;    // Label4
    QLabel* fileLabel_ = nullptr;          // Label3: the file being read, then the call sign
    QTabWidget* tabs_ = nullptr;           // SSTab1
    PacketLogPanel* packetLog_ = nullptr;  // List1 and List4
    QPushButton* screenshotButton_ = nullptr;  // Command1 "S"
    StatusPanel* status_ = nullptr;        // Text4 and the byte counts
    QWidget* client_ = nullptr;            // the client area, inside a scroll area
    StretchLayout* stretch_ = nullptr;

    // Values nobody sees.
    std::vector<std::string> chosenKissFiles_;  // List3
    std::vector<std::string> chosenTextFiles_;  // List2, sorted
    QString text6_ = QStringLiteral("Text6");   // separators found or chart entries

    QString currentFile_;
    QStringList startupProblems_;  // what conf.ini held that could not be used
    int selectedChannel_ = 0;
    std::optional<int> vectorCharted_;  // the first slot of the vector on the chart
    std::optional<QSize> pageChrome_;  // the tab control's size less a page's
    bool placed_ = false;  // shown once: at its remembered place, whole on the screen
    int64_t framesShown_ = 0;  // frames handed on when the views were last refreshed
    // Last, so that it ends first: its tap hands on what it holds while the decoder is there.
    std::unique_ptr<WindowArchive> archive_;
    QString archiveOff_;  // why there is no archive
    QString lastSource_;  // the recording or file the last frames came from
    QString noteShown_;   // the record browser's last note in the status line
    MissionChart* missionChart_ = nullptr;
};

}  // namespace kestrel::ui
