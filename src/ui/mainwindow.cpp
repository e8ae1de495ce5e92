// The main window: its frame, the wiring of its panels, start-up, the file
// commands and the decoder's views.
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QScrollArea>
#include <QIcon>
#include <QCloseEvent>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>

#include "catalogue.h"
#include "chartpanel.h"
#include "config.h"
#include "csvexport.h"
#include "dialogs.h"
#include "historyplot.h"
#include "limitspanel.h"
#include "filecommands.h"
#include "packetlogmodel.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "stretchlayout.h"
#include "tncsettings.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

// The client area at its default size: 11985 by 11505 twips.
const QSize kClientSize(Px(11985), Px(11505));
// What a title bar and frame take when the window manager has not said yet.
constexpr int kTitleBarAllowance = 40;

void SetTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

std::optional<QStringList> ShowOpenDialog(QWidget* parent, const QString& title, const QString& folder,
                                          const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, folder, filter);
    if (files.isEmpty()) return std::nullopt;
    return files;
}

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
    void SetCurrentFile(const std::string& path) override { window_.currentFile_ = QString::fromStdString(path); }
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
        window_.FollowPacketLog();
        window_.FillPacketIdCounts();
        window_.SelectChannel(17);
        window_.ChartChannel(17);
    }
    void CommandEnded() override {
        window_.RefreshDecoderViews();
        failures_.clear();
    }

private:
    MainWindow& window_;
    QStringList failures_;
    std::unique_ptr<WaitWindow> wait_;
};

