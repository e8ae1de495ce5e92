// The main window: a frame that wires its panels (the channel slots, the chart,
// live reception) to the decoder, with the menus, the file commands, conf.ini,
// the packet log and counts, the status line, drops and the screenshot button.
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
#include "linksettings.h"
#include "packetwalker.h"
#include "reception.h"
#include "screenshot.h"
#include "tncsettings.h"
#include "windowsettings.h"

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace kestrel::ui {

class ChannelSlotsPanel;
class ChartPanel;
class LimitsView;
class PacketLogModel;
class ReceptionPanel;
class StretchLayout;

// Everything platform-specific the window asks for, so tests can drive it
// without a dialog, a keyboard or a port.
struct WindowSeams {
    // Shows a file-open dialog for several files; none when it is cancelled.
    std::function<std::optional<QStringList>(const QString& title, const QString& filter)> openFiles;
    // Shows a folder chooser starting at start; none when it is cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start)> chooseFolder;
    // Shows a save dialog starting at start; none when it is cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& start, const QString& filter)>
        chooseSaveFile;
    // Shows a message box with an OK button.
    std::function<void(const QString& title, const QString& text)> message;
    // Asks a yes/no question; true for yes.
    std::function<bool(const QString& title, const QString& text)> ask;
    ConverterSeam converter;
    // Makes the link to the TNC.
    std::function<std::unique_ptr<link::ByteLink>(const link::LinkSettings&)> makeLink;
    // The time of reception, milliseconds since 1970-01-01 UTC.
    Clock clock;
    // Called with the wait window after each step of progress (for tests).
    std::function<void(QWidget& waitWindow)> watchProgress;
    // "File > TNC Settings…": the link and station chosen, none when cancelled.
    std::function<std::optional<TncChoice>(const TncChoice& current)> chooseTnc;
};

struct WindowOptions {
    QString programFolder;     // holds conf.ini; the default screenshot folder
    QString userConfigFolder;  // conf.ini when the program's folder has none (~/.config/kestrel)
    QString dataFolder;        // the default recordings folder's parent (~/.local/share/kestrel)
    QString picturesFolder;    // screenshots when the program's folder is not writable (~/Pictures)
    QString settingsFile;      // what the window keeps for the user: the folders last used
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
    // "File > TNC Settings…": the link chosen applies at once and is saved in conf.ini.
    void TncSettings();
    // "File > Export CSV…": the six tables as CSV files into a folder.
    void ExportCsv();
    // "File > Save Chart Image…": the chart as PNG, PDF or SVG.
    void SaveChartImage();
    // "File > Clear History": the tables, the logs and the counts emptied, so that a
    // later file can be looked at on its own.
    void ClearHistory();
    // "File > Limits…": limits.ini edited in a dialog; saved limits hold at once.
    void EditLimits();
    // The folder a dialog of this kind ("open", "export", "chart") last used.
    QString LastFolder(const QString& kind) const;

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
    QListView* PacketLogView() const { return packetLogView_; }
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

    void FitToScreen(bool centre, bool widen);
    void BuildMenus();
    void BuildWindow();
    std::array<QWidget*, 4> BuildTabs();
    // Sharing as the station fields say: on, off, or off with the reason in the status line.
    void ApplySharing();
    void SelectChannel(int index, bool vector);
    // The attitude vector whose first component is slot `first`.
    void ChartVector(int first);
    void FollowNewRecords();
    void OnBytesReceived(bool framesDecoded);
    void OnFramesDecoded();
    void RefreshDecoderViews();
    void FillPacketIdCounts();
    // The packet log to its last line, following new ones from now on.
    void FollowPacketLog();
    void SetStatus(const QString& text);
    // A message still to be read: the byte counts leave the status line alone.
    bool StatusHeld() const;
    void RememberFolder(const QString& kind, const QString& folder);
    // The chart's title, with a word on the records not kept when a table holds
    // more than it keeps.
    QString TitleWithLimit(const QString& title, int index) const;

    WindowOptions options_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<CommandViews> commandViews_;
    ChannelSlotsPanel* slots_ = nullptr;
    ChartPanel* chart_ = nullptr;
    ReceptionPanel* reception_ = nullptr;
    LimitsView* limits_ = nullptr;

    QLabel* frameCountLabel_ = nullptr;    // Label4
    QLabel* fileLabel_ = nullptr;          // Label3: the file being read, then the call sign
    QTabWidget* tabs_ = nullptr;           // SSTab1
    QListView* packetLogView_ = nullptr;   // List1
    PacketLogModel* packetLogModel_ = nullptr;
    QListWidget* packetIdCounts_ = nullptr;  // List4
    QPushButton* screenshotButton_ = nullptr;  // Command1 "S"
    QLineEdit* statusLine_ = nullptr;      // Text4
    QLabel* byteCounter_ = nullptr;        // live reception's byte counts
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
    bool placed_ = false;
    bool logFollows_ = true;  // the packet log shows its last line as lines come  // shown once: at its remembered place, whole on the screen
    int64_t framesShown_ = 0;
    int64_t messageShownMs_ = INT64_MIN / 2;  // when the status line last got a message  // frames handed on when the views were last refreshed
};

}  // namespace kestrel::ui
