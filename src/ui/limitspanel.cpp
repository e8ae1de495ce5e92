// The watch over the decoded records, the Limits page, the indicator and their glue.
#include "limitspanel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "catalogue.h"
#include "limitsdialog.h"
#include "slotwords.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

const QColor kRedRow(255, 200, 200), kYellowRow(255, 240, 170);
const QColor kAlarm(220, 0, 0);

// How far a value lies beyond the limit it crossed; an enumeration's state is as far as any.
double Beyond(double v, const LimitResult& result) {
    return result.crossed == LimitCrossed::State ? 0 : std::fabs(v - result.limit);
}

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

void LimitWatch::SetLimits(const Limits* limits) {
    limits_ = limits != nullptr && !limits->Empty() ? limits : nullptr;
    watched_ = limits_ != nullptr ? WatchedSlots(*limits_) : decltype(watched_){};
    Clear();
}

void LimitWatch::Clear() {
    looked_ = {};
    crossingOf_.assign(kChannelCount, -1);
    crossings_.clear();
    ++revision_;
}

int LimitWatch::Check(const WatchedSlot& w, double v, int64_t time, int record) {
    const LimitResult result = limits_->Check(w.slot, v, time);
    int& index = crossingOf_[static_cast<size_t>(w.slot)];
    if (result.level == LimitLevel::Ok) {
        if (index >= 0 && !crossings_[static_cast<size_t>(index)].backInLimits) {
            crossings_[static_cast<size_t>(index)].backInLimits = true;
            ++revision_;
        }
        return 0;
    }
    ++revision_;
    if (index < 0) {
        index = static_cast<int>(crossings_.size());
        crossings_.push_back({w.slot, result.level, time, time, v, result, record, false});
    } else {
        LimitCrossing& c = crossings_[static_cast<size_t>(index)];
        c.first = std::min(c.first, time);
        c.last = std::max(c.last, time);
        c.backInLimits = false;
        if (result.level > c.level || (result.level == c.level && Beyond(v, result) > Beyond(c.worst, c.worstResult))) {
            c.level = result.level;
            c.worst = v;
            c.worstResult = result;
            c.worstRecord = record;
        }
    }
    return result.level == LimitLevel::Red ? 1 : 0;
}

int LimitWatch::Update(const Decoder& decoder) {
    if (limits_ == nullptr) return 0;
    int red = 0;
    for (size_t t = 0; t < kTableCount; ++t) {
        const HistoryTable& table = decoder.Tables[static_cast<TableId>(t)];
        // A fresh decoder holds fewer records than were looked at: it starts again.
        if (table.RecordCount < looked_[t]) looked_[t] = 0;
        if (watched_[t].empty() || table.RecordCount == looked_[t]) {
            looked_[t] = table.RecordCount;
            continue;
        }
        for (int n = looked_[t] + 1; n <= table.StoredCount(); ++n)
            for (const WatchedSlot& w : watched_[t]) red += Check(w, table.Value(n, w.valueIndex), table.TimeStamp(n), n);
        // Records beyond those kept: the latest stands for those since the last look.
        if (table.RecordCount > table.StoredCount())
            for (const WatchedSlot& w : watched_[t])
                red += Check(w, table.LatestValue(w.valueIndex), table.LatestTimeStamp(), table.RecordCount);
        looked_[t] = table.RecordCount;
    }
    return red;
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
    const int widths[] = {130, 125, 125, 95, 175};
    for (int c = 0; c < 5; ++c) table_->setColumnWidth(c, widths[c]);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(table_);
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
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
    if (watch.Revision() == revisionShown_) return;
    revisionShown_ = watch.Revision();
    shown_ = watch.Crossings();
    table_->setUpdatesEnabled(false);
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
        const LimitCrossing& c = shown_[static_cast<size_t>(row)];
        QString limit = c.worstResult.level == LimitLevel::Red ? QStringLiteral("red: ") : QStringLiteral("yellow: ");
        limit += Q(CrossedText(c.worstResult.crossed));
        if (c.worstResult.crossed != LimitCrossed::State) limit += QLatin1Char(' ') + Q(NumberText(c.worstResult.limit));
        const QString texts[] = {Q(kChannelCatalogue[static_cast<size_t>(c.slot)].caption),
                                 Q(StampText(static_cast<double>(c.first))),
                                 Q(StampText(static_cast<double>(c.last))),
                                 ValueText(c.slot, c.worst),
                                 limit,
                                 c.backInLimits ? QStringLiteral("back in limits") : QStringLiteral("out of limits")};
        for (int col = 0; col < 6; ++col) {
            QTableWidgetItem* item = table_->item(row, col);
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
    raised_ = true;
    setToolTip(why + QStringLiteral("\nClick to acknowledge"));
    Paint();
}

void LimitsIndicator::Acknowledge() {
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

void LimitsView::SetLimits(const Limits& limits) {
    limits_ = limits;
    watch_.SetLimits(&limits_);
    watch_.Update(decoder_);
    panel_->Show(watch_);
    emit LimitsChanged(limits_.Empty() ? nullptr : &limits_);
}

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

void LimitsView::Edit(const QString& path, QWidget* parentWindow) {
    LimitsDialog dialog(limits_, path, parentWindow);
    if (dialog.exec() != QDialog::Accepted) return;
    SetLimits(dialog.Saved());
}

}  // namespace kestrel::ui