MainWindow::MainWindow(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), decoder_(std::make_unique<Decoder>()),
      commandViews_(std::make_unique<CommandViews>(*this)) {
    if (!options_.seams.openFiles)
        options_.seams.openFiles = [this](const QString& title, const QString& filter) {
            return ShowOpenDialog(this, title, LastFolder(QStringLiteral("open")), filter);
        };
    if (!options_.seams.chooseFolder)
        options_.seams.chooseFolder = [this](const QString& title, const QString& start) -> std::optional<QString> {
            const QString folder = QFileDialog::getExistingDirectory(this, title, start);
            if (folder.isEmpty()) return std::nullopt;
            return folder;
        };
    if (!options_.seams.chooseSaveFile)
        options_.seams.chooseSaveFile = [this](const QString& title, const QString& start,
                                               const QString& filter) -> std::optional<QString> {
            const QString path = QFileDialog::getSaveFileName(this, title, start, filter);
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
    if (!options_.seams.message)
        options_.seams.message = [this](const QString& title, const QString& text) {
            QMessageBox::information(this, title, text);
        };
    if (!options_.seams.ask)
        options_.seams.ask = [this](const QString& title, const QString& text) {
            return QMessageBox::question(this, title, text) == QMessageBox::Yes;
        };
    if (!options_.seams.converter.find) options_.seams.converter = SystemConverter();
    if (!options_.seams.makeLink) options_.seams.makeLink = link::MakeLink;
    if (!options_.seams.clock) options_.seams.clock = SystemClockMilliseconds;
    if (!options_.seams.chooseTnc)
        options_.seams.chooseTnc = [this](const TncChoice& current) -> std::optional<TncChoice> {
            TncSettingsDialog dialog(current, this);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.Choice();
        };
    if (options_.userConfigFolder.isEmpty())
        options_.userConfigFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kestrel");
    if (options_.settingsFile.isEmpty())
        options_.settingsFile = options_.userConfigFolder + QStringLiteral("/kestrel-decoder.conf");
    if (options_.picturesFolder.isEmpty())
        options_.picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (options_.dataFolder.isEmpty())
        options_.dataFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kestrel");
    settings_ = std::make_unique<WindowSettings>(SettingsFolders{options_.programFolder, options_.userConfigFolder,
                                                                 options_.dataFolder, options_.picturesFolder});
    setWindowTitle(QStringLiteral("%1  (%2)").arg(QString::fromLatin1(kProgramTitle), QString::fromLatin1(kOperatorCallSign)));
    setWindowIcon(QIcon(QStringLiteral(":/kestrel-decoder.png")));
    setAcceptDrops(true);
    // Start-up: the screenshot folder and conf.ini, the window, the slots labelled.
    const Config config = settings_->Read();
    startupProblems_ = settings_->Problems();
    BuildMenus();
    BuildWindow();
    if (config.screenshotButton) screenshotButton_->setVisible(*config.screenshotButton);
    slots_->Relabel();
    limits_->SetLimits(settings_->ChannelLimits());
    ApplySharing();
    if (!startupProblems_.isEmpty()) SetStatus(startupProblems_.join(QStringLiteral("; ")));

    tabs_->setCurrentIndex(1);  // "EPS / OBC" in front
    // The default size is the client area's own; larger, the slot pages and the
    // chart grow; smaller (a netbook's screen), the client area scrolls.
    resize(kClientSize + QSize(0, menuBar()->sizeHint().height()));
}

// The live run ends before the views it reports to: its teardown may close a
// socket or end a recording, and nothing of that may reach a widget being destroyed.
MainWindow::~MainWindow() {
    delete reception_;
    reception_ = nullptr;
}

void MainWindow::BuildMenus() {
    // Mnemonics underline a letter; the captions read as they always did.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    const auto add = [this, file](const QString& caption, const QKeySequence& keys, auto slot) {
        QAction* action = file->addAction(caption);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("&Open Kiss File"), QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::OpenKissFile);
    add(QStringLiteral("Open &Text File"), QKeySequence(Qt::CTRL | Qt::Key_T), &MainWindow::OpenTextFile);
    file->addSeparator();
    add(QStringLiteral("&Export CSV…"), QKeySequence(Qt::CTRL | Qt::Key_E), &MainWindow::ExportCsv);
    add(QStringLiteral("Save &Chart Image…"), QKeySequence(), &MainWindow::SaveChartImage);
    add(QStringLiteral("C&lear History"), QKeySequence(), &MainWindow::ClearHistory);
    file->addSeparator();
    add(QStringLiteral("TNC &Settings…"), QKeySequence(), &MainWindow::TncSettings);
    add(QStringLiteral("Li&mits…"), QKeySequence(), &MainWindow::EditLimits);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(exit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    QMenu* tlm = menuBar()->addMenu(QStringLiteral("TLM File"));
    tlm->addAction(QStringLiteral("Write TLM File"));
    tlm->addAction(QStringLiteral("Write CSV File"));
    tlm->setEnabled(false);
    tlm->menuAction()->setEnabled(false);
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"));
    connect(info, &QAction::triggered, this, [this] {
        auto* dialog = new InfoDialog(settings_->ConfigPath(), ConfigSearchText(settings_->Folders()), this);
        dialog->setWindowFlag(Qt::Window);
        dialog->show();
        dialog->move(geometry().center() - dialog->rect().center());
    });
}

void MainWindow::BuildWindow() {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* client = new QWidget;
    client->setAutoFillBackground(true);
    client->setMinimumSize(kClientSize);
    scroll->setWidget(client);
    setCentralWidget(scroll);
    client_ = client;

    reception_ = new ReceptionPanel(*decoder_, client, options_.seams.makeLink, settings_->Link(),
                                    settings_->RecordFolder(), options_.seams.clock, this);
    connect(reception_, &ReceptionPanel::BytesReceived, this, &MainWindow::OnBytesReceived);
    connect(reception_, &ReceptionPanel::FramesDecoded, this, &MainWindow::OnFramesDecoded);
    connect(reception_, &ReceptionPanel::Status, this, &MainWindow::SetStatus);

    auto* line = new QFrame(client);  // Line1
    line->setGeometry(0, Px(120), Px(13560), 1);
    line->setAutoFillBackground(true);
    QPalette grey = line->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    line->setPalette(grey);

    frameCountLabel_ = new QLabel(client);
    Place(frameCountLabel_, 9240, 240, 615, 255);
    // Darker than the light grey it once had, which could hardly be read on the face.
    SetTextColor(frameCountLabel_, QColor(112, 112, 112));
    fileLabel_ = new QLabel(client);
    Place(fileLabel_, 10440, 240, 1455, 255);
    fileLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fileLabel_->setFont(WindowFont(11, true));

    tabs_ = new QTabWidget(client);
    Place(tabs_, 120, 600, 11775, 4935);
    const std::array<QWidget*, 4> pages = BuildTabs();
    // The slots without telemetry live in a container that is never shown.
    auto* outside = new QWidget(client);
    outside->setGeometry(0, 0, 10, 10);
    outside->hide();
    ChannelSlotsPanel::Places places;
    places.containers = {outside, pages[0], pages[1], pages[2], pages[3]};
    places.tabBarHeight = tabs_->tabBar()->sizeHint().height();
    places.client = client;
    slots_ = new ChannelSlotsPanel(*decoder_, places, this);
    connect(slots_, &ChannelSlotsPanel::CaptionClicked, this,
            [this](int index, bool vector) { SelectChannel(index, vector); });
    connect(slots_, &ChannelSlotsPanel::PositionChanged, this, [this](int position) { chart_->MarkRecord(position); });
    connect(reception_->Switch(), &QCheckBox::toggled, slots_, &ChannelSlotsPanel::SetLive);

    chart_ = new ChartPanel(
        *decoder_, client, [this](int index) { return slots_->Caption(index); },
        [this](int index) { return slots_->slot(index).unit->text(); }, this);
    connect(chart_, &ChartPanel::TypeSwitched, this, [this] { ChartChannel(selectedChannel_); });
    connect(chart_, &ChartPanel::BrowseKey, slots_, &ChannelSlotsPanel::Browse);

    limits_ = new LimitsView(*decoder_, tabs_, client, this);
    connect(limits_, &LimitsView::LimitsChanged, this, [this](const Limits* limits) {
        slots_->SetLimits(limits);
        chart_->SetLimits(limits);
        if (selectedChannel_ != 0 && !vectorCharted_) ChartChannel(selectedChannel_);
    });
    connect(limits_, &LimitsView::RecordChosen, this, [this](int slot, int record) {
        SelectChannel(slot);
        if (record <= kTableCapacity) slots_->SetPosition(record);
    });

    screenshotButton_ = new QPushButton(QStringLiteral("S"), client);
    Place(screenshotButton_, 120, 11040, 495, 255);
    screenshotButton_->setToolTip(QStringLiteral("Save a screenshot of the window as PNG"));
    connect(screenshotButton_, &QPushButton::clicked, this, &MainWindow::SaveScreenshot);
    statusLine_ = new QLineEdit(client);
    Place(statusLine_, 720, 11040, 8415, 285);
    statusLine_->setReadOnly(true);
    statusLine_->setFrame(false);
    statusLine_->setFocusPolicy(Qt::NoFocus);
    QPalette status = statusLine_->palette();
    status.setColor(QPalette::Text, QColor(128, 128, 128));
    status.setColor(QPalette::Base, kFace);
    statusLine_->setPalette(status);
    // The byte counts of live reception have a place of their own, so they never
    // push a link's or the sharing's message out of the status line.
    byteCounter_ = new QLabel(client);
    Place(byteCounter_, 4800, 240, 3960, 255);
    byteCounter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetTextColor(byteCounter_, QColor(128, 128, 128));

    // Down the client area the slot pages and the chart share what the window
    // grows by; the rows above, between and below them only move.
    stretch_ = new StretchLayout(this);
    stretch_->Track(client, [] { return kClientSize; }, {},
                    StretchLayout::Banded({{Px(600), Px(5535), 0.5}, {Px(5880), Px(10935), 0.5}}));
    // A page's default size is the tab control's less its tab bar and frame, which
    // are known once the control has been laid out.
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        stretch_->Track(page, [this, page] {
            return pageChrome_ ? QSize(Px(11775), Px(4935)) - *pageChrome_ : page->size();
        });
    }
    stretch_->Track(chart_->Frame(), [] { return QSize(Px(11775), Px(5055)); });
}

