// The watch over the decoded records, the Limits page, the indicator and their glue.
#include "limitspanel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "catalogue.h"
#include "limitsdialog.h"
#include "slotwords.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

const QColor kRedRow(255, 200, 200), kYellowRow(255, 240, 170);
const QColor kAlarm(220, 0, 0);

// A channel state word is used when the slot has one for the value; otherwise the number is shown
// with the catalogue unit, if there is one.
QString ValueText(int slot, double v) {
    if (const auto word = SlotStateWord(slot, v)) return Q(*word);
    // Six digits say how far out a value was; the fifteen of the number text would crowd the page.
    QString text = QString::number(v, 'g', 6);
    const std::string_view unit = kChannelCatalogue[static_cast<size_t>(slot)].unit;
    if (!unit.empty()) text += QLatin1Char(' ') + Q(unit);
    return text;
}

}  // namespace

// ---- the watch ----

namespace {

// What the window watches without limits: nothing; its crossings stay.
const Limits& NoLimits() {
    // The monitor keeps a reference to the limits it gets, so the empty set has to be static to
    // outlive every monitor built on it.
    static const Limits kNone;
    return kNone;
}

}  // namespace

// A span with first greater than last, {1, 0}, means that no record of the table has been looked
// at yet.
std::array<std::pair<int64_t, int64_t>, kTableCount> LimitWatch::NoSpans() {
    std::array<std::pair<int64_t, int64_t>, kTableCount> spans;
    spans.fill({1, 0});
    return spans;
}

LimitWatch::LimitWatch() { SetLimits(nullptr); }

// Empty limits count as none. A new monitor replaces the old one, but the crossings found so far
// are carried over, so the page keeps its rows when the limits change. The monitor refers to
// *limits_, so the Limits object passed in has to outlive it.
void LimitWatch::SetLimits(const Limits* limits) {
    limits_ = limits != nullptr && !limits->Empty() ? limits : nullptr;
    std::vector<LimitCrossing> crossings = monitor_ ? monitor_->Crossings() : std::vector<LimitCrossing>{};
    monitor_ = std::make_unique<LimitMonitor>(limits_ != nullptr ? *limits_ : NoLimits());
    monitor_->AddListener(*this);
    monitor_->SetCrossings(std::move(crossings));
}

// Setting looked_ to zero makes the next Update look at every held record again. Raising revision_
// makes the page redraw.
void LimitWatch::Clear() {
    looked_ = {};
    spans_ = NoSpans();
    monitor_->Clear();
    red_ = 0;
    ++revision_;
}

void LimitWatch::Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing&) {
    ++revision_;
    // Each change of a crossing marks the page as stale. Changes that are not Leaving and are at
    // red level count towards the red total that Update hands out.
    if (change != CrossingChange::Leaving && value.result.level == LimitLevel::Red) ++red_;
}

// A new run numbers table t's records from 1 again: the numbers of the old are void.
void LimitWatch::StartAgain(size_t t) {
    looked_[t] = 0;
    monitor_->ForgetRecords(static_cast<TableId>(t));
}

// Record n of table t, with its values and time, looked at once.
void LimitWatch::Look(size_t t, int64_t n, std::span<const double> values, int32_t stamp) {
    // The first stamp seeds both ends, and later stamps widen the span. Example: {1, 0} with stamp
    // 500 gives {500, 500}, and then stamp 450 gives {450, 500}.
    auto& [first, last] = spans_[t];
    if (first > last) first = last = stamp;
    first = std::min<int64_t>(first, stamp);
    last = std::max<int64_t>(last, stamp);
    looked_[t] = n;
    monitor_->Look(static_cast<TableId>(t), stamp, values, n);
}

