// The channel slots and the record browser.
#include "slotspanel.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>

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
    // The user's own moves decide whether the browser follows: left on the newest
    // record it does, moved back it stays where it was put.
    connect(scrollBar_, &QAbstractSlider::actionTriggered, this,
            [this](int) { following_ = scrollBar_->sliderPosition() >= scrollBar_->maximum(); });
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
    // No caption is checked before a slot is selected: a checked caption is the
    // channel charted.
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
    const int before = Position();
    {
        // One change, shown once below: a lower maximum moves the position down, a
        // following one goes to the newest. The bar cannot go below its minimum 1:
        // with no records it rests at 1.
        const QSignalBlocker quiet(scrollBar_);
        scrollBar_->setMaximum(std::max(1, recordCount));
        if (live_ && following_) scrollBar_->setValue(scrollBar_->maximum());
    }
    if (Position() != before) OnPositionChanged(Position());
}

void ChannelSlotsPanel::ShowPositionText() {
    positionText_->setText(Q(kestrel::ui::PositionText(Position(), recordCount_)));
}

int ChannelSlotsPanel::Position() const { return scrollBar_->value(); }

void ChannelSlotsPanel::SetPosition(int position) {
    following_ = position >= std::max(1, recordCount_);
    if (position == Position()) ShowCurrentRecord();
    else scrollBar_->setValue(position);
}

QString ChannelSlotsPanel::PositionText() const { return positionText_->text(); }
QString ChannelSlotsPanel::RecordTimeText() const { return recordTime_->text(); }

void ChannelSlotsPanel::OnPositionChanged(int position) {
    positionText_->setText(Q(kestrel::ui::PositionText(position, recordCount_)));
    ShowCurrentRecord();
    emit PositionChanged(position);
}

TableId ChannelSlotsPanel::LeadTable() const {
    if (lead_) return *lead_;
    TableId lead = TableId::NodePower;
    for (int t = 0; t < kTableCount; ++t) {
        const auto table = static_cast<TableId>(t);
        if (decoder_.Tables[table].Received() > decoder_.Tables[lead].Received()) lead = table;
    }
    return lead;
}

void ChannelSlotsPanel::SetLive(bool live) {
    live_ = live;
    RecordsArrived();
}

void ChannelSlotsPanel::RecordsArrived() {
    const int64_t count = decoder_.Tables[LeadTable()].Received();
    const int before = Position();
    SetRecordCount(static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
    if (count > 0) ShowPositionText();
    // A position that moved was shown as it moved.
    if (Position() == before) ShowCurrentRecord();
}

bool ChannelSlotsPanel::ShowsNewest() const {
    return live_ && following_ && Position() >= std::max(1, recordCount_);
}

void ChannelSlotsPanel::ShowCurrentRecord() {
    if (ShowsNewest()) ShowLatestRecords();
    else ShowHistoryRecord(Position());
}

void ChannelSlotsPanel::Blank() {
    for (int i = 0; i < kChannelCount; ++i) ShowValue(i, std::nullopt, 0);
    positionText_->clear();
    recordTime_->clear();
    lastNote_.clear();
}

void ChannelSlotsPanel::CheckCaption(int index) {
    QRadioButton* chosen = index >= 0 && index < kChannelCount ? slots_[index].caption : nullptr;
    for (QButtonGroup* group : {tabCaptions_, outsideCaptions_}) {
        QAbstractButton* checked = group->checkedButton();
        if (checked == nullptr || checked == chosen) continue;
        // An exclusive group keeps one button checked: it lets go only while not exclusive.
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
    if (chosen) chosen->setChecked(true);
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

void ChannelSlotsPanel::ShowValue(int i, std::optional<double> v, int64_t time) {
    const auto text = v ? SlotShownText(i, *v) : std::nullopt;
    const QString shown = text ? Q(*text) : QString();
    if (slots_[i].value->text() != shown) slots_[i].value->setText(shown);
    // Nothing shown takes no tint.
    const LimitLevel level = limits_ != nullptr && text ? limits_->Check(i, *v, time).level : LimitLevel::Ok;
    if (level == levels_[i]) return;
    levels_[i] = level;
    Colour(i);
}

void ChannelSlotsPanel::ShowTime(std::optional<int32_t> stamp) {
    const QString text = stamp ? Q(DateTimeText(SecondsToDate(*stamp))) : QString();
    if (recordTime_->text() != text) recordTime_->setText(text);
}

void ChannelSlotsPanel::SayNote(const QString& text) {
    if (text == lastNote_) return;
    lastNote_ = text;
    emit Note(text);
}

void ChannelSlotsPanel::ShowHistoryRecord(int n) {
    // Record n of each type: held by the window, else read from the archive; a type
    // with fewer records shows nothing.
    struct Shown {
        std::optional<int32_t> stamp;
        std::vector<double> values;
        bool found = false;
    };
    std::array<Shown, kTableCount> records;
    QString missing;
    bool fromArchive = false;
    for (int t = 0; t < kTableCount; ++t) {
        const HistoryTable& table = decoder_.Tables[static_cast<TableId>(t)];
        Shown& shown = records[static_cast<size_t>(t)];
        if (const auto held = table.Held(n)) {
            shown = {held->timeStamp, {held->values.begin(), held->values.end()}, true};
            continue;
        }
        if (n < 1 || n > table.Received()) continue;
        shown.stamp = table.StampOf(n);
        QString why = QStringLiteral("the mission archive is off");
        auto values = archiveReader_ ? archiveReader_(static_cast<TableId>(t), n, why) : std::nullopt;
        if (values) {
            shown.values = std::move(*values);
            shown.found = fromArchive = true;
        } else if (missing.isEmpty()) {
            missing = why;
        }
    }
    for (int i = 1; i < kChannelCount; ++i) {
        const auto group = ChannelGroup(i);
        if (!group) continue;
        const Shown& shown = records[static_cast<size_t>(group->table)];
        const bool has = shown.found && static_cast<size_t>(group->valueIndex) < shown.values.size();
        ShowValue(i, has ? std::optional<double>(shown.values[static_cast<size_t>(group->valueIndex)]) : std::nullopt,
                  shown.stamp.value_or(0));
    }
    ShowTime(records[static_cast<size_t>(LeadTable())].stamp);
    const QString number = Q(GroupedText(n));
    if (!missing.isEmpty())
        SayNote(QStringLiteral("Record %1 is not in the window: the tables keep the first 1000 records of each "
                               "type, and the window the newest 1000; %2")
                    .arg(number, missing));
    else if (fromArchive)
        SayNote(QStringLiteral("Record %1 read from the mission archive").arg(number));
    else
        SayNote(QString());
}

void ChannelSlotsPanel::ShowLatestRecords() {
    std::array<std::optional<HistoryTable::HeldRecord>, kTableCount> newest;
    for (int t = 0; t < kTableCount; ++t) {
        const HistoryTable& table = decoder_.Tables[static_cast<TableId>(t)];
        newest[static_cast<size_t>(t)] = table.Held(table.Received());
    }
    for (int i = 1; i < kChannelCount; ++i) {
        const auto group = ChannelGroup(i);
        if (!group) continue;
        const auto& record = newest[static_cast<size_t>(group->table)];
        ShowValue(i, record ? std::optional<double>(record->values[static_cast<size_t>(group->valueIndex)]) : std::nullopt,
                  record ? record->timeStamp : 0);
    }
    const auto& lead = newest[static_cast<size_t>(LeadTable())];
    ShowTime(lead ? std::optional<int32_t>(lead->timeStamp) : std::nullopt);
    SayNote(QString());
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
