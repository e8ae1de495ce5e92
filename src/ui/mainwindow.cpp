// The main window: its elements, start-up, selection, browsing, charts and the
// "Open Kiss File" command.
#include "mainwindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSerialPort>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include <charconv>

#include "dialogs.h"
#include "hexdump.h"
#include "historyplot.h"
#include "kissfile.h"
#include "packetlogmodel.h"
#include "slottext.h"
#include "textformat.h"

namespace kestrel::ui {

namespace {

const QColor kHighlight(255, 255, 192);
const QColor kFace(240, 240, 240);
const QColor kVectorColors[] = {QColor(70, 130, 180), QColor(34, 139, 34), QColor(176, 48, 96)};

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void Place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(Px(x), Px(y), Px(width), Px(height)); }

void SetTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

void SetBaseColor(QLineEdit* box, const QColor& color) {
    QPalette p = box->palette();
    p.setColor(QPalette::Base, color);
    box->setPalette(p);
}

// The time of day of a record: characters 12 to 19 of its date-time text.
QString TimeOfDay(int32_t stamp) {
    const std::string text = DateTimeText(SecondsToDate(stamp));
    return text.size() >= 19 ? Q(std::string_view(text).substr(11, 8)) : QString();
}

// The fields of a staging entry: "stamp;v1;v2;v3".
std::vector<double> EntryNumbers(const std::string& entry) {
    std::vector<double> numbers;
    const char* p = entry.data();
    const char* end = p + entry.size();
    while (p < end) {
        const char* stop = std::find(p, end, ';');
        double v = 0;
        std::from_chars(p, stop, v);
        numbers.push_back(v);
        p = stop == end ? end : stop + 1;
    }
    return numbers;
}

std::optional<QStringList> ShowOpenDialog(QWidget* parent, const QString& title, const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    if (files.isEmpty()) return std::nullopt;
    return files;
}

// Without a SERIAL_PORT entry: port number 6 in the platform's naming.
QString DefaultSerialPort() {
#ifdef Q_OS_WIN
    return QStringLiteral("COM6");
#else
    return QStringLiteral("/dev/ttyS5");
#endif
}

}  // namespace

// Writes the catalogue's texts into the slot widgets.
class MainWindow::SlotTexts : public ChannelSlotTexts {
public:
    explicit SlotTexts(std::array<Slot, kChannelCount>& widgets) : slots_(widgets) {}
    void SetToolTip(int i, std::string_view text) override { slots_[i].caption->setToolTip(Q(text)); }
    void SetCaption(int i, std::string_view text) override { slots_[i].caption->setText(Q(text)); }
    void SetUnit(int i, std::string_view text) override { slots_[i].unit->setText(Q(text)); }

private:
    std::array<Slot, kChannelCount>& slots_;
};

MainWindow::MainWindow(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), decoder_(std::make_unique<Decoder>()) {
    if (!options_.seams.openFiles)
        options_.seams.openFiles = [this](const QString& title, const QString& filter) {
            return ShowOpenDialog(this, title, filter);
        };
    if (!options_.seams.message)
        options_.seams.message = [this](const QString& title, const QString& text) {
            QMessageBox::information(this, title, text);
        };
    if (!options_.seams.converter.find) options_.seams.converter = SystemConverter();
    setWindowTitle(QStringLiteral("%1  (%2)").arg(QString::fromLatin1(kProgramTitle), QString::fromLatin1(kOperatorCallSign)));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    BuildMenus();
    BuildWindow();

    // Start-up: label the slots, then the screenshot folder and conf.ini.
    slotTexts_ = std::make_unique<SlotTexts>(slots_);
    InitChannelCatalogue(*slotTexts_);
    ReadConfiguration();

    tabs_->setCurrentIndex(1);  // "EPS / OBC" in front
    timer1_ = new QTimer(this);
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, &MainWindow::TimerTick);
    timer1_->start();

    port_ = new QSerialPort(this);
    deframer_ = std::make_unique<SerialDeframer>(*decoder_);
    connect(port_, &QSerialPort::readyRead, this, &MainWindow::OnSerialBytes);
    connect(port_, &QSerialPort::errorOccurred, this, &MainWindow::OnSerialError);
    connect(check2_, &QCheckBox::clicked, this, &MainWindow::SetReception);

    centralWidget()->setFixedSize(Px(11985), Px(11505));
    setFixedSize(sizeHint());
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    connect(file->addAction(QStringLiteral("Open Kiss File")), &QAction::triggered, this, &MainWindow::OpenKissFile);
    connect(file->addAction(QStringLiteral("Open Text File")), &QAction::triggered, this, &MainWindow::OpenTextFile);
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, qApp, &QApplication::quit,
            Qt::QueuedConnection);
    QMenu* tlm = menuBar()->addMenu(QStringLiteral("TLM File"));
    tlm->addAction(QStringLiteral("Write TLM File"));
    tlm->addAction(QStringLiteral("Write CSV File"));
    tlm->setEnabled(false);
    tlm->menuAction()->setEnabled(false);
    QAction* info = menuBar()->addAction(QStringLiteral("Info"));
    connect(info, &QAction::triggered, this, [this] {
        auto* dialog = new InfoDialog(this);
        dialog->setWindowFlag(Qt::Window);
        dialog->show();
        dialog->move(geometry().center() - dialog->rect().center());
    });
}