std::array<QWidget*, 4> MainWindow::BuildTabs() {
    const QString captions[] = {QStringLiteral("Tab 0"), QStringLiteral("EPS / OBC"), QStringLiteral("AOCS"),
                                QStringLiteral("Node Power")};
    std::array<QWidget*, 4> pages{};
    for (int i = 0; i < 4; ++i) {
        pages[i] = new QWidget;
        pages[i]->setAutoFillBackground(true);
        QPalette face = pages[i]->palette();
        face.setColor(QPalette::Window, kFace);
        pages[i]->setPalette(face);
        tabs_->addTab(pages[i], captions[i]);
    }
    // Places inside a page are written from the tab control's top edge.
    const int tabBar = tabs_->tabBar()->sizeHint().height();

    packetLogView_ = new QListView(pages[0]);
    packetLogView_->setGeometry(Px(120), Px(420) - tabBar, Px(9855), Px(4350));
    packetLogView_->setFont(FixedPitchFont());
    packetLogView_->setUniformItemSizes(true);
    packetLogView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    packetLogView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    packetLogView_->setTextElideMode(Qt::ElideNone);
    // Scrolled by pixels, the last line ends above the horizontal scroll bar instead
    // of being cut by it.
    packetLogView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    packetLogModel_ = new PacketLogModel(decoder_->packetLog, this);
    // The longest line a packet can make, in the log's fixed-pitch font.
    const QString longest = QStringLiteral(
        "offset: -2147483648 | SPLEN: -32768 | DIAGNOSIS_HISTORY | 15 | 2068-01-19 03:14:07 | SOLID_0 | 173 "
        "(TmEpsCtrlBatteryPowerTemp)");
    const QFontMetrics metrics(packetLogView_->font());
    packetLogModel_->SetRowSize(QSize(metrics.horizontalAdvance(longest) + 8, metrics.height() + 2));
    packetLogView_->setModel(packetLogModel_);
    // The log follows new lines while it is scrolled to its end (also while its tab
    // is hidden and its range grows later); scrolled up, it stays where it is.
    QScrollBar* lines = packetLogView_->verticalScrollBar();
    connect(lines, &QScrollBar::valueChanged, this, [this, lines](int value) { logFollows_ = value >= lines->maximum(); });
    connect(lines, &QScrollBar::rangeChanged, this, [this, lines](int, int maximum) {
        if (logFollows_) lines->setValue(maximum);
    });
    packetIdCounts_ = new QListWidget(pages[0]);
    packetIdCounts_->setGeometry(Px(10080), Px(420) - tabBar, Px(1575), Px(4350));
    packetIdCounts_->setFont(FixedPitchFont());
    return pages;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (placed_) return;
    placed_ = true;
    QWidget* shown = tabs_->currentWidget();
    pageChrome_ = tabs_->size() - shown->size();
    for (int i = 0; i < tabs_->count(); ++i) stretch_->Apply(tabs_->widget(i));
    // Where the user left it, else centred at the default size.
    const QSettings settings(options_.settingsFile, QSettings::IniFormat);
    const bool restored = restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    FitToScreen(!restored, !restored);
    // The window manager tells the size of its frame only once the window is up;
    // a window the user has resized meanwhile is left as it is.
    const QSize fitted = size();
    QTimer::singleShot(300, this, [this, restored, fitted] {
        if (size() == fitted) FitToScreen(false, !restored);
    });
}

