// The limits dialog.
#include "limitsdialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "catalogue.h"
#include "slotwords.h"
#include "textformat.h"
#include "toolkit.h"

namespace kestrel::ui {

namespace {

// The one entry per channel whose from equals this minimum is its undated entry, which the
// editable columns show. Every other entry has a date and is listed read-only.
constexpr int64_t kFromStart = std::numeric_limits<int64_t>::min();

// A cell that was never set reads as an empty string, the same as a cell the user cleared.
QString Trimmed(const QTableWidgetItem* item) { return item == nullptr ? QString() : item->text().trimmed(); }

// Read-only cells get the face colour, so they look different from the cells that can be edited.
QTableWidgetItem* Cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    if (!editable) {
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setBackground(kFace);
    }
    return item;
}

}  // namespace

LimitsDialog::LimitsDialog(const Limits& current, const QString& path, QWidget* parent)
    : QDialog(parent), path_(path), saved_(current) {
    setWindowTitle(QStringLiteral("Limits — %1").arg(path));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "A value equal to a limit is inside it. Leave a limit empty where there is none; an enumerated "
        "channel lists its normal states, separated by |. Entries from a later date are kept as they are."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // One row per key of the file: a caption, or "Caption (unit)" where two units share it.
    std::vector<int> rowSlots;
    // Slots without a group are skipped. Slots that share a key get one row, taken from the first
    // of them, so row r of keys_ belongs to rowSlots[r].
    for (int slot = 0; slot < kChannelCount; ++slot) {
        if (!ChannelGroup(slot)) continue;
        const std::string key = LimitsKey(slot);
        if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) continue;
        keys_.push_back(key);
        rowSlots.push_back(slot);
    }
    table_ = new QTableWidget(static_cast<int>(keys_.size()), kColumns, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Red low"),
                                       QStringLiteral("Yellow low"), QStringLiteral("Yellow high"),
                                       QStringLiteral("Red high"), QStringLiteral("Normal states"),
                                       QStringLiteral("From a later date")});
    table_->verticalHeader()->hide();
    for (int row = 0; row < static_cast<int>(keys_.size()); ++row) {
        const int slot = rowSlots[static_cast<size_t>(row)];
        const bool enumerated = IsEnumeratedSlot(slot);
        enumerated_.push_back(enumerated);
        const std::vector<LimitEntry>& entries = current.Entries(slot);
        // When no undated entry exists, shown keeps a default LimitEntry with no limits and
        // original_ gets an empty string. That matches what RowValue returns for an untouched
        // empty row, so Save skips that row.
        const auto start = std::find_if(entries.begin(), entries.end(),
                                        [](const LimitEntry& e) { return e.from == kFromStart; });
        LimitEntry shown;
        if (start != entries.end()) shown = *start;
        original_.push_back(start != entries.end() ? LimitsValueText(shown, enumerated) : std::string());
        QString later;
        // Dated entries are joined with "; " as "from <first 10 characters of the date-time text>:
        // <value>".
        for (const LimitEntry& e : entries) {
            if (e.from == kFromStart) continue;
            if (!later.isEmpty()) later += QStringLiteral("; ");
            later += QStringLiteral("from %1: %2").arg(Q(DateTimeText(SecondsToDate(static_cast<double>(e.from))).substr(0, 10)),
                                                       Q(LimitsValueText(e, enumerated)));
        }
        const QString unit = Q(kChannelCatalogue[static_cast<size_t>(slot)].unit);
        auto* channel = Cell(Q(keys_[static_cast<size_t>(row)]), false);
        if (!unit.isEmpty()) channel->setToolTip(QStringLiteral("in %1").arg(unit));
        table_->setItem(row, kChannel, channel);
        // The four limit columns follow each other in Column, so kRedLow + k reaches red low,
        // yellow low, yellow high and red high in turn. They can be edited only for channels that
        // are not enumerated.
        for (int k = 0; k < 4; ++k) {
            QString text;
            if (shown.limits[static_cast<size_t>(k)]) text = Q(NumberText(*shown.limits[static_cast<size_t>(k)]));
            table_->setItem(row, kRedLow + k, Cell(text, !enumerated));
        }
        table_->setItem(row, kStates, Cell(enumerated ? Q(LimitsValueText(shown, true)) : QString(), enumerated));
        if (enumerated) {
            QStringList states;
            // Codes 0 to 15 are tried, and each one with a word goes into the tooltip.
            for (int code = 0; code < 16; ++code)
                if (const auto word = SlotStateWord(slot, code)) states << Q(*word);
            table_->item(row, kStates)->setToolTip(QStringLiteral("States: %1").arg(states.join(QStringLiteral(" | "))));
        }
        table_->setItem(row, kLater, Cell(later, false));
    }
    table_->resizeColumnToContents(kChannel);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);

    problem_ = new QLabel;
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(190, 0, 0));
    problem_->setPalette(red);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // Save is bound to the button's click rather than to accepted. A failed save leaves the dialog
    // open, and Save calls accept itself when it succeeds.
    connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(900, 560);
}