void MainWindow::BuildWindow() {
    auto* client = new QWidget(this);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    auto* line1 = new QFrame(client);
    line1->setGeometry(0, Px(120), Px(13560), 1);
    line1->setAutoFillBackground(true);
    QPalette grey = line1->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    line1->setPalette(grey);

    check2_ = new QCheckBox(QStringLiteral("data from TNC"), client);
    Place(check2_, 120, 240, 1455, 255);
    shape1_ = new QFrame(client);
    Place(shape1_, 1680, 300, 255, 135);
    shape1_->setFrameShape(QFrame::Box);
    shape1_->setAutoFillBackground(true);
    QPalette light = shape1_->palette();
    light.setColor(QPalette::Window, QColor(192, 192, 192));
    shape1_->setPalette(light);

    label4_ = new QLabel(client);
    Place(label4_, 9240, 240, 615, 255);
    SetTextColor(label4_, QColor(192, 192, 192));
    label3_ = new QLabel(client);
    Place(label3_, 10440, 240, 1455, 255);
    label3_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label3_->setFont(WindowFont(11, true));

    tabs_ = new QTabWidget(client);
    Place(tabs_, 120, 600, 11775, 4935);
    BuildTabs();

    label5_ = new QLabel(client);
    Place(label5_, 240, 5640, 6015, 255);
    label5_->setFont(WindowFont(11, true));
    label1_ = new QLabel(client);
    Place(label1_, 9480, 5640, 2415, 255);
    label1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    frame1_ = new QGroupBox(client);
    Place(frame1_, 120, 5880, 11775, 5055);
    frame1_->setFont(WindowFont(13, true));
    plot_ = new HistoryPlot(frame1_);
    Place(plot_, 120, 240, 11535, 4695);
    plot_->setFont(WindowFont());
    check1_ = new QCheckBox(QStringLiteral("B"), frame1_);
    Place(check1_, 11280, 4680, 375, 255);
    check1_->setFont(WindowFont());
    check1_->setChecked(true);
    check1_->raise();
    connect(check1_, &QCheckBox::clicked, this, &MainWindow::OnChartTypeClicked);

    command1_ = new QPushButton(QStringLiteral("S"), client);
    Place(command1_, 120, 11040, 495, 255);
    connect(command1_, &QPushButton::clicked, this, &MainWindow::SaveScreenshot);
    text4_ = new QLineEdit(client);
    Place(text4_, 720, 11040, 8415, 285);
    text4_->setReadOnly(true);
    text4_->setFrame(false);
    text4_->setFocusPolicy(Qt::NoFocus);
    QPalette status = text4_->palette();
    status.setColor(QPalette::Text, QColor(128, 128, 128));
    status.setColor(QPalette::Base, kFace);
    text4_->setPalette(status);
    text2_ = new QLineEdit(client);
    Place(text2_, 9240, 11040, 1215, 285);
    text2_->setReadOnly(true);
    text2_->setFrame(false);
    text2_->setFocusPolicy(Qt::NoFocus);
    text2_->setAlignment(Qt::AlignRight);
    QPalette position = text2_->palette();
    position.setColor(QPalette::Base, kFace);
    text2_->setPalette(position);
    hscroll1_ = new QScrollBar(Qt::Horizontal, client);
    Place(hscroll1_, 10560, 11040, 1335, 375);
    hscroll1_->setRange(1, 32767);
    hscroll1_->setValue(1);
    connect(hscroll1_, &QScrollBar::valueChanged, this, &MainWindow::OnScrollChanged);
}