// The window whole on its screen, title bar first, however small the screen: a
// window taller than the screen gets its height and a vertical scroll bar (and, at
// the default size, the width that bar takes, where there is room).
void MainWindow::FitToScreen(bool centre, bool widen) {
    const QScreen* s = screen();
    if (!s || isMaximized() || isFullScreen()) return;
    const QRect room = s->availableGeometry();
    QSize frame = frameGeometry().size() - size();
    if (frame.height() <= 0) frame = QSize(0, kTitleBarAllowance);
    const QSize most = room.size() - frame;
    QSize fitted = size().boundedTo(most);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const bool scrollsDown = fitted.height() < kClientSize.height() + menuBar()->sizeHint().height();
    if (widen && scrollsDown && fitted.width() < kClientSize.width() + bar)
        fitted.setWidth(std::min(most.width(), kClientSize.width() + bar));
    if (fitted != size()) resize(fitted);
    const QSize outer = fitted + frame;
    QPoint corner = centre ? room.center() - QPoint(outer.width(), outer.height()) / 2 : pos();
    corner.setX(std::clamp(corner.x(), room.left(), std::max(room.left(), room.left() + room.width() - outer.width())));
    corner.setY(std::clamp(corner.y(), room.top(), std::max(room.top(), room.top() + room.height() - outer.height())));
    if (corner != pos()) move(corner);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    QMainWindow::closeEvent(event);
}