int LimitsDialog::RowOf(const QString& key) const {
    const auto at = std::find(keys_.begin(), keys_.end(), key.toStdString());
    return at == keys_.end() ? -1 : static_cast<int>(at - keys_.begin());
}

QString LimitsDialog::Problem() const { return problem_->text(); }

// For an enumerated row, the text is split on |, empty pieces are dropped and each piece is
// trimmed, so " On|| Off " becomes "On | Off". For other rows, the four limits are joined with ",
// " so that each keeps its position.
std::string LimitsDialog::RowValue(int row) const {
    if (enumerated_[static_cast<size_t>(row)]) {
        QStringList states;
        for (const QString& state : Trimmed(table_->item(row, kStates)).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            if (!state.trimmed().isEmpty()) states << state.trimmed();
        return states.join(QStringLiteral(" | ")).toStdString();
    }
    QStringList limits;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        limits << Trimmed(table_->item(row, kRedLow + k));
        any = any || !limits.back().isEmpty();
    }
    // All four limits empty gives an empty value, which Save hands on as the change for that key.
    if (!any) return {};
    std::string value = limits.join(QStringLiteral(", ")).toStdString();
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

bool LimitsDialog::Save() {
    std::vector<LimitsChange> changes;
    QStringList problems;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const std::string value = RowValue(row);
        // Rows whose value still equals what they started with give no change, so untouched lines
        // of the file are never passed on.
        if (value == original_[static_cast<size_t>(row)]) continue;
        const std::string& key = keys_[static_cast<size_t>(row)];
        if (!value.empty()) {
            // The line is checked as the file's reader will read it.
            const Limits line = Limits::Parse(key + " = " + value);
            for (std::string error : line.Errors()) {
                if (error.starts_with("line 1: ")) error.erase(0, 8);
                problems << QStringLiteral("%1: %2").arg(Q(key), Q(error));
            }
        }
        // The change is collected even when it has errors. Any problem returns before anything is
        // written, so either every change is written or none is.
        changes.push_back({key, value});
    }
    if (!problems.isEmpty()) {
        problem_->setText(QStringLiteral("Not saved: ") + problems.join(QStringLiteral("; ")));
        problem_->show();
        return false;
    }
    if (const auto why = SaveLimitsChanges(path_.toStdString(), changes)) {
        problem_->setText(QStringLiteral("Not saved: ") + Q(*why));
        problem_->show();
        return false;
    }
    std::string why;
    // On success, saved_ is refilled from the file as written. If reading fails, saved_ keeps the
    // limits the dialog was opened with.
    if (auto read = Limits::Read(path_.toStdString(), why)) saved_ = std::move(*read);
    problem_->clear();
    problem_->hide();
    accept();
    return true;
}

}  // namespace kestrel::ui