void MainWindow::BuildTabs() {
    const QString captions[] = {QStringLiteral("Tab 0"), QStringLiteral("EPS / OBC"), QStringLiteral("AOCS"),
                                QStringLiteral("Node Power")};
    QWidget* pages[4];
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

    list1_ = new QListView(pages[0]);
    list1_->setGeometry(Px(120), Px(420) - tabBar, Px(9855), Px(4350));
    list1_->setFont(FixedPitchFont());
    list1_->setUniformItemSizes(true);
    list1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    packetLogModel_ = new PacketLogModel(decoder_->packetLog, this);
    list1_->setModel(packetLogModel_);
    list4_ = new QListWidget(pages[0]);
    list4_->setGeometry(Px(10080), Px(420) - tabBar, Px(1575), Px(4350));
    list4_->setFont(FixedPitchFont());

    outside_ = new QWidget(centralWidget());
    outside_->setGeometry(0, 0, 10, 10);
    outside_->hide();
    BuildSlots({outside_, pages[0], pages[1], pages[2], pages[3]}, tabBar);
}

void MainWindow::BuildSlots(const std::array<QWidget*, 5>& containers, int tabBarHeight) {
    tabCaptions_ = new QButtonGroup(this);
    outsideCaptions_ = new QButtonGroup(this);
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelEntry& entry = kChannelCatalogue[i];
        QWidget* page = containers[static_cast<size_t>(entry.tab)];
        Slot& slot = slots_[i];
        slot.caption = new QRadioButton(QString::fromLatin1(kInitialCaption.data(), kInitialCaption.size()), page);
        slot.value = new QLineEdit(page);
        slot.value->setReadOnly(true);
        slot.value->setFocusPolicy(Qt::ClickFocus);
        slot.unit = new QLabel(page);
        (entry.tab == Tab::Outside ? outsideCaptions_ : tabCaptions_)->addButton(slot.caption, i);
        slot.caption->installEventFilter(this);
        connect(slot.caption, &QRadioButton::clicked, this, [this, i] { OnCaptionClicked(i); });
        if (entry.tab == Tab::Outside) continue;

        const bool aocs = entry.tab == Tab::Aocs;
        static constexpr int kColumns[] = {120, 3000, 5880, 8760};
        static constexpr int kAocsColumns[] = {120, 3000, 6000, 8880};
        const int x = (aocs ? kAocsColumns : kColumns)[entry.column - 1];
        int y = 420 + 240 * (entry.row - 1);
        if (entry.tab == Tab::EpsObc && entry.row >= 11) y = 3180 + 240 * (entry.row - 11);
        const int top = -tabBarHeight;
        if (i == 12 || i == 97) slot.caption->setGeometry(Px(x), Px(360) + top, Px(1575), Px(375));
        else slot.caption->setGeometry(Px(x), Px(y) + top, Px(1575), Px(255));
        slot.value->setGeometry(Px(x + 1560), Px(y) + top, Px(735), Px(285));
        int unitX = x + 2400;
        // Slot 5's unit stays beside its own value box: placed one row down at the
        // right edge it would stand beside slot 9's unit and read "CC".
        if (i == 44) {
            unitX = 8400;
        } else if (i == 122) {
            unitX = 5520;
        }
        slot.unit->setGeometry(Px(unitX), Px(y) + top, Px(375), Px(255));
    }
    // At start the caption buttons of slots 6 and 56 are the marked ones.
    slots_[6].caption->setChecked(true);
    slots_[56].caption->setChecked(true);
}

void MainWindow::ReadConfiguration() {
    QString folder = options_.programFolder;
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator()) && !folder.endsWith(QLatin1Char('/')))
        folder += QDir::separator();
    imagePath_ = QDir::toNativeSeparators(folder);
    const Config config = ReadConfigFile((options_.programFolder + QStringLiteral("/conf.ini")).toStdString());
    if (config.imagePath) imagePath_ = QString::fromStdString(*config.imagePath);
    if (config.screenshotButton) command1_->setVisible(*config.screenshotButton);
    serialPortName_ = config.serialPort ? QString::fromStdString(*config.serialPort) : DefaultSerialPort();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - frameGeometry().center() + pos());
}