// ---- selection and charts ----

void MainWindow::SelectChannel(int index, bool vector) {
    selectedChannel_ = index;
    chart_->SetTitle(TitleWithLimit(slots_->CaptionWithUnit(index), index));
    slots_->Highlight(index);
    if (const auto group = ChannelGroup(index)) slots_->SetRecordCount(decoder_->Tables[group->table].RecordCount);
    slots_->ShowPositionText();
    slots_->ShowCurrentRecord();

    if (!vector) {
        ChartChannel(index);
    } else if (const auto first = VectorTripleStart(index)) {
        ChartVector(*first);
    }
}

void MainWindow::ChartChannel(int index) {
    const int staged = chart_->ChartChannel(index);
    text6_ = QString::number(staged);
    if (staged == 0) return;
    vectorCharted_.reset();
    chart_->SetTitle(TitleWithLimit(chart_->Title(), index));
    chart_->MarkRecord(slots_->Position());
}

void MainWindow::ChartVector(int first) {
    if (decoder_->Tables[TableId::AocsState].StoredCount() == 0) return;
    chart_->ChartVector(first, first + 1, first + 2);
    vectorCharted_ = first;
    chart_->MarkRecord(slots_->Position());
}

// During reception new records reach the chart whatever record is browsed; when
// the record shown is the latest, the position, the slots and the marker move along.
void MainWindow::FollowNewRecords() {
    const auto group = ChannelGroup(selectedChannel_);
    const int count = group ? decoder_->Tables[group->table].RecordCount : slots_->RecordCount();
    const int before = slots_->RecordCount();
    if (count != before) {
        const bool latest = slots_->Position() >= before;
        slots_->SetRecordCount(count);
        if (latest) slots_->SetPosition(std::max(1, count));
        slots_->ShowPositionText();
    }
    slots_->ShowCurrentRecord();
    if (!group || count == before) return;
    chart_->SetTitle(TitleWithLimit(slots_->CaptionWithUnit(selectedChannel_), selectedChannel_));
    if (vectorCharted_) ChartVector(*vectorCharted_);
    else ChartChannel(selectedChannel_);
}

// ---- files ----

void MainWindow::OpenKissFile() {
    const auto chosen = kestrel::OpenKissFile(*decoder_, *commandViews_, [this] {
        const auto files = options_.seams.openFiles(QStringLiteral("Open Kiss File"),
                                                    QStringLiteral("Log Files (*.kss);;All Files (*)"));
        if (files && !files->isEmpty()) RememberFolder(QStringLiteral("open"), QFileInfo(files->front()).absolutePath());
        return files ? std::optional<std::vector<std::string>>(ToPaths(*files)) : std::nullopt;
    });
    if (chosen) chosenKissFiles_ = *chosen;
}

