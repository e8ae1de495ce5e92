// The main window: its frame, the menus, the wiring of its panels and of the live
// session, start-up, the selection and the decoder's views.
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "catalogue.h"
#include "chartpanel.h"
#include "dialogs.h"
#include "limitspanel.h"
#include "missionchart.h"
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
    : QMainWindow(parent), options_(std::move(options)), decoder_(std::make_unique<Decoder>()),
      commandViews_(MakeCommandViews(*this)) {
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
    ApplySharing();
    // Every frame the window decodes enters the live session's intake: live frames
    // by the link's way, a file's by a way of its own (windowfiles).
    session_->SetStation(config.callsign.value_or(std::string()));
    archive_ = StartWindowArchive(config, options_.dataFolder, startupProblems_, archiveOff_);
    if (archive_) {
        session_->intake().AddSink(archive_->Sink());
        connect(archive_.get(), &WindowArchive::Status, this, &MainWindow::SetStatus);
    }
    PrepareDecoder();
    slots_->SetArchiveReader([this](TableId table, int64_t n, QString& why) { return ArchivedRecord(table, n, why); });
    if (!startupProblems_.isEmpty()) SetStatus(startupProblems_.join(QStringLiteral("; ")));

    tabs_->setCurrentIndex(1);  // "EPS / OBC" in front
    // The default size is the client area's own; larger, the slot pages and the
    // chart grow; smaller (a netbook's screen), the client area scrolls.
    resize(kClientSize + QSize(0, menuBar()->sizeHint().height()));
}

// The live run ends before the views it reports to: its teardown may close a
// socket or end a recording, and nothing of that may reach a widget being destroyed.
MainWindow::~MainWindow() { session_.reset(); }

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
    add(QStringLiteral("Import SatNOGS &CSV…"), QKeySequence(), &MainWindow::ImportSatnogsCsv);
    add(QStringLiteral("Import from Sat&NOGS DB…"), QKeySequence(), &MainWindow::ImportFromSatnogsDb);
    file->addSeparator();
    add(QStringLiteral("&Export CSV…"), QKeySequence(Qt::CTRL | Qt::Key_E), &MainWindow::ExportCsv);
    add(QStringLiteral("Save Chart &Image…"), QKeySequence(), &MainWindow::SaveChartImage);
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

    // The live run is the window's; the reception corner is its view.
    session_ = std::make_unique<live::LiveSession>(*decoder_, options_.seams.makeLink, settings_->Link(),
                                                   options_.seams.clock);
    session_->RecordInto(settings_->RecordFolder());
    reception_ = new ReceptionPanel(*session_, client, this);
    connect(reception_, &ReceptionPanel::BytesReceived, this, &MainWindow::OnBytesReceived);
    connect(reception_, &ReceptionPanel::FramesDecoded, this, &MainWindow::OnFramesDecoded);
    connect(reception_, &ReceptionPanel::Status, this, &MainWindow::SetStatus);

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
            [this](int index, bool vector) { SelectChannel(index, vector); });
    connect(slots_, &ChannelSlotsPanel::PositionChanged, this, [this] { FollowChart(); });
    connect(slots_, &ChannelSlotsPanel::Note, this, [this](const QString& note) {
        // A note on records no longer shown goes, unless another message followed it.
        if (!note.isEmpty()) SetStatus(note);
        else if (StatusText() == noteShown_) SetStatus(QString());
        noteShown_ = note;
    });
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
    connect(limits_, &LimitsView::RecordChosen, this, [this](int slot, int64_t record) {
        SelectChannel(slot);
        if (record >= 1 && record <= slots_->RecordCount()) slots_->SetPosition(static_cast<int>(record));
    });

    screenshotButton_ = new QPushButton(QStringLiteral("S"), client);
    Place(screenshotButton_, 120, 11040, 495, 255);
    screenshotButton_->setToolTip(QStringLiteral("Save a screenshot of the window as PNG"));
    connect(screenshotButton_, &QPushButton::clicked, this, &MainWindow::SaveScreenshot);
    status_ = new StatusPanel(client, this);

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

// ---- selection and charts ----