// Only the record right after the last one looked at is handled here; any other leaves looked_
// alone for Update to catch up on.
void LimitWatch::RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int) {
    const auto t = static_cast<size_t>(table);
    const HistoryTable& records = decoder.Tables[table];
    const int64_t n = records.Received();
    if (n < looked_[t]) StartAgain(t);
    if (n != looked_[t] + 1) return;  // records that came otherwise wait for the next look
    if (monitor_->Watched(table).empty()) {
        // When no channel of the table is watched, the values are not fetched, but the record
        // still advances looked_ and the span.
        Look(t, n, {}, timeStamp);
        return;
    }
    const auto held = records.Held(n);
    if (held) Look(t, n, held->values, timeStamp);
}

int LimitWatch::Update(const Decoder& decoder) {
    for (size_t t = 0; t < kTableCount; ++t) {
        const HistoryTable& table = decoder.Tables[static_cast<TableId>(t)];
        const int64_t count = table.Received();
        // A fresh decoder, or a new run, holds fewer records than were looked at.
        if (count < looked_[t]) StartAgain(t);
        for (int64_t n = looked_[t] + 1; n <= count; ++n)
            if (const auto held = table.Held(n)) Look(t, n, held->values, held->timeStamp);
        // looked_ moves to count even over records that were no longer held, so those are never
        // looked at later.
        looked_[t] = count;
    }
    // Returns the red count gathered since the last call and resets it to zero.
    return std::exchange(red_, 0);
}

// A second monitor, limited to the changed channels, replays each table over its stamp span
// through source. checked adds up the watched channels of each record replayed, and that total is
// returned.
int64_t LimitWatch::Recheck(const Decoder& decoder, const std::vector<bool>& changed, const RecordSource& source) {
    const std::vector<LimitCrossing> before = monitor_->Crossings();
    // The changed channels looked at again by a monitor of their own.
    LimitMonitor again(limits_ != nullptr ? *limits_ : NoLimits(), LimitLevel::Yellow, changed);
    int64_t checked = 0;
    for (size_t t = 0; t < kTableCount; ++t) {
        const auto id = static_cast<TableId>(t);
        const auto watched = static_cast<int64_t>(again.Watched(id).size());
        if (watched == 0 || spans_[t].first > spans_[t].second) continue;
        source(id, spans_[t], [&](int32_t stamp, std::span<const double> values, int64_t record) {
            again.Look(id, stamp, values, record);
            checked += watched;
        });
    }
    std::vector<LimitCrossing> found = again.Crossings();
    // The stable sort orders the new crossings by first, so channels that cross for the first time
    // are appended in time order.
    std::stable_sort(found.begin(), found.end(),
                     [](const LimitCrossing& a, const LimitCrossing& b) { return a.first < b.first; });
    // The rows stay where they were; a channel that crosses now for the first time comes after them.
    std::vector<LimitCrossing> rows;
    for (const LimitCrossing& old : before) {
        const auto now = std::find_if(found.begin(), found.end(),
                                      [&old](const LimitCrossing& c) { return c.slot == old.slot; });
        // The row of a changed channel takes the recheck's crossing when there is one. Otherwise
        // the old row stays as it was.
        rows.push_back(now != found.end() && changed[static_cast<size_t>(old.slot)] ? *now : old);
    }
    for (const LimitCrossing& c : found)
        if (std::none_of(before.begin(), before.end(), [&c](const LimitCrossing& old) { return old.slot == c.slot; }))
            rows.push_back(c);
    for (LimitCrossing& c : rows) {
        // Now: the newest value's state under the limits held.
        const auto group = ChannelGroup(c.slot);
        const HistoryTable& table = decoder.Tables[group->table];
        const auto newest = table.Held(table.Received());
        if (!newest) continue;
        const double v = newest->values[static_cast<size_t>(group->valueIndex)];
        // Without limits, every row counts as back in limits.
        c.backInLimits = limits_ == nullptr || limits_->Check(c.slot, v, newest->timeStamp).level == LimitLevel::Ok;
    }
    monitor_->SetCrossings(std::move(rows));
    // looked_ is set to the current counts and red_ is cleared, so the next Update neither looks
    // at these records again nor raises the indicator for the recheck.
    for (size_t t = 0; t < kTableCount; ++t) looked_[t] = decoder.Tables[static_cast<TableId>(t)].Received();
    red_ = 0;
    ++revision_;
    return checked;
}