// ---- selection and browsing ----

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The key state is taken from the click itself: Shift held while clicking, or the
    // right mouse button, asks for the three-component chart.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* button = qobject_cast<QRadioButton*>(watched);
        if (button && mouse->button() == Qt::RightButton) {
            if (event->type() == QEvent::MouseButtonRelease && button->rect().contains(mouse->position().toPoint())) {
                vectorClick_ = true;
                button->click();
            }
            return true;
        }
        // The click comes with the release inside the button; its Shift state is kept
        // for that click alone.
        if (button && mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonRelease)
            vectorClick_ = button->rect().contains(mouse->position().toPoint()) &&
                           mouse->modifiers().testFlag(Qt::ShiftModifier);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::OnCaptionClicked(int index) {
    const bool vector = vectorClick_;
    vectorClick_ = false;
    SelectChannel(index, vector);
}

void MainWindow::SelectChannel(int index) { SelectChannel(index, false); }

void MainWindow::SelectChannel(int index, bool vector) {
    selectedChannel_ = index;

    const Slot& slot = slots_[index];
    frame1_->setTitle(slot.unit->text().isEmpty() ? slot.caption->text()
                                                  : QStringLiteral("%1 (%2)").arg(slot.caption->text(), slot.unit->text()));
    SetHighlight(index);

    if (const auto group = ChannelGroup(index)) {
        scrollMaximum_ = decoder_->Tables[group->table].RecordCount;
        // A lower maximum moves the position down and raises the change event. The
        // bar cannot go below its minimum 1: with no records it rests at 1.
        hscroll1_->setMaximum(std::max(1, static_cast<int>(scrollMaximum_)));
    }
    text2_->setText(Q(kestrel::ui::PositionText(hscroll1_->value(), scrollMaximum_)));
    ShowHistoryRecord(hscroll1_->value());

    if (!vector) {
        ChartChannel(index);
    } else if (const auto first = VectorTripleStart(index)) {
        ChartVector(*first, *first + 1, *first + 2);
    }
}

void MainWindow::SetHighlight(int index) {
    if (highlighted_ >= 0 && highlighted_ != index) SetBaseColor(slots_[highlighted_].value, Qt::white);
    SetBaseColor(slots_[index].value, kHighlight);
    highlighted_ = index;
}

void MainWindow::OnScrollChanged(int position) {
    text2_->setText(Q(kestrel::ui::PositionText(position, scrollMaximum_)));
    ShowHistoryRecord(position);
}

int MainWindow::ScrollPosition() const { return hscroll1_->value(); }
void MainWindow::SetScrollPosition(int position) { hscroll1_->setValue(position); }

void MainWindow::ShowHistoryRecord(int n) {
    if (!HistoryTable::HasRecord(n)) return;
    for (int i = 1; i < kChannelCount; ++i) {
        if (i == 39 || (i >= 51 && i <= 59)) continue;
        const auto group = ChannelGroup(i);
        if (!group) continue;
        const double v = decoder_->Tables[group->table].Value(n, group->valueIndex);
        if (const auto text = SlotValueText(i, v)) {
            const QString shown = Q(*text);
            if (slots_[i].value->text() != shown) slots_[i].value->setText(shown);
        }
    }
    // Each slot leaves the time of its own record; the last one written is node power's.
    label1_->setText(Q(DateTimeText(SecondsToDate(decoder_->Tables[TableId::NodePower].TimeStamp(n)))));
}

// ---- charts ----