void MainWindow::OpenTextFile() {
    const auto chosen = kestrel::OpenTextFile(*decoder_, *commandViews_, [this] {
        const auto files = options_.seams.openFiles(QStringLiteral("Open Text File"),
                                                    QStringLiteral("Text Files (*.txt);;All Files (*)"));
        if (files && !files->isEmpty()) RememberFolder(QStringLiteral("open"), QFileInfo(files->front()).absolutePath());
        return files ? std::optional<std::vector<std::string>>(ToPaths(*files)) : std::nullopt;
    });
    if (chosen) chosenTextFiles_ = *chosen;
}

QString MainWindow::LastFolder(const QString& kind) const {
    const QSettings settings(options_.settingsFile, QSettings::IniFormat);
    return settings.value(QStringLiteral("folders/") + kind).toString();
}

void MainWindow::RememberFolder(const QString& kind, const QString& folder) {
    QSettings settings(options_.settingsFile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("folders/") + kind, folder);
}

void MainWindow::ExportCsv() {
    const auto folder = options_.seams.chooseFolder(QStringLiteral("Export CSV"), LastFolder(QStringLiteral("export")));
    if (!folder) return;
    RememberFolder(QStringLiteral("export"), *folder);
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
    RememberFolder(QStringLiteral("chart"), QFileInfo(*path).absolutePath());
    QString why;
    if (chart_->Plot()->SaveImage(*path, chart_->ImageHeading(today), &why)) SetStatus(*path + QStringLiteral(" saved"));
    else SetStatus(QStringLiteral("Chart image not saved: %1: %2").arg(*path, why));
}

void MainWindow::ClearHistory() {
    const bool reception = reception_->Switch()->isChecked();
    // A fresh decoder state in the same place: the panels and views keep reading it.
    *decoder_ = Decoder();
    limits_->Clear();
    framesShown_ = -1;
    packetLogModel_->Reset();
    RefreshDecoderViews();
    FillPacketIdCounts();
    chart_->Clear();
    if (selectedChannel_ != 0) SelectChannel(selectedChannel_);
    // Nothing is shown until records come again: not zeros that read as values.
    slots_->Blank();
    SetStatus(reception ? QStringLiteral("History cleared; reception goes on")
                        : QStringLiteral("History cleared"));
}

QString MainWindow::TitleWithLimit(const QString& title, int index) const {
    const auto group = ChannelGroup(index);
    if (!group) return title;
    const int records = decoder_->Tables[group->table].RecordCount;
    if (records <= kTableCapacity) return title;
    return QStringLiteral("%1 — %2 of %3 kept").arg(title).arg(kTableCapacity).arg(QLocale(QLocale::English).toString(records));
}

void MainWindow::ApplySharing() {
    QString problem;
    reception_->SetSharing(MakeStationSharing(settings_->Station(), settings_->SpoolFolder(), problem));
    if (!problem.isEmpty()) startupProblems_ << QStringLiteral("Frames are not shared: %1").arg(problem);
}

void MainWindow::TncSettings() {
    const auto chosen = options_.seams.chooseTnc(TncChoice{settings_->Link(), settings_->Station()});
    if (!chosen) return;
    // The choice holds for this run also when it cannot be kept.
    const auto notSaved = settings_->SaveTnc(chosen->link, chosen->station, [this](const QString& question) {
        return options_.seams.ask(QStringLiteral("TNC Settings"), question);
    });
    reception_->SetLinkSettings(settings_->Link());
    startupProblems_.clear();
    ApplySharing();
    if (notSaved) startupProblems_.prepend(QStringLiteral("TNC settings hold for this run but were not saved: ") + *notSaved);
    else startupProblems_.prepend(QStringLiteral("TNC: %1 (saved in %2)").arg(settings_->Link().Text(), settings_->ConfigPath()));
    SetStatus(startupProblems_.join(QStringLiteral("; ")));
}