// ---- the page ----

LimitsPanel::LimitsPanel(QWidget* page, QObject* parent) : QObject(parent) {
    table_ = new QTableWidget(0, 6, page);
    table_->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("First"), QStringLiteral("Last"),
                                       QStringLiteral("Worst"), QStringLiteral("Limit crossed"), QStringLiteral("Now")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setFont(WindowFont());
    table_->setToolTip(QStringLiteral("Channels that went out of limits since the history was cleared; "
                                      "click a row to chart the channel at its worst value"));
    // Only the first five columns get a width; the last one stretches.
    const int widths[] = {130, 125, 125, 95, 175};
    for (int c = 0; c < 5; ++c) table_->setColumnWidth(c, widths[c]);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(table_);
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        // shown_ holds the crossings in row order, so a row index picks the crossing whose slot
        // and worst record are emitted.
        if (row < 0 || row >= static_cast<int>(shown_.size())) return;
        emit RecordChosen(shown_[static_cast<size_t>(row)].slot, shown_[static_cast<size_t>(row)].worstRecord);
    });
}

int LimitsPanel::RowCount() const { return table_->rowCount(); }

QStringList LimitsPanel::RowTexts(int row) const {
    QStringList texts;
    for (int c = 0; c < table_->columnCount(); ++c) texts << table_->item(row, c)->text();
    return texts;
}

void LimitsPanel::Show(const LimitWatch& watch) {
    // An unchanged revision means nothing has changed since the last fill, so the table is left as
    // it is.
    if (watch.Revision() == revisionShown_) return;
    revisionShown_ = watch.Revision();
    shown_ = watch.Crossings();
    // Painting is held off while the cells are filled, so the table is not repainted cell by cell.
    table_->setUpdatesEnabled(false);
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
        const LimitCrossing& c = shown_[static_cast<size_t>(row)];
        QString limit = c.worstResult.level == LimitLevel::Red ? QStringLiteral("red: ") : QStringLiteral("yellow: ");
        limit += Q(CrossedText(c.worstResult.crossed));
        // A state crossing has no number to show, only the crossed-state text.
        if (c.worstResult.crossed != LimitCrossed::State) limit += QLatin1Char(' ') + Q(NumberText(c.worstResult.limit));
        const QString texts[] = {Q(kChannelCatalogue[static_cast<size_t>(c.slot)].caption),
                                 Q(StampText(static_cast<double>(c.first))),
                                 Q(StampText(static_cast<double>(c.last))),
                                 ValueText(c.slot, c.worst),
                                 limit,
                                 c.backInLimits ? QStringLiteral("back in limits") : QStringLiteral("out of limits")};
        for (int col = 0; col < 6; ++col) {
            QTableWidgetItem* item = table_->item(row, col);
            // Cells are reused. Only rows added by setRowCount get new items.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                table_->setItem(row, col, item);
            }
            item->setText(texts[col]);
            // The row keeps the colour of the worst level; "Now" says whether it still is.
            const bool now = col == 5;
            item->setBackground(now && c.backInLimits ? QColor(Qt::white)
                                : c.level == LimitLevel::Red ? kRedRow
                                                             : kYellowRow);
        }
    }
    table_->setUpdatesEnabled(true);
}

// ---- the indicator ----

LimitsIndicator::LimitsIndicator(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setFont(WindowFont(10, true));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setCursor(Qt::PointingHandCursor);
    Paint();
}

void LimitsIndicator::Raise(const QString& why) {
    // Raising again while already raised only replaces the tooltip text.
    raised_ = true;
    setToolTip(why + QStringLiteral("\nClick to acknowledge"));
    Paint();
}