void MainWindow::ChartChannel(int index) {
    const auto group = ChannelGroup(index);
    list5_.Clear();
    if (group) {
        const HistoryTable& table = decoder_->Tables[group->table];
        // Records beyond the table's 1000 hold no packet of this run: the chart stops there.
        for (int n = 1; n <= table.StoredCount(); ++n) {
            std::string entry = std::to_string(table.TimeStamp(n));
            entry += ';';
            entry += NumberText(table.Value(n, group->valueIndex));
            list5_.Add(std::move(entry));
        }
    }
    text6_ = QString::number(list5_.Count());
    if (list5_.Count() == 0) return;  // nothing staged: the chart keeps what it shows

    const int rows = static_cast<int>(list5_.Count());
    plot_->SetSeriesCount(1);
    plot_->SetLegendText(0, slots_[index].caption->text());
    plot_->SetLabelStep(LabelStep(rows));
    QVector<QVector<double>> grid;
    QStringList labels;
    grid.reserve(rows);
    for (const std::string& entry : list5_.Lines()) {
        const std::vector<double> numbers = EntryNumbers(entry);
        grid.push_back({numbers.size() > 1 ? numbers[1] : 0.0});
        labels.push_back(TimeOfDay(static_cast<int32_t>(numbers[0])));
    }
    plot_->SetData(grid, labels);
    frame1_->setTitle(slots_[index].caption->text());
    const auto first = EntryNumbers(list5_.Line(0));
    const auto last = EntryNumbers(list5_.Line(list5_.Count() - 1));
    label5_->setText(QStringLiteral("time span: %1 -> %2")
                         .arg(Q(StampText(first[0])), Q(StampText(last[0]))));
}

void MainWindow::ChartVector(int x, int y, int z) {
    const HistoryTable& table = decoder_->Tables[TableId::AocsState];
    const int rows = table.StoredCount();
    if (rows == 0) return;  // no attitude records: the chart and the staging list stay
    plot_->SetSeriesCount(3);
    plot_->SetLabelStep(LabelStep(rows));
    const int members[] = {x, y, z};
    for (int s = 0; s < 3; ++s) {
        plot_->SetSeriesColor(s, kVectorColors[s]);
        plot_->SetLegendText(s, slots_[members[s]].caption->text());
    }
    list5_.Clear();
    for (int n = 1; n <= rows; ++n) {
        std::string entry = std::to_string(table.TimeStamp(n));
        for (const int member : members) {
            entry += ';';
            entry += NumberText(table.Value(n, member - 10));
        }
        list5_.Add(std::move(entry));
    }
    QVector<QVector<double>> grid;
    QStringList labels;
    for (const std::string& entry : list5_.Lines()) {
        const std::vector<double> numbers = EntryNumbers(entry);
        grid.push_back({numbers[1], numbers[2], numbers[3]});
        labels.push_back(TimeOfDay(static_cast<int32_t>(numbers[0])));
    }
    plot_->SetData(grid, labels);
}

void MainWindow::OnChartTypeClicked(bool checked) {
    plot_->SetBarType(checked);
    ChartChannel(selectedChannel_);
}

// ---- files ----

void MainWindow::OpenKissFile() {
    InitChannelCatalogue(*slotTexts_);
    const auto chosen =
        options_.seams.openFiles(QStringLiteral("Open Kiss File"), QStringLiteral("Log Files (*.kss);;All Files (*)"));
    // A cancelled dialog decodes nothing: decoding the last selection again would
    // append all of its records a second time.
    if (!chosen) return;
    list3_ = *chosen;
    DecodeKissFiles(list3_);
}

void MainWindow::OpenFiles(const QStringList& files) {
    // Hex dumps (".txt") go the way of "Open Text File", everything else is a KISS log.
    QStringList kiss, text;
    for (const QString& file : files)
        (file.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive) ? text : kiss).push_back(file);
    if (!kiss.isEmpty()) {
        InitChannelCatalogue(*slotTexts_);
        list3_ = kiss;
        DecodeKissFiles(list3_);
    }
    if (!text.isEmpty()) DecodeTextFiles(text);
}

void MainWindow::DecodeKissFiles(const QStringList& files) {
    for (const QString& path : files) {
        currentFile_ = path;
        label3_->setText(path);
        if (path.isEmpty()) continue;
        DecodeOneFile(path, DecodeKissFile);
    }
}

// One file under the wait window, then the after-file steps, also when the file
// could not be read (a message says why).
void MainWindow::DecodeOneFile(const QString& path, FileDecoder decode) {
    {
        WaitWindow wait(this);
        wait.show();
        // One pass of pending events paints the wait window; input waits.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const ReadOutcome outcome =
            decode(*decoder_, QDir::toNativeSeparators(path).toStdString(),
                   [&wait](uint64_t done, uint64_t total) { wait.SetProgress(done, total); });
        if (!outcome.ok)
            SetStatus(QStringLiteral("Could not read %1: %2").arg(path, QString::fromStdString(outcome.error)));
    }
    AfterFile();
}