void MainWindow::SelectChannel(int index, bool vector) {
    selectedChannel_ = index;
    slots_->CheckCaption(index);
    chart_->SetTitle(slots_->CaptionWithUnit(index));
    slots_->Highlight(index);
    const auto group = ChannelGroup(index);
    if (group) {
        slots_->SetLeadTable(group->table);
        slots_->SetRecordCount(RecordsOf(group->table));
    }
    slots_->ShowPositionText();
    slots_->ShowCurrentRecord();

    const auto first = vector ? VectorTripleStart(index) : std::nullopt;
    if (vector && !first) return;  // Shift on a slot outside the triples charts nothing new
    // A channel without records says so: the chart before it belongs to another.
    const TableId charted = first ? TableId::AocsState : group ? group->table : TableId::NodePower;
    if ((first || group) && decoder_->Tables[charted].Received() == 0) {
        vectorCharted_.reset();
        text6_ = QStringLiteral("0");
        chart_->ShowNothing(QStringLiteral("No records of %1 yet").arg(slots_->Caption(index)));
        return;
    }
    if (first) ChartVector(*first);
    else ChartChannel(index);
}

int MainWindow::RecordsOf(TableId table) const {
    return static_cast<int>(std::min<int64_t>(decoder_->Tables[table].Received(), INT32_MAX));
}

std::pair<int64_t, int64_t> MainWindow::ChartRecords(TableId table) const {
    const int64_t count = decoder_->Tables[table].Received();
    if (count <= kTableCapacity) return {1, count};
    // Browsing a record of the table's own, the chart shows the table's; else the
    // newest records, which scroll as more come.
    if (!slots_->ShowsNewest() && slots_->Position() <= kTableCapacity) return {1, kTableCapacity};
    return {std::max<int64_t>(1, count - kRecentCapacity + 1), count};
}

void MainWindow::ChartChannel(int index) {
    const auto group = ChannelGroup(index);
    const auto [first, last] = group ? ChartRecords(group->table) : std::pair<int64_t, int64_t>{1, 0};
    const int staged = chart_->ChartChannel(index, first, last);
    text6_ = QString::number(staged);
    if (staged == 0) return;
    vectorCharted_.reset();
    chart_->SetTitle(TitleWithLimit(chart_->Title(), index));
    chart_->MarkRecord(slots_->ShowsNewest() ? last : slots_->Position());
}

void MainWindow::ChartVector(int first) {
    if (decoder_->Tables[TableId::AocsState].Received() == 0) return;
    const auto [from, to] = ChartRecords(TableId::AocsState);
    chart_->ChartVector(first, first + 1, first + 2, from, to);
    vectorCharted_ = first;
    chart_->SetTitle(TitleWithLimit(slots_->CaptionWithUnit(selectedChannel_), first));
    chart_->MarkRecord(slots_->ShowsNewest() ? to : slots_->Position());
}

// The chart again when the records it should show are others than those it shows.
void MainWindow::FollowChart() {
    const auto group = ChannelGroup(vectorCharted_ ? *vectorCharted_ : selectedChannel_);
    if (!group) return;
    const auto records = ChartRecords(group->table);
    const bool nothing = decoder_->Tables[group->table].Received() == 0;
    if (nothing || records == chart_->ChartedRecords()) {
        chart_->MarkRecord(slots_->ShowsNewest() ? records.second : slots_->Position());
        return;
    }
    if (vectorCharted_) ChartVector(*vectorCharted_);
    else ChartChannel(selectedChannel_);
}

// During reception new records reach the chart whatever record is browsed; while
// following, the position, the slots and the marker move to the newest.
void MainWindow::FollowNewRecords() {
    slots_->RecordsArrived();
    FollowChart();
}

// ---- files ----

void MainWindow::ClearHistory() {
    const bool reception = reception_->Switch()->isChecked();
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
    if (selectedChannel_ != 0) SelectChannel(selectedChannel_);
    // Nothing is shown until records come again: not zeros that read as values.
    slots_->Blank();
    SetStatus(reception ? QStringLiteral("History cleared; reception goes on")
                        : QStringLiteral("History cleared"));
}

QString MainWindow::TitleWithLimit(const QString& title, int index) const {
    const auto group = ChannelGroup(index);
    if (!group) return title;
    const int64_t records = decoder_->Tables[group->table].Received();
    if (records <= kTableCapacity) return title;
    const QString received = QLocale(QLocale::English).toString(static_cast<qlonglong>(records));
    if (chart_->ChartedRecords().first == 1)
        return QStringLiteral("%1 — %2 of %3 kept").arg(title).arg(kTableCapacity).arg(received);
    return QStringLiteral("%1 — newest %2 of %3").arg(title).arg(kRecentCapacity).arg(received);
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
    limits_->Refresh(reception_->Switch()->isChecked());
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

}  // namespace kestrel::ui
