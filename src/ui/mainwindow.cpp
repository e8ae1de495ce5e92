// The main window: its frame, the menus, the wiring of its panels, of the live
// side, the file commands and the archive's reads, start-up, the selection and the
// decoder's views.
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "catalogue.h"
#include "channelchart.h"
#include "chartpanel.h"
#include "dialogs.h"
#include "filemenu.h"
#include "limitspanel.h"
#include "livereception.h"
#include "missionchart.h"
#include "missionreads.h"
#include "packetlogpanel.h"
#include "windowarchive.h"
#include "receptionpanel.h"
#include "slotspanel.h"
#include "statuspanel.h"
#include "stretchlayout.h"
#include "toolkit.h"
#include "windowplacement.h"

namespace kestrel::ui {

namespace {

// The client area at its default size: 11985 by 11505 twips.
const QSize kClientSize(Px(11985), Px(11505));

void SetTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

}  // namespace

MainWindow::MainWindow(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), decoder_(std::make_unique<Decoder>()) {
    FillDefaultSeams(options_.seams, this, [this] { return LastFolder(QStringLiteral("open")); });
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
    settings_->SetMemoryFile(options_.settingsFile);
    setWindowIcon(QIcon(QStringLiteral(":/kestrel-decoder.png")));
    setAcceptDrops(true);
    // Start-up: the screenshot folder and conf.ini, the window, the slots labelled.
    const Config config = settings_->Read();
    startupProblems_ = settings_->Problems();
    ShowTitle();
    BuildMenus();
    BuildWindow();
    if (config.screenshotButton) screenshotButton_->setVisible(*config.screenshotButton);
    slots_->Relabel();
    limits_->SetLimits(settings_->ChannelLimits());
    live_->ApplySharing(startupProblems_);
    // Every frame the window decodes enters the live session's intake: live frames
    // by the link's way, a file's by a way of its own (FileMenu).
    live::LiveSession& session = live_->session();
    session.SetStation(config.callsign.value_or(std::string()));
    QString archiveOff;
    archive_ = StartWindowArchive(config, options_.dataFolder, startupProblems_, archiveOff);
    if (archive_) {
        session.intake().AddSink(archive_->Sink());
        connect(archive_.get(), &WindowArchive::Status, this, &MainWindow::SetStatus);
    }
    PrepareDecoder();
    WireCommands(archiveOff);
    if (!startupProblems_.isEmpty()) SetStatus(startupProblems_.join(QStringLiteral("; ")));

    tabs_->setCurrentIndex(1);  // "EPS / OBC" in front
    // The default size is the client area's own; larger, the slot pages and the
    // chart grow; smaller (a netbook's screen), the client area scrolls.
    resize(kClientSize + QSize(0, menuBar()->sizeHint().height()));
}

// The live run ends before the views it reports to: its teardown may close a
// socket or end a recording, and nothing of that may reach a widget being destroyed.
MainWindow::~MainWindow() { live_.reset(); }

// The file commands and the archive's reads over the panels, and what they and the
// live side report wired to the views.
void MainWindow::WireCommands(const QString& archiveOff) {
    files_ = std::make_unique<FileMenu>(
        FileMenu::Views{*decoder_, *slots_, *chart_, *packetLog_, *status_, *fileLabel_, live_->session(),
                        *settings_, *this, *client_},
        options_.seams,
        FileFolders{options_.archivePath, options_.userConfigFolder, options_.settingsFile, options_.picturesFolder},
        [this] { return channels_->Selected(); });
    connect(files_.get(), &FileMenu::ViewsDue, this, &MainWindow::RefreshDecoderViews);
    connect(files_.get(), &FileMenu::FileRead, this, [this] {
        channels_->Select(17);
        channels_->ChartChannel(17);
    });
    reads_ = new MissionReads(archive_.get(), archiveOff, *decoder_, *slots_, *limits_, *status_, *this);
    connect(files_.get(), &FileMenu::FileOpened, reads_, &MissionReads::SetLastSource);
    connect(live_.get(), &LiveReception::Recording, reads_, &MissionReads::SetLastSource);
    slots_->SetArchiveReader(
        [this](TableId table, int64_t n, QString& why) { return reads_->ArchivedRecord(table, n, why); });
}

void MainWindow::BuildMenus() {
    // Mnemonics underline a letter; the captions read as they always did.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // The file commands reach the FileMenu made after the menus (WireCommands).
    const auto add = [this, file](const QString& caption, const QKeySequence& keys, auto slot) {
        QAction* action = file->addAction(caption);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("&Open Kiss File"), QKeySequence(Qt::CTRL | Qt::Key_O), [this] { files_->OpenKissFile(); });
    add(QStringLiteral("Open &Text File"), QKeySequence(Qt::CTRL | Qt::Key_T), [this] { files_->OpenTextFile(); });
    add(QStringLiteral("Open &Audio File…"), QKeySequence(), [this] { files_->OpenAudioFile(); });
    add(QStringLiteral("Import SatNOGS &CSV…"), QKeySequence(), [this] { files_->ImportSatnogsCsv(); });
    add(QStringLiteral("Import from Sat&NOGS DB…"), QKeySequence(), [this] { files_->ImportFromSatnogsDb(); });
    file->addSeparator();
    add(QStringLiteral("&Export CSV…"), QKeySequence(Qt::CTRL | Qt::Key_E), [this] { files_->ExportCsv(); });
    add(QStringLiteral("Save Chart &Image…"), QKeySequence(), [this] { files_->SaveChartImage(); });
    add(QStringLiteral("C&lear History"), QKeySequence(), &MainWindow::ClearHistory);
    file->addSeparator();
    add(QStringLiteral("TNC &Settings…"), QKeySequence(), &MainWindow::TncSettings);
    add(QStringLiteral("Li&mits…"), QKeySequence(), &MainWindow::EditLimits);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also from the whole-mission chart, a window of its own.
    exit->setShortcutContext(Qt::ApplicationShortcut);
    connect(exit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    connect(view->addAction(QStringLiteral("&Whole mission")), &QAction::triggered, this, &MainWindow::ShowWholeMission);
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

    // The live side is the window's; the reception corner is its view.
    live_ = std::make_unique<LiveReception>(*decoder_, options_.seams, *settings_, client);
    connect(live_.get(), &LiveReception::FrameEndsCounted, this, [this](const QString& count) { channels_->SetText6(count); });
    connect(live_.get(), &LiveReception::ViewsDue, this, &MainWindow::RefreshDecoderViews);
    connect(live_.get(), &LiveReception::RecordsArrived, this, [this] { channels_->FollowNewRecords(); });
    connect(live_.get(), &LiveReception::StationChanged, this, &MainWindow::ShowTitle);

    auto* line = new QFrame(client);  // Line1
    line->setGeometry(0, Px(120), Px(13560), 1);
    line->setAutoFillBackground(true);
    QPalette grey = line->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    line->setPalette(grey);

    // The frame count under its caption's word, wide enough for a long pass.
    auto* framesCaption = new QLabel(QStringLiteral("frames"), client);
    Place(framesCaption, 8640, 240, 570, 255);
    framesCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetTextColor(framesCaption, QColor(112, 112, 112));
    frameCountLabel_ = new QLabel(client);
    Place(frameCountLabel_, 9240, 240, 1170, 255);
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
            [this](int index, bool vector) { channels_->Select(index, vector); });
    connect(slots_, &ChannelSlotsPanel::PositionChanged, this, [this] { channels_->FollowChart(); });
    connect(slots_, &ChannelSlotsPanel::Note, this, [this](const QString& note) {
        // A note on records no longer shown goes, unless another message followed it.
        if (!note.isEmpty()) SetStatus(note);
        else if (StatusText() == noteShown_) SetStatus(QString());
        noteShown_ = note;
    });
    connect(live_->panel().Switch(), &QCheckBox::toggled, slots_, &ChannelSlotsPanel::SetLive);

    chart_ = new ChartPanel(
        *decoder_, client, [this](int index) { return slots_->Caption(index); },
        [this](int index) { return slots_->slot(index).unit->text(); }, this);
    channels_ = std::make_unique<ChannelChart>(*decoder_, *slots_, *chart_);
    connect(chart_, &ChartPanel::TypeSwitched, this, [this] { channels_->ChartChannel(channels_->Selected()); });
    connect(chart_, &ChartPanel::BrowseKey, slots_, &ChannelSlotsPanel::Browse);

    limits_ = new LimitsView(*decoder_, tabs_, client, this);
    connect(limits_, &LimitsView::LimitsChanged, this, [this](const Limits* limits) {
        slots_->SetLimits(limits);
        chart_->SetLimits(limits);
        if (channels_->Selected() != 0 && !channels_->VectorCharted()) channels_->ChartChannel(channels_->Selected());
    });
    connect(limits_, &LimitsView::RecordChosen, this, [this](int slot, int64_t record) {
        SelectChannel(slot);
        if (record >= 1 && record <= slots_->RecordCount()) slots_->SetPosition(static_cast<int>(record));
    });

    screenshotButton_ = new QPushButton(QStringLiteral("S"), client);
    Place(screenshotButton_, 120, 11040, 495, 255);
    screenshotButton_->setToolTip(QStringLiteral("Save a screenshot of the window as PNG"));
    connect(screenshotButton_, &QPushButton::clicked, this, [this] { files_->SaveScreenshot(); });
    status_ = new StatusPanel(client, this);
    live_->Feed(*status_, *packetLog_, *chart_);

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

    packetLog_ = new PacketLogPanel(*decoder_, pages[0], tabBar, this);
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
    const bool restored = restoreGeometry(settings_->WindowGeometry());
    FitToScreen(*this, kClientSize, !restored, !restored);
    // The window manager tells the size of its frame only once the window is up;
    // a window the user has resized meanwhile is left as it is.
    const QSize fitted = size();
    QTimer::singleShot(300, this, [this, restored, fitted] {
        if (size() == fitted) FitToScreen(*this, kClientSize, false, !restored);
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    settings_->RememberWindowGeometry(saveGeometry());
    QMainWindow::closeEvent(event);
}

// ---- files ----

void MainWindow::ClearHistory() {
    const bool reception = live_->panel().Switch()->isChecked();
    // A fresh decoder state in the same place: the panels and views keep reading it.
    *decoder_ = Decoder();
    PrepareDecoder();
    limits_->Clear();
    framesShown_ = -1;
    packetLog_->Reset();
    RefreshDecoderViews();
    packetLog_->FillCounts();
    chart_->Clear();
    // What comes next is followed from its first record.
    slots_->Follow();
    slots_->RecordsArrived();
    if (channels_->Selected() != 0) channels_->Select(channels_->Selected());
    // Nothing is shown until records come again: not zeros that read as values.
    slots_->Blank();
    SetStatus(reception ? QStringLiteral("History cleared; reception goes on")
                        : QStringLiteral("History cleared"));
}

// The title names the station of CALLSIGN, or the program's author without one.
void MainWindow::ShowTitle() {
    const QString station = settings_->Station().callsign.trimmed();
    setWindowTitle(QStringLiteral("%1  (%2)").arg(QString::fromLatin1(kProgramTitle),
                                                   station.isEmpty() ? QString::fromLatin1(kOperatorCallSign) : station));
}

// The window's decoder keeps the newest records of each type, and hands every
// record to the limits (the frames reach the archive through the session's intake).
void MainWindow::PrepareDecoder() {
    decoder_->Tables.KeepRecent();
    limits_->Attach(*decoder_);
}

// ---- the decoder's views ----

// The packet log's new lines; the frame count and the call sign as the last handed-on
// frame left them (nothing changes them when no frame came).
void MainWindow::RefreshDecoderViews() {
    packetLog_->Refresh();
    limits_->Refresh(live_->panel().Switch()->isChecked());
    if (decoder_->framesHandled == framesShown_) return;
    framesShown_ = decoder_->framesHandled;
    frameCountLabel_->setText(QString::number(decoder_->FrameCount));
    fileLabel_->setText(Q(decoder_->callSignLabel));
}

void MainWindow::SetStatus(const QString& text) { status_->SetStatus(text); }
QString MainWindow::ByteCountText() const { return status_->CountText(); }
QString MainWindow::StatusText() const { return status_->Text(); }
QString MainWindow::CallSignText() const { return fileLabel_->text(); }
QString MainWindow::FrameCountText() const { return frameCountLabel_->text(); }
QStringList MainWindow::PacketIdCountLines() const { return packetLog_->CountLines(); }
QListView* MainWindow::PacketLogView() const { return packetLog_->LogView(); }
ReceptionPanel& MainWindow::receptionPanel() const { return live_->panel(); }
void MainWindow::SelectChannel(int index) { channels_->Select(index); }
void MainWindow::ChartChannel(int index) { channels_->ChartChannel(index); }
int MainWindow::SelectedChannel() const { return channels_->Selected(); }
QString MainWindow::Text6() const { return channels_->Text6(); }

// ---- the menus' commands, by their owners ----

void MainWindow::TncSettings() { live_->TncSettings(); }
MissionChart* MainWindow::ShowWholeMission() {
    return reads_->ShowWholeMission(channels_->Selected(), channels_->VectorCharted());
}
QString MainWindow::CurrentFile() const { return files_->CurrentFile(); }
const std::vector<std::string>& MainWindow::ChosenKissFiles() const { return files_->ChosenKissFiles(); }
const std::vector<std::string>& MainWindow::ChosenTextFiles() const { return files_->ChosenTextFiles(); }

// "File > Limits…": the limits saved hold at once for the value boxes, the chart
// and the Limits page, whose history is checked again with them.
void MainWindow::EditLimits() {
    if (!limits_->Edit(settings_->LimitsPath(), this)) return;
    reads_->RecheckLimits();
    // The boxes shown take the new tints (empty boxes stay empty).
    slots_->ShowCurrentRecord();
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
    QTimer::singleShot(0, this, [this, files] { files_->OpenFiles(files); });
}

}  // namespace kestrel::ui