// After each file: the packet-id counts, then slot 17 selected and charted.
void MainWindow::AfterFile() {
    RefreshDecoderViews();
    FillPacketIdCounts();
    SelectChannel(17);
    ChartChannel(17);
}

void MainWindow::OpenTextFile() {
    const auto chosen = options_.seams.openFiles(QStringLiteral("Open Text File"),
                                                 QStringLiteral("Text Files (*.txt);;All Files (*)"));
    // A cancelled dialog leaves one empty entry: nothing is decoded.
    DecodeTextFiles(chosen ? *chosen : QStringList{QString()});
}

void MainWindow::DecodeTextFiles(const QStringList& files) {
    list2_.Clear();
    for (const QString& file : files) list2_.Add(file.toStdString());
    InitChannelCatalogue(*slotTexts_);
    BeginTextFileCommand(*decoder_);
    for (const std::string& entry : list2_.Lines()) {
        currentFile_ = QString::fromStdString(entry);
        SetStatus(QStringLiteral("Read from: ") + currentFile_);
        if (!currentFile_.isEmpty()) DecodefromFile(currentFile_);
    }
    RefreshDecoderViews();
}

void MainWindow::DecodefromFile(const QString& path) { DecodeOneFile(path, DecodeHexDumpFile); }

// ---- live reception ----

bool MainWindow::PortOpen() const { return port_->isOpen(); }

void MainWindow::SetReception(bool on) {
    if (port_->isOpen()) port_->close();
    if (!on) {
        // The tail of a frame that the line ended without a separator is decoded now.
        FlushSerialTail();
        SetLight(QColor(192, 192, 192));
        timer1_->stop();
        return;
    }
    port_->setPortName(serialPortName_);
    port_->setBaudRate(QSerialPort::Baud38400);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    if (!port_->open(QIODevice::ReadOnly))
        SetStatus(QStringLiteral("Cannot open %1: %2").arg(serialPortName_, port_->errorString()));
    deframer_->StartReception();
    bytesAtLastTick_ = deframer_->BytesReceived();
    pins_ = port_->isOpen() ? static_cast<unsigned>(port_->pinoutSignals().toInt()) : 0u;
    port_->clearError();
    timer1_->start();
    TimerTick();
}

