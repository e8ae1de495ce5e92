// The chart frame.
#include "chartpanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

#include <charconv>

#include "catalogue.h"
#include "historyplot.h"
#include "slottext.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

const QColor kVectorColors[] = {QColor(70, 130, 180), QColor(34, 139, 34), QColor(176, 48, 96)};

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

}  // namespace

ChartPanel::ChartPanel(const Decoder& decoder, QWidget* client, std::function<QString(int)> caption,
                       QObject* parent)
    : QObject(parent), decoder_(decoder), caption_(std::move(caption)) {
    timeSpan_ = new QLabel(client);
    Place(timeSpan_, 240, 5640, 6015, 255);
    timeSpan_->setFont(WindowFont(11, true));

    frame_ = new QGroupBox(client);
    Place(frame_, 120, 5880, 11775, 5055);
    frame_->setFont(WindowFont(13, true));
    plot_ = new HistoryPlot(frame_);
    Place(plot_, 120, 240, 11535, 4695);
    plot_->setFont(WindowFont());
    typeBox_ = new QCheckBox(QStringLiteral("B"), frame_);
    Place(typeBox_, 11280, 4680, 375, 255);
    typeBox_->setFont(WindowFont());
    typeBox_->setChecked(true);
    typeBox_->raise();
    connect(typeBox_, &QCheckBox::clicked, this, [this](bool checked) {
        plot_->SetBarType(checked);
        emit TypeSwitched();
    });
}

void ChartPanel::SetTitle(const QString& title) { frame_->setTitle(title); }
QString ChartPanel::Title() const { return frame_->title(); }
QString ChartPanel::TimeSpanText() const { return timeSpan_->text(); }

void ChartPanel::ShowTimeSpan() {
    if (staging_.Count() == 0) return;
    const auto first = EntryNumbers(staging_.Line(0));
    const auto last = EntryNumbers(staging_.Line(staging_.Count() - 1));
    timeSpan_->setText(QStringLiteral("time span: %1 -> %2").arg(Q(StampText(first[0])), Q(StampText(last[0]))));
}

int ChartPanel::ChartChannel(int index) {
    const auto group = ChannelGroup(index);
    staging_.Clear();
    if (group) {
        const HistoryTable& table = decoder_.Tables[group->table];
        // Records beyond the table's 1000 hold no packet of this run: the chart stops there.
        for (int n = 1; n <= table.StoredCount(); ++n) {
            std::string entry = std::to_string(table.TimeStamp(n));
            entry += ';';
            entry += NumberText(table.Value(n, group->valueIndex));
            staging_.Add(std::move(entry));
        }
    }
    const int staged = static_cast<int>(staging_.Count());
    if (staged == 0) return 0;  // nothing staged: the chart keeps what it shows

    plot_->SetSeriesCount(1);
    plot_->SetLegendText(0, caption_(index));
    plot_->SetLabelStep(LabelStep(staged));
    QVector<QVector<double>> grid;
    QStringList labels;
    grid.reserve(staged);
    for (const std::string& entry : staging_.Lines()) {
        const std::vector<double> numbers = EntryNumbers(entry);
        grid.push_back({numbers.size() > 1 ? numbers[1] : 0.0});
        labels.push_back(TimeOfDay(static_cast<int32_t>(numbers[0])));
    }
    plot_->SetData(grid, labels);
    frame_->setTitle(caption_(index));
    ShowTimeSpan();
    return staged;
}

void ChartPanel::ChartVector(int x, int y, int z) {
    const HistoryTable& table = decoder_.Tables[TableId::AocsState];
    const int rows = table.StoredCount();
    if (rows == 0) return;  // no attitude records: the chart and the staging list stay
    plot_->SetSeriesCount(3);
    plot_->SetLabelStep(LabelStep(rows));
    const int members[] = {x, y, z};
    for (int s = 0; s < 3; ++s) {
        plot_->SetSeriesColor(s, kVectorColors[s]);
        plot_->SetLegendText(s, caption_(members[s]));
    }
    staging_.Clear();
    for (int n = 1; n <= rows; ++n) {
        std::string entry = std::to_string(table.TimeStamp(n));
        for (const int member : members) {
            entry += ';';
            entry += NumberText(table.Value(n, member - 10));
        }
        staging_.Add(std::move(entry));
    }
    QVector<QVector<double>> grid;
    QStringList labels;
    for (const std::string& entry : staging_.Lines()) {
        const std::vector<double> numbers = EntryNumbers(entry);
        grid.push_back({numbers[1], numbers[2], numbers[3]});
        labels.push_back(TimeOfDay(static_cast<int32_t>(numbers[0])));
    }
    plot_->SetData(grid, labels);
}

}  // namespace kestrel::ui
