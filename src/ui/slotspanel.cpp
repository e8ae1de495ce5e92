// The channel slots and the record browser.
#include "slotspanel.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>

#include "slottext.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

const QColor kHighlight(255, 255, 192);
// A box outside a limit: its background, or its text when it is the selected one.
const QColor kYellowTint(255, 214, 64), kRedTint(255, 112, 112);
const QColor kYellowText(160, 100, 0), kRedText(200, 0, 0);

void SetColors(QLineEdit* box, const QColor& base, const QColor& text) {
    QPalette p = box->palette();
    if (p.color(QPalette::Base) == base && p.color(QPalette::Text) == text) return;
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Text, text);
    box->setPalette(p);
}

}  // namespace

// Writes the catalogue's texts into the slot widgets.
class ChannelSlotsPanel::Texts final : public ChannelSlotTexts {
public:
    explicit Texts(std::array<Slot, kChannelCount>& widgets) : slots_(widgets) {}
    void SetToolTip(int i, std::string_view text) override { slots_[i].caption->setToolTip(Q(text)); }
    void SetCaption(int i, std::string_view text) override { slots_[i].caption->setText(Q(text)); }
    void SetUnit(int i, std::string_view text) override { slots_[i].unit->setText(Q(text)); }

private:
    std::array<Slot, kChannelCount>& slots_;
};

ChannelSlotsPanel::ChannelSlotsPanel(const Decoder& decoder, const Places& places, QObject* parent)
    : QObject(parent), decoder_(decoder), texts_(std::make_unique<Texts>(slots_)) {
    BuildSlots(places);

    QWidget* client = places.client;
    recordTime_ = new QLabel(client);
    Place(recordTime_, 9480, 5640, 2415, 255);
    recordTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    positionText_ = new QLineEdit(client);
    Place(positionText_, 9240, 11040, 1215, 285);
    positionText_->setReadOnly(true);
    positionText_->setFrame(false);
    positionText_->setFocusPolicy(Qt::NoFocus);
    positionText_->setAlignment(Qt::AlignRight);
    positionText_->setFont(WindowFont(10));  // "#32767 / 32767" fits
    QPalette position = positionText_->palette();
    position.setColor(QPalette::Base, kFace);
    positionText_->setPalette(position);
    scrollBar_ = new QScrollBar(Qt::Horizontal, client);
    Place(scrollBar_, 10560, 11040, 1335, 375);
    scrollBar_->setRange(1, 32767);
    scrollBar_->setValue(1);
    // Browsing by keyboard: the bar takes the focus and shows that it has it.
    scrollBar_->setFocusPolicy(Qt::StrongFocus);
    scrollBar_->setPageStep(10);
    scrollBar_->installEventFilter(this);
    scrollBar_->setToolTip(QStringLiteral("Record shown: Left/Right, PgUp/PgDn, Home/End"));
    connect(scrollBar_, &QScrollBar::valueChanged, this, &ChannelSlotsPanel::OnPositionChanged);
}

ChannelSlotsPanel::~ChannelSlotsPanel() = default;