void MainWindow::EditLimits() {
    limits_->Edit(settings_->LimitsPath(), this);
    // The boxes shown take the new tints (empty boxes stay empty).
    for (int t = 0; t < kTableCount; ++t)
        if (decoder_->Tables[static_cast<TableId>(t)].RecordCount > 0) return slots_->ShowCurrentRecord();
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

// ---- live reception ----

void MainWindow::OnBytesReceived(bool framesDecoded) {
    const Reception& reception = reception_->reception();
    byteCounter_->setText(QStringLiteral("received %1 bytes, this run %2")
                              .arg(Q(GroupedText(static_cast<int64_t>(reception.BytesReceived()))),
                                   Q(GroupedText(static_cast<int64_t>(reception.BytesThisReception())))));
    // The count in parentheses is Text6 as it stood before these bytes. A message of
    // the link or the sharing stands for a second at least, a lost line's for as
    // long as the line is lost; the counts wait meanwhile.
    if (!StatusHeld())
        statusLine_->setText(QStringLiteral("%1 Bytes received  Readbuffer: %2  (%3)")
                                 .arg(reception.BytesReceived())
                                 .arg(reception.BytesThisReception())
                                 .arg(text6_));
    text6_ = QString::number(reception.FrameEnds());
    RefreshDecoderViews();
    FillPacketIdCounts();
    // The time span of the channel charted last, as it stood when it was drawn.
    chart_->ShowTimeSpan();
    // The slots follow the new frames at the record position shown.
    if (framesDecoded) FollowNewRecords();
}

// A tail that no separator ended (the line went quiet, reception stopped) was a
// frame of its own.
void MainWindow::OnFramesDecoded() {
    RefreshDecoderViews();
    FillPacketIdCounts();
    FollowNewRecords();
}

// ---- the decoder's views ----

// The packet log's new lines; the frame count and the call sign as the last handed-on
// frame left them (nothing changes them when no frame came).
void MainWindow::RefreshDecoderViews() {
    packetLogModel_->Refresh();
    limits_->Refresh(reception_->Switch()->isChecked());
    if (decoder_->framesHandled == framesShown_) return;
    framesShown_ = decoder_->framesHandled;
    frameCountLabel_->setText(QString::number(decoder_->FrameCount));
    fileLabel_->setText(Q(decoder_->callSignLabel));
}

void MainWindow::FollowPacketLog() {
    logFollows_ = true;
    packetLogView_->verticalScrollBar()->setValue(packetLogView_->verticalScrollBar()->maximum());
}

void MainWindow::FillPacketIdCounts() {
    packetIdCounts_->clear();
    QStringList lines;
    for (const std::string& line : decoder_->PacketIdCountLines()) lines.push_back(Q(line));
    packetIdCounts_->addItems(lines);
}

void MainWindow::SetStatus(const QString& text) {
    statusLine_->setText(text);
    messageShownMs_ = options_.seams.clock();
}

bool MainWindow::StatusHeld() const {
    return options_.seams.clock() - messageShownMs_ < 1000 ||
           reception_->Link().state() == link::ByteLink::State::Failed;
}

QString MainWindow::ByteCountText() const { return byteCounter_->text(); }

QString MainWindow::StatusText() const { return statusLine_->text(); }
QString MainWindow::CallSignText() const { return fileLabel_->text(); }
QString MainWindow::FrameCountText() const { return frameCountLabel_->text(); }
QStringList MainWindow::PacketIdCountLines() const {
    QStringList lines;
    for (int i = 0; i < packetIdCounts_->count(); ++i) lines.push_back(packetIdCounts_->item(i)->text());
    return lines;
}

// ---- screenshot ----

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