void LimitsIndicator::Acknowledge() {
    // An indicator that is not raised does nothing, so Acknowledged is emitted once per raise.
    if (!raised_) return;
    raised_ = false;
    setToolTip(QStringLiteral("No red limit crossed since the last acknowledgement"));
    Paint();
    emit Acknowledged();
}

void LimitsIndicator::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Acknowledge();
    QLabel::mousePressEvent(event);
}

void LimitsIndicator::Paint() {
    QPalette p = palette();
    p.setColor(QPalette::Window, raised_ ? kAlarm : kFace);
    p.setColor(QPalette::WindowText, raised_ ? QColor(Qt::white) : QColor(128, 128, 128));
    setPalette(p);
    setText(raised_ ? QStringLiteral("LIMIT") : QStringLiteral("limits"));
}

// ---- the glue ----

LimitsView::LimitsView(const Decoder& decoder, QTabWidget* tabs, QWidget* client, QObject* parent)
    : QObject(parent), decoder_(decoder) {
    page_ = new QWidget;
    page_->setAutoFillBackground(true);
    QPalette face = page_->palette();
    face.setColor(QPalette::Window, kFace);
    page_->setPalette(face);
    tabs->addTab(page_, QStringLiteral("Limits"));
    panel_ = new LimitsPanel(page_, this);
    connect(panel_, &LimitsPanel::RecordChosen, this, &LimitsView::RecordChosen);
    indicator_ = new LimitsIndicator(client);
    Place(indicator_, 2040, 255, 615, 225);
    indicator_->setToolTip(QStringLiteral("Turns red when a red limit is crossed during reception"));
}

namespace {

// Entries are compared in order. Lists of different lengths are unequal.
bool SameEntries(const std::vector<LimitEntry>& a, const std::vector<LimitEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LimitEntry& x, const LimitEntry& y) {
        return x.from == y.from && x.limits == y.limits && x.normalStates == y.normalStates;
    });
}

}  // namespace

void LimitsView::SetLimits(const Limits& limits) {
    for (int slot = 0; slot < kChannelCount; ++slot)
        changed_[static_cast<size_t>(slot)] = !SameEntries(limits_.Entries(slot), limits.Entries(slot));
    limits_ = limits;
    // The watch is given the address of the member, which stays valid for as long as this view
    // lives.
    watch_.SetLimits(&limits_);
    // Records not yet looked at are checked under the new limits. Crossings found earlier are only
    // redone by Recheck.
    watch_.Update(decoder_);
    panel_->Show(watch_);
    emit LimitsChanged(limits_.Empty() ? nullptr : &limits_);
}

int64_t LimitsView::Recheck(const LimitWatch::RecordSource& source) {
    const int64_t checked = watch_.Recheck(decoder_, changed_, source);
    panel_->Show(watch_);
    return checked;
}

// Update consumes the red count every time, so red crossings seen while not receiving never raise
// the indicator later. The tooltip lists only the red channels that are still out of limits.
void LimitsView::Refresh(bool receiving) {
    const int red = watch_.Update(decoder_);
    panel_->Show(watch_);
    if (red > 0 && receiving) {
        QString why = QStringLiteral("A red limit was crossed");
        for (const LimitCrossing& c : watch_.Crossings())
            if (c.level == LimitLevel::Red && !c.backInLimits)
                why += QStringLiteral("\n%1: %2").arg(Q(kChannelCatalogue[static_cast<size_t>(c.slot)].caption),
                                                     ValueText(c.slot, c.worst));
        indicator_->Raise(why);
    }
}

void LimitsView::Clear() {
    watch_.Clear();
    panel_->Show(watch_);
}

bool LimitsView::Edit(const QString& path, QWidget* parentWindow) {
    LimitsDialog dialog(limits_, path, parentWindow);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Adopting the saved limits updates changed_, which a later Recheck uses.
    SetLimits(dialog.Saved());
    return true;
}

}  // namespace kestrel::ui
