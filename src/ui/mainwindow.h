// The main window: a frame that lays out its panels (the channel slots, the chart,
// the reception corner, the packet log and counts, the Limits page, the status
// line) and wires them to the decoder and to one another: the menus to the file
// commands (FileMenu), the live side (LiveReception) and the archive's reads
// (MissionReads); conf.ini at start-up, drops, the selected channel and its chart.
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
#include "filemenu.h"
#include "linksettings.h"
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

class ChannelChart;
class ChannelSlotsPanel;
class ChartPanel;
class LimitsView;
class LiveReception;
class MissionChart;
class MissionReads;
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
    ReceptionPanel& receptionPanel() const;
    LimitsView& limitsView() const { return *limits_; }

    // Selects a slot: the chart's title, the highlight, the record range, every slot
    // filled from the record shown, and the slot's chart.
    void SelectChannel(int index);
    // Charts a slot's history; Text6 shows the number of entries.
    void ChartChannel(int index);

    // The File menu's commands on files ("Open Kiss File" and the others, the files
    // handed on the command line or dropped on the window, the "S" button's screenshot).
    FileMenu& Files() const { return *files_; }
    // "File > TNC Settings…": the link chosen applies at once and is saved in conf.ini.
    void TncSettings();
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

    void SetProgressWatch(std::function<void(QWidget& waitWindow)> watch) {
        options_.seams.watchProgress = std::move(watch);
    }
    void SetFolderChooser(decltype(WindowSeams::chooseFolder) choose) { options_.seams.chooseFolder = std::move(choose); }

    // The window's own texts and values.
    QString StatusText() const;
    QString Text6() const;
    QString CurrentFile() const;
    QString ImagePath() const { return settings_->ImagePath(); }
    QString SerialPortName() const { return settings_->Link().serialPort; }
    // The conf.ini that was read, or the one settings are written to when none was.
    QString ConfigPath() const { return settings_->ConfigPath(); }
    int SelectedChannel() const;
    QString CallSignText() const;
    QString FrameCountText() const;
    QStringList PacketIdCountLines() const;
    const std::vector<std::string>& ChosenKissFiles() const;
    const std::vector<std::string>& ChosenTextFiles() const;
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
    void BuildMenus();
    void WireCommands(const QString& archiveOff);
    void ShowTitle();
    void PrepareDecoder();
    void BuildWindow();
    std::array<QWidget*, 4> BuildTabs();
    void RefreshDecoderViews();
    void SetStatus(const QString& text);

    WindowOptions options_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<Decoder> decoder_;
    // The live side: its run reports to the panels, so it ends before they go.
    std::unique_ptr<LiveReception> live_;
    std::unique_ptr<FileMenu> files_;
    std::unique_ptr<ChannelChart> channels_;  // the selected channel and its chart
    MissionReads* reads_ = nullptr;
    ChannelSlotsPanel* slots_ = nullptr;
    ChartPanel* chart_ = nullptr;
    LimitsView* limits_ = nullptr;

    QLabel* frameCountLabel_ = nullptr;    // Label4
    QLabel* fileLabel_ = nullptr;          // Label3: the file being read, then the call sign
    QTabWidget* tabs_ = nullptr;           // SSTab1
    PacketLogPanel* packetLog_ = nullptr;  // List1 and List4
    QPushButton* screenshotButton_ = nullptr;  // Command1 "S"
    StatusPanel* status_ = nullptr;        // Text4 and the byte counts
    QWidget* client_ = nullptr;            // the client area, inside a scroll area
    StretchLayout* stretch_ = nullptr;

    QStringList startupProblems_;  // what conf.ini held that could not be used
    std::optional<QSize> pageChrome_;  // the tab control's size less a page's
    bool placed_ = false;  // shown once: at its remembered place, whole on the screen
    int64_t framesShown_ = 0;  // frames handed on when the views were last refreshed
    // Last, so that it ends first: its tap hands on what it holds while the decoder is there.
    std::unique_ptr<WindowArchive> archive_;
    QString noteShown_;   // the record browser's last note in the status line
};

}  // namespace kestrel::ui
