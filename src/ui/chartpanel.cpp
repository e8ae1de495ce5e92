// The chart frame.
#include "chartpanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <charconv>
#include <limits>

#include "catalogue.h"
#include "historyplot.h"
#include "slotwords.h"
#include "slottext.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

// Colours of the x, y and z series of ChartVector, taken by series index 0 to 2.
const QColor kVectorColors[] = {QColor(70, 130, 180), QColor(34, 139, 34), QColor(176, 48, 96)};

// The time of day of a record: characters 12 to 19 of its date-time text.
QString TimeOfDay(int32_t stamp) {
    const std::string text = DateTimeText(SecondsToDate(stamp));
    // A text shorter than 19 characters gives an empty label rather than a cut one.
    return text.size() >= 19 ? Q(std::string_view(text).substr(11, 8)) : QString();
}

QString WithUnit(const QString& text, const QString& unit) {
    return unit.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, unit);
}

// The fields of a staging entry: "stamp;v1;v2;v3".
std::vector<double> EntryNumbers(const std::string& entry) {
    // A field from_chars cannot read stays 0, so "12;;3" gives 12, 0, 3; a trailing ';' adds no
    // field, and an empty entry gives no numbers at all.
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
                       std::function<QString(int)> unit, QObject* parent)
    : QObject(parent), decoder_(decoder), caption_(std::move(caption)), unit_(std::move(unit)) {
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
    // The box and its letter fit the box's narrow place only closer together.
    typeBox_->setFont(WindowFont(10));
    typeBox_->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
    typeBox_->setToolTip(QStringLiteral("Bars (checked) or lines"));
    typeBox_->setChecked(true);
    typeBox_->raise();
    // Only clicked is connected, so the setChecked(true) above emits no TypeSwitched; only a click
    // by the user does.
    connect(typeBox_, &QCheckBox::clicked, this, [this](bool checked) {
        plot_->SetBarType(checked);
        emit TypeSwitched();
    });
    connect(plot_, &HistoryPlot::BrowseKey, this, &ChartPanel::BrowseKey);
}

void ChartPanel::SetTitle(const QString& title) { frame_->setTitle(title); }
QString ChartPanel::Title() const { return frame_->title(); }
QWidget* ChartPanel::Frame() const { return frame_; }
QString ChartPanel::TimeSpanText() const { return timeSpan_->text(); }

void ChartPanel::ShowTimeSpan() {
    // The staging list is sorted as text, so its first and last lines are the earliest and latest
    // stamps only while all stamps have the same number of digits; with nothing staged the label
    // keeps its old text.
    if (staging_.Count() == 0) return;
    const auto first = EntryNumbers(staging_.Line(0));
    const auto last = EntryNumbers(staging_.Line(staging_.Count() - 1));
    timeSpan_->setText(QStringLiteral("time span: %1 -> %2").arg(Q(StampText(first[0])), Q(StampText(last[0]))));
}

// Example: entries "20;5", "10;7", "20;5" with first 1 stage as "10;7", "20;5", "20;5", and
// recordRows_ becomes 1, 0, 2, so record n is found at row recordRows_[n - first].
void ChartPanel::Stage(std::vector<std::string> entries, int64_t first) {
    firstRecord_ = first;
    // The rows in ascending text order, equal entries in the order of their records,
    // as the sorted staging list keeps them; and where each record's row is.
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&entries](int a, int b) { return TextLessNoCase(entries[a], entries[b]); });
    staging_.Clear();
    recordRows_.assign(entries.size(), 0);
    for (size_t row = 0; row < order.size(); ++row) {
        recordRows_[static_cast<size_t>(order[row])] = static_cast<int>(row);
        staging_.Add(std::move(entries[static_cast<size_t>(order[row])]));
    }
}

// One row per staged line in the staging list's order, the same order Draw gives the plot;
// enumerated slots get no rows because their entries hold normal states, and a limit missing or no
// entry holding gives NaN.
QVector<std::array<double, 4>> ChartPanel::LimitRows(int index) const {
    QVector<std::array<double, 4>> rows;
    if (limits_ == nullptr || !limits_->HasLimits(index) || IsEnumeratedSlot(index)) return rows;
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    rows.reserve(static_cast<qsizetype>(staging_.Count()));
    for (const std::string& entry : staging_.Lines()) {
        int64_t stamp = 0;
        // from_chars stops at the first ';', so only the stamp is read.
        std::from_chars(entry.data(), entry.data() + entry.size(), stamp);
        std::array<double, 4> row{kNone, kNone, kNone, kNone};
        if (const LimitEntry* holding = limits_->EntryAt(index, stamp))
            for (size_t k = 0; k < 4; ++k) row[k] = holding->limits[k].value_or(kNone);
        rows.push_back(row);
    }
    return rows;
}

void ChartPanel::Draw(int columns) {
    QVector<QVector<double>> grid;
    QStringList labels;
    QStringList times;
    grid.reserve(static_cast<qsizetype>(staging_.Count()));
    for (const std::string& entry : staging_.Lines()) {
        const std::vector<double> numbers = EntryNumbers(entry);
        QVector<double> row;
        // Columns start at 1 because field 0 is the stamp; a missing field is drawn as 0.
        for (int c = 1; c <= columns; ++c) row.push_back(c < static_cast<int>(numbers.size()) ? numbers[c] : 0.0);
        grid.push_back(row);
        const auto stamp = static_cast<int32_t>(numbers[0]);
        labels.push_back(TimeOfDay(stamp));
        times.push_back(Q(StampText(stamp)));
    }
    plot_->SetRowTimes(times);
    plot_->SetData(grid, labels);
    // The marked record is applied again because the new staging may have moved its row.
    MarkRecord(markedRecord_);
}