void MainWindow::OnSerialBytes() {
    const QByteArray bytes = port_->readAll();
    if (bytes.isEmpty()) return;
    const uint64_t before = deframer_->FramesHandedOn();
    // The count in parentheses is Text6 as it stood before these bytes.
    const QString previousCount = text6_;
    deframer_->Feed(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    SetStatus(QStringLiteral("%1 Bytes received  Readbuffer: %2  (%3)")
                  .arg(deframer_->BytesReceived())
                  .arg(deframer_->BytesThisReception())
                  .arg(previousCount));
    text6_ = QString::number(deframer_->SeparatorsFound());
    RefreshDecoderViews();
    FillPacketIdCounts();
    // The time span of the channel charted last, as it stood when it was drawn.
    if (list5_.Count() > 0) {
        const auto first = EntryNumbers(list5_.Line(0));
        const auto last = EntryNumbers(list5_.Line(list5_.Count() - 1));
        label5_->setText(QStringLiteral("time span: %1 -> %2").arg(Q(StampText(first[0])), Q(StampText(last[0]))));
    }
    // The slots follow the new frames at the record position shown.
    if (deframer_->FramesHandedOn() != before) ShowHistoryRecord(hscroll1_->value());
}

// A tail that no separator ended (the line went quiet, reception stopped) is a frame
// of its own when it is long enough; the views follow only when one was decoded.
void MainWindow::FlushSerialTail() {
    const uint64_t before = deframer_->FramesHandedOn();
    deframer_->Flush();
    if (deframer_->FramesHandedOn() == before) return;
    RefreshDecoderViews();
    FillPacketIdCounts();
    ShowHistoryRecord(hscroll1_->value());
}

void MainWindow::OnSerialError() {
    const QSerialPort::SerialPortError error = port_->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    // A vanished device reports read errors in a storm: close at the first one. The
    // light turns red at the next tick; switching on again tries again.
    if (port_->isOpen() && (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)) {
        const QString why = port_->errorString();
        port_->close();
        FlushSerialTail();
        SetStatus(QStringLiteral("Serial port %1 closed: %2").arg(serialPortName_, why));
    }
}

void MainWindow::TimerTick() {
    // A frame whose separator has not come after a whole quiet second is complete.
    if (deframer_->BytesReceived() == bytesAtLastTick_ && deframer_->PendingBytes() >= kSerialFrameShortest)
        FlushSerialTail();
    bytesAtLastTick_ = deframer_->BytesReceived();
    if (port_->isOpen()) ReportLineChanges();
    if (port_->isOpen()) SetLight(QColor(0, 192, 0));
    else if (check2_->isChecked()) SetLight(QColor(255, 0, 0));
    else SetLight(QColor(192, 192, 192));
}

void MainWindow::SetLight(const QColor& color) {
    QPalette light = shape1_->palette();
    light.setColor(QPalette::Window, color);
    shape1_->setPalette(light);
}

QColor MainWindow::LightColor() const { return shape1_->palette().color(QPalette::Window); }

// The packet log's new lines; the frame count and the call sign as the last handed-on
// frame left them (nothing changes them when no frame came).
void MainWindow::RefreshDecoderViews() {
    packetLogModel_->Refresh();
    if (decoder_->framesHandled == framesShown_) return;
    framesShown_ = decoder_->framesHandled;
    label4_->setText(QString::number(decoder_->FrameCount));
    label3_->setText(Q(decoder_->callSignLabel));
}

// The port's status lines, read once a tick: a change is reported in the status line
// (the serial port tells no events of its own for them).
void MainWindow::ReportLineChanges() {
    const QSerialPort::PinoutSignals now = port_->pinoutSignals();
    if (port_->error() == QSerialPort::UnsupportedOperationError) {  // a pseudo-terminal has no lines
        port_->clearError();
        return;
    }
    const unsigned bits = static_cast<unsigned>(now.toInt());
    const unsigned changed = bits ^ pins_;
    pins_ = bits;
    if (changed & QSerialPort::ClearToSendSignal) SetStatus(QStringLiteral("Change in the CTS line."));
    if (changed & QSerialPort::DataSetReadySignal) SetStatus(QStringLiteral("Change in the DSR line."));
    if (changed & QSerialPort::DataCarrierDetectSignal) SetStatus(QStringLiteral("Change in the CD line."));
    if (changed & bits & QSerialPort::RingIndicatorSignal) SetStatus(QStringLiteral("Ring Indicator"));
}

void MainWindow::FillPacketIdCounts() {
    list4_->clear();
    QStringList lines;
    for (const std::string& line : decoder_->PacketIdCountLines()) lines.push_back(Q(line));
    list4_->addItems(lines);
}

void MainWindow::SetStatus(const QString& text) { text4_->setText(text); }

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

// ---- screenshot ----

void MainWindow::SaveScreenshot() {
    QImage picture = centralWidget()->grab().toImage();
    // One image pixel per window pixel, whatever the screen's scale.
    if (picture.size() != centralWidget()->size())
        picture = picture.scaled(centralWidget()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const ScreenshotOutcome outcome =
        kestrel::ui::SaveScreenshot(picture, imagePath_, currentFile_, options_.seams.converter);
    SetStatus(outcome.status);
    if (outcome.converterMissing) options_.seams.message(QStringLiteral("Error"), QStringLiteral("nconvert.exe not found"));
}

// ---- what the tests read back ----

QString MainWindow::StatusText() const { return text4_->text(); }
QString MainWindow::ChartTitle() const { return frame1_->title(); }
QString MainWindow::TimeSpanText() const { return label5_->text(); }
QString MainWindow::RecordTimeText() const { return label1_->text(); }
QString MainWindow::PositionText() const { return text2_->text(); }
QString MainWindow::CallSignText() const { return label3_->text(); }
QString MainWindow::FrameCountText() const { return label4_->text(); }
QStringList MainWindow::PacketIdCountLines() const {
    QStringList lines;
    for (int i = 0; i < list4_->count(); ++i) lines.push_back(list4_->item(i)->text());
    return lines;
}

}  // namespace kestrel::ui