void ChannelSlotsPanel::BuildSlots(const Places& places) {
    tabCaptions_ = new QButtonGroup(this);
    outsideCaptions_ = new QButtonGroup(this);
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelEntry& entry = kChannelCatalogue[i];
        QWidget* page = places.containers[static_cast<size_t>(entry.tab)];
        Slot& slot = slots_[i];
        slot.caption = new QRadioButton(Q(kInitialCaption), page);
        // The longest captions ("Main A RWS Curr") fit before their value box at this size.
        slot.caption->setFont(WindowFont(10));
        slot.value = new QLineEdit(page);
        slot.value->setReadOnly(true);
        slot.value->setFocusPolicy(Qt::ClickFocus);
        slot.unit = new QLabel(page);
        (entry.tab == Tab::Outside ? outsideCaptions_ : tabCaptions_)->addButton(slot.caption, i);
        slot.caption->installEventFilter(this);
        connect(slot.caption, &QRadioButton::clicked, this, [this, i] {
            const bool vector = vectorClick_;
            vectorClick_ = false;
            emit CaptionClicked(i, vector);
        });
        if (entry.tab == Tab::Outside) continue;

        const bool aocs = entry.tab == Tab::Aocs;
        static constexpr int kColumns[] = {120, 3000, 5880, 8760};
        static constexpr int kAocsColumns[] = {120, 3000, 6000, 8880};
        const int x = (aocs ? kAocsColumns : kColumns)[entry.column - 1];
        int y = 420 + 240 * (entry.row - 1);
        if (entry.tab == Tab::EpsObc && entry.row >= 11) y = 3180 + 240 * (entry.row - 11);
        // Places inside a page are written from the tab control's top edge.
        const int top = -places.tabBarHeight;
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

QString ChannelSlotsPanel::Caption(int index) const { return slots_[index].caption->text(); }

QString ChannelSlotsPanel::CaptionWithUnit(int index) const {
    const Slot& slot = slots_[index];
    return slot.unit->text().isEmpty() ? slot.caption->text()
                                       : QStringLiteral("%1 (%2)").arg(slot.caption->text(), slot.unit->text());
}

void ChannelSlotsPanel::Relabel() { InitChannelCatalogue(*texts_); }

void ChannelSlotsPanel::Highlight(int index) {
    const int before = highlighted_;
    highlighted_ = index;
    if (before >= 0 && before != index) Colour(before);
    Colour(index);
}

void ChannelSlotsPanel::SetLimits(const Limits* limits) {
    limits_ = limits != nullptr && !limits->Empty() ? limits : nullptr;
    if (limits_ != nullptr) return;
    for (int i = 0; i < kChannelCount; ++i) {
        if (levels_[i] == LimitLevel::Ok) continue;
        levels_[i] = LimitLevel::Ok;
        Colour(i);
    }
}

void ChannelSlotsPanel::Colour(int i) {
    const bool selected = i == highlighted_;
    switch (levels_[i]) {
    case LimitLevel::Ok: SetColors(slots_[i].value, selected ? kHighlight : QColor(Qt::white), Qt::black); break;
    case LimitLevel::Yellow: SetColors(slots_[i].value, selected ? kHighlight : kYellowTint, selected ? kYellowText : QColor(Qt::black)); break;
    case LimitLevel::Red: SetColors(slots_[i].value, selected ? kHighlight : kRedTint, selected ? kRedText : QColor(Qt::black)); break;
    }
}

void ChannelSlotsPanel::SetRecordCount(int recordCount) {
    recordCount_ = recordCount;
    // A lower maximum moves the position down and raises the change event. The
    // bar cannot go below its minimum 1: with no records it rests at 1.
    scrollBar_->setMaximum(std::max(1, recordCount));
}

void ChannelSlotsPanel::ShowPositionText() {
    positionText_->setText(Q(kestrel::ui::PositionText(Position(), recordCount_)));
}

int ChannelSlotsPanel::Position() const { return scrollBar_->value(); }
void ChannelSlotsPanel::SetPosition(int position) { scrollBar_->setValue(position); }
QString ChannelSlotsPanel::PositionText() const { return positionText_->text(); }
QString ChannelSlotsPanel::RecordTimeText() const { return recordTime_->text(); }

void ChannelSlotsPanel::OnPositionChanged(int position) {
    positionText_->setText(Q(kestrel::ui::PositionText(position, recordCount_)));
    ShowCurrentRecord();
    emit PositionChanged(position);
}

void ChannelSlotsPanel::SetLive(bool live) {
    live_ = live;
    ShowCurrentRecord();
}

bool ChannelSlotsPanel::Following() const { return live_ && recordCount_ >= 1 && Position() >= recordCount_; }

void ChannelSlotsPanel::ShowCurrentRecord() {
    if (Following()) ShowLatestRecords();
    else ShowHistoryRecord(Position());
}

void ChannelSlotsPanel::Blank() {
    for (Slot& slot : slots_) slot.value->clear();
    for (int i = 0; i < kChannelCount; ++i) {
        if (levels_[i] == LimitLevel::Ok) continue;
        levels_[i] = LimitLevel::Ok;
        Colour(i);
    }
    positionText_->clear();
    recordTime_->clear();
}

void ChannelSlotsPanel::Browse(int key) {
    switch (key) {
    case Qt::Key_Left: scrollBar_->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: scrollBar_->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: scrollBar_->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: scrollBar_->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: scrollBar_->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: scrollBar_->triggerAction(QAbstractSlider::SliderToMaximum); break;
    default: break;
    }
}

void ChannelSlotsPanel::ShowValue(int i, double v, int64_t time) {
    const auto text = SlotValueText(i, v);
    if (!text) return;
    const QString shown = Q(*text);
    if (slots_[i].value->text() != shown) slots_[i].value->setText(shown);
    if (limits_ == nullptr) return;
    const LimitLevel level = limits_->Check(i, v, time).level;
    if (level == levels_[i]) return;
    levels_[i] = level;
    Colour(i);
}

void ChannelSlotsPanel::ShowHistoryRecord(int n) {
    if (!HistoryTable::HasRecord(n)) return;
    for (int i = 1; i < kChannelCount; ++i) {
        if (const auto group = ChannelGroup(i)) {
            const HistoryTable& table = decoder_.Tables[group->table];
            ShowValue(i, table.Value(n, group->valueIndex), table.TimeStamp(n));
        }
    }
    // Each slot leaves the time of its own record; the last one written is node power's.
    recordTime_->setText(Q(DateTimeText(SecondsToDate(decoder_.Tables[TableId::NodePower].TimeStamp(n)))));
}

void ChannelSlotsPanel::ShowLatestRecords() {
    for (int i = 1; i < kChannelCount; ++i) {
        const auto group = ChannelGroup(i);
        if (!group || !decoder_.Tables[group->table].HasLatest()) continue;
        const HistoryTable& table = decoder_.Tables[group->table];
        ShowValue(i, table.LatestValue(group->valueIndex), table.LatestTimeStamp());
    }
    const auto selected = highlighted_ >= 0 ? ChannelGroup(highlighted_) : std::nullopt;
    const HistoryTable& timed = decoder_.Tables[selected ? selected->table : TableId::NodePower];
    if (timed.HasLatest()) recordTime_->setText(Q(DateTimeText(SecondsToDate(timed.LatestTimeStamp()))));
}

QRadioButton* ChannelSlotsPanel::NeighbourCaption(QRadioButton* from, int key) const {
    const QRect here = from->geometry();
    QRadioButton* best = nullptr;
    long bestScore = 0;
    for (const Slot& slot : slots_) {
        QRadioButton* other = slot.caption;
        if (other == from || other->parentWidget() != from->parentWidget() || !other->isVisible()) continue;
        const QRect there = other->geometry();
        const int dx = there.x() - here.x();
        const int dy = there.y() - here.y();
        long score = 0;
        // Up and down stay in the column; left and right go to the nearest row of
        // the next column.
        switch (key) {
        case Qt::Key_Up: if (dx != 0 || dy >= 0) continue; score = -dy; break;
        case Qt::Key_Down: if (dx != 0 || dy <= 0) continue; score = dy; break;
        case Qt::Key_Left: if (dx >= 0) continue; score = -dx + 1000L * std::abs(dy); break;
        case Qt::Key_Right: if (dx <= 0) continue; score = dx + 1000L * std::abs(dy); break;
        default: return nullptr;
        }
        if (!best || score < bestScore) {
            best = other;
            bestScore = score;
        }
    }
    return best;
}

bool ChannelSlotsPanel::eventFilter(QObject* watched, QEvent* event) {
    // The scroll bar with the focus: its position box framed, so the focus is seen.
    if (watched == scrollBar_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        positionText_->setFrame(event->type() == QEvent::FocusIn);
        return false;
    }
    // The browsing keys move the record as they do on the chart.
    if (watched == scrollBar_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
            key == Qt::Key_Home || key == Qt::Key_End) {
            Browse(key);
            return true;
        }
    }
    // Arrow keys on a caption move to the nearest caption of the same page: the
    // group spans every tab, and its own choice could land on a hidden one.
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QRadioButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (button && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)) {
            if (QRadioButton* next = NeighbourCaption(button, key)) {
                next->setFocus(Qt::TabFocusReason);
                next->click();
            }
            return true;
        }
    }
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
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrel::ui