std::vector<std::string> ChartPanel::Entries(TableId id, const std::vector<int>& indices, int64_t first,
                                             int64_t last) const {
    const HistoryTable& table = decoder_.Tables[id];
    // last < 0 means up to the table's stored records; reserve is kept at 0 or more when last is
    // before first.
    if (last < 0) last = table.StoredCount();
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(std::max<int64_t>(0, last - first + 1)));
    for (int64_t n = first; n <= last; ++n) {
        const auto record = table.Held(n);
        if (!record) break;  // the records staged are one run of numbers
        std::string entry = std::to_string(record->timeStamp);
        for (const int index : indices) {
            entry += ';';
            entry += NumberText(record->values[static_cast<size_t>(index)]);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

int ChartPanel::ChartChannel(int index, int64_t first, int64_t last) {
    const auto group = ChannelGroup(index);
    // Stage empties the staging list and recordRows_ even when no entry comes back, so
    // ChartedRecords then reports last < first.
    Stage(group ? Entries(group->table, {group->valueIndex}, first, last) : std::vector<std::string>(), first);
    const int staged = static_cast<int>(staging_.Count());
    if (staged == 0) return 0;  // nothing staged: the chart keeps what it shows

    plot_->SetNote(QString());
    plot_->SetSeriesCount(1);
    plot_->SetLegendText(0, caption_(index));
    plot_->SetLabelStep(LabelStep(staged));
    plot_->SetUnit(unit_(index));
    charted_ = WithUnit(caption_(index), unit_(index));
    plot_->SetLimitRows(LimitRows(index));
    Draw(1);
    frame_->setTitle(caption_(index));
    ShowTimeSpan();
    return staged;
}

void ChartPanel::ChartVector(int x, int y, int z, int64_t first, int64_t last) {
    const int members[] = {x, y, z};
    // A vector slot's value sits at index slot - 10 of an attitude record.
    auto entries = Entries(TableId::AocsState, {x - 10, y - 10, z - 10}, first, last);
    const auto rows = static_cast<int>(entries.size());
    // Returning before Stage keeps the previous staging and recordRows_, so ChartedRecords and
    // MarkRecord still match the drawn chart.
    if (rows == 0) return;  // no attitude records: the chart and the staging list stay
    plot_->SetNote(QString());
    plot_->SetSeriesCount(3);
    plot_->SetLabelStep(LabelStep(rows));
    for (int s = 0; s < 3; ++s) {
        plot_->SetSeriesColor(s, kVectorColors[s]);
        plot_->SetLegendText(s, caption_(members[s]));
    }
    Stage(std::move(entries), first);
    // Vector charts draw no limit lines. The frame's title and the time span are not set here;
    // ChannelChart::ChartVector sets the title.
    plot_->SetLimitRows({});
    // The three components share their unit.
    plot_->SetUnit(unit_(x));
    charted_ = WithUnit(QStringLiteral("%1, %2, %3").arg(caption_(x), caption_(y), caption_(z)), unit_(x));
    Draw(3);
}

void ChartPanel::ShowNothing(const QString& why) {
    // Clear empties the title, so it is saved and put back before the note is shown.
    const QString title = frame_->title();
    Clear();
    frame_->setTitle(title);
    plot_->SetNote(why);
}

QString ChartPanel::ImageHeading(const QString& exportDate) const {
    // Example: "Battery (V)" with a time span gives "Battery (V)   time span: a -> b   exported
    // D"; without a span the middle part is left out.
    QString heading = charted_;
    const QString span = TimeSpanText();
    if (!span.isEmpty()) heading += QStringLiteral("   ") + span;
    return heading + QStringLiteral("   exported ") + exportDate;
}

void ChartPanel::MarkRecord(int64_t n) {
    // The record is stored even when it is not shown, so Draw can mark it again after new rows are
    // staged.
    markedRecord_ = n;
    const int64_t at = n - firstRecord_;
    // Example: firstRecord_ 101 with 1000 rows staged: n = 150 gives at = 49 and the row
    // recordRows_[49]; n = 50 or n = 0 gives -1, no mark.
    const bool shown = n >= 1 && at >= 0 && at < static_cast<int64_t>(recordRows_.size());
    plot_->SetMarkedRow(shown ? recordRows_[static_cast<size_t>(at)] : -1);
}

void ChartPanel::Clear() {
    staging_.Clear();
    recordRows_.clear();
    // With no rows and firstRecord_ 1, ChartedRecords reports 1 to 0, the "none staged" pair.
    firstRecord_ = 1;
    plot_->SetNote(QString());
    plot_->SetRowTimes({});
    plot_->SetData({}, {});
    plot_->SetMarkedRow(-1);
    frame_->setTitle(QString());
    timeSpan_->clear();
    charted_.clear();
    plot_->SetUnit(QString());
}

}  // namespace kestrel::ui
