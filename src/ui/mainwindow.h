// The main window: menus, the tab control with the packet log, the packet-id
// counts and the 169 channel slots, the chart frame, the status fields, and the
// commands that decode files and browse the records.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue.h"
#include "config.h"
#include "kissfile.h"
#include "packetwalker.h"
#include "serialdeframer.h"
#include "screenshot.h"
#include "toolkit.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSerialPort;
class QTabWidget;
class QTimer;

namespace kestrel::ui {

class HistoryPlot;
class PacketLogModel;

// Everything platform-specific the window asks for, so tests can drive it
// without a dialog or a keyboard.
struct WindowSeams {
    // Shows a file-open dialog for several files; none when it is cancelled.
    std::function<std::optional<QStringList>(const QString& title, const QString& filter)> openFiles;
    // Shows a message box with an OK button.
    std::function<void(const QString& title, const QString& text)> message;
    ConverterSeam converter;
};

struct WindowOptions {
    QString programFolder;  // holds conf.ini; the default screenshot folder
    WindowSeams seams;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(WindowOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The channel slot widgets of index i.
    struct Slot {
        QRadioButton* caption = nullptr;
        QLineEdit* value = nullptr;
        QLabel* unit = nullptr;
    };

    Decoder& decoder() { return *decoder_; }
    const Slot& slot(int i) const { return slots_[i]; }

    // Selecting and browsing. A call from the program charts the single channel; a
    // click with Shift held (or with the right button) charts the vector.
    void SelectChannel(int index);
    void ShowHistoryRecord(int n);
    // Charts.
    void ChartChannel(int index);
    void ChartVector(int x, int y, int z);

    // File commands.
    void OpenKissFile();
    void DecodeKissFiles(const QStringList& files);
    // Files handed on the command line or dropped on the window: decoded as one
    // "Open Kiss File" selection would.
    void OpenFiles(const QStringList& files);
    // "Open Text File": hex dumps, decoded in sorted path order; FrameCount restarts.
    void OpenTextFile();
    void DecodeTextFiles(const QStringList& files);
    void DecodefromFile(const QString& path);

    // Live reception: the "data from TNC" switch and the one-second tick.
    void SetReception(bool on);
    void TimerTick();
    bool PortOpen() const;
    QColor LightColor() const;

    // The "S" button: saves the client area as a screenshot.
    void SaveScreenshot();

    // What the tests read back.
    QString CurrentFile() const { return currentFile_; }
    QString ImagePath() const { return imagePath_; }
    QString SerialPortName() const { return serialPortName_; }
    int SelectedChannel() const { return selectedChannel_; }
    int ScrollPosition() const;
    int ScrollMaximum() const { return scrollMaximum_; }
    void SetScrollPosition(int position);
    const SortedTextList& StagingList() const { return list5_; }
    const QStringList& ChosenKissFiles() const { return list3_; }
    const SortedTextList& ChosenTextFiles() const { return list2_; }
    QString Text6() const { return text6_; }
    QString StatusText() const;
    QString ChartTitle() const;
    QString TimeSpanText() const;
    QString RecordTimeText() const;
    QString PositionText() const;
    QString CallSignText() const;
    QString FrameCountText() const;
    QStringList PacketIdCountLines() const;
    HistoryPlot* Chart() const { return plot_; }
    QCheckBox* ChartTypeBox() const { return check1_; }
    QCheckBox* ReceptionBox() const { return check2_; }
    QPushButton* ScreenshotButton() const { return command1_; }
    QListView* PacketLogView() const { return list1_; }
    QTabWidget* Tabs() const { return tabs_; }
    QWidget* ClientArea() const { return centralWidget(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class SlotTexts;

    void BuildMenus();
    void BuildWindow();
    void BuildTabs();
    void BuildSlots(const std::array<QWidget*, 5>& containers, int tabBarHeight);
    void ReadConfiguration();
    void OnCaptionClicked(int index);
    void OnScrollChanged(int position);
    void OnChartTypeClicked(bool checked);
    void RefreshDecoderViews();
    void FillPacketIdCounts();
    void SetStatus(const QString& text);
    void SetHighlight(int index);
    using FileDecoder = ReadOutcome (*)(Decoder&, const std::string&, const ReadProgress&);
    void DecodeOneFile(const QString& path, FileDecoder decode);
    void AfterFile();
    void OnSerialBytes();
    void OnSerialError();
    void FlushSerialTail();
    void ReportLineChanges();
    void SelectChannel(int index, bool vector);
    void SetLight(const QColor& color);

    WindowOptions options_;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<SlotTexts> slotTexts_;
    std::array<Slot, kChannelCount> slots_{};

    // Visible elements.
    QCheckBox* check2_ = nullptr;      // "data from TNC"
    QFrame* shape1_ = nullptr;         // status light
    QLabel* label4_ = nullptr;         // frame count
    QLabel* label3_ = nullptr;         // file being read, then the call sign
    QTabWidget* tabs_ = nullptr;
    QListView* list1_ = nullptr;       // packet log
    PacketLogModel* packetLogModel_ = nullptr;
    QListWidget* list4_ = nullptr;     // packet-id counts
    QLabel* label5_ = nullptr;         // time span of the chart
    QLabel* label1_ = nullptr;         // time of the record shown
    QGroupBox* frame1_ = nullptr;
    HistoryPlot* plot_ = nullptr;
    QCheckBox* check1_ = nullptr;      // "B": bars or lines
    QPushButton* command1_ = nullptr;  // "S": screenshot
    QLineEdit* text4_ = nullptr;       // status line
    QLineEdit* text2_ = nullptr;       // record position
    QScrollBar* hscroll1_ = nullptr;   // record number
    QButtonGroup* tabCaptions_ = nullptr;
    QButtonGroup* outsideCaptions_ = nullptr;
    QWidget* outside_ = nullptr;       // the slots that are never seen
    QTimer* timer1_ = nullptr;

    // Values nobody sees.
    QStringList list3_;     // chosen KISS files
    SortedTextList list2_;  // chosen hex dumps, sorted
    SortedTextList list5_;  // staging of the last chart
    QString text6_ = QStringLiteral("Text6");

    QString currentFile_;
    QString imagePath_;
    QString serialPortName_;
    int selectedChannel_ = 0;
    int highlighted_ = -1;
    int scrollMaximum_ = 32767;
    bool vectorClick_ = false;  // Shift or the right button at the click being handled
    bool centred_ = false;

    QSerialPort* port_ = nullptr;
    std::unique_ptr<SerialDeframer> deframer_;
    uint64_t bytesAtLastTick_ = 0;
    unsigned pins_ = 0;                // the port's status lines at the last tick
    int64_t framesShown_ = 0;     // frames handed on when the views were last refreshed
};

}  // namespace kestrel::ui
