// The 169 channel slots on the tab pages (a caption button, a value box and a unit
// label each), the highlight of the selected slot, and the record browser under
// the chart: the scroll bar, the position text and the time of the record shown.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue.h"
#include "limitsfile.h"
#include "packetwalker.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollBar;
class QWidget;

namespace kestrel::ui {

class ChannelSlotsPanel : public QObject {
    Q_OBJECT
public:
    struct Slot {
        QRadioButton* caption = nullptr;  // Option1(i)
        QLineEdit* value = nullptr;       // Text1(i)
        QLabel* unit = nullptr;           // Label2(i)
    };
    // Where the widgets go: a container per catalogue tab (the first one is never
    // shown), the height of the tab bar the pages' places are measured past, and
    // the client area that holds the record browser.
    struct Places {
        std::array<QWidget*, 5> containers{};
        int tabBarHeight = 0;
        QWidget* client = nullptr;
    };

    ChannelSlotsPanel(const Decoder& decoder, const Places& places, QObject* parent = nullptr);
    ~ChannelSlotsPanel() override;

    const Slot& slot(int index) const { return slots_[index]; }
    QString Caption(int index) const;
    // "Caption (unit)", or the caption alone for a slot without a unit.
    QString CaptionWithUnit(int index) const;

    // InitChannelCatalogue: tool tips, captions and units.
    void Relabel();
    // The selected slot's value box in light yellow, the one before white again.
    void Highlight(int index);
    // The limits the value boxes are tinted by from the next value shown on: a box
    // whose value is outside a yellow or red limit is yellow or red; the selected
    // box keeps its light yellow and shows the level in its text colour. None: no tint.
    void SetLimits(const Limits* limits);
    LimitLevel Level(int index) const { return levels_[index]; }

    // The browser's packet type: the bar numbers its records and the time is
    // theirs. None: the type with the most records (node power first of equals).
    void SetLeadTable(std::optional<TableId> table) { lead_ = table; }
    TableId LeadTable() const;
    // Reads record n of a type that the window does not hold (past the tables'
    // 1000 and the newest 1000): its values from the mission archive, or none
    // with why (it is not there yet, there is no archive and where the rest is).
    using ArchiveReader = std::function<std::optional<std::vector<double>>(TableId table, int64_t n, QString& why)>;
    void SetArchiveReader(ArchiveReader reader) { archiveReader_ = std::move(reader); }

    // The browser's range: records 1 to recordCount. A lower maximum moves the
    // position down, and the slots follow; the bar rests at 1 when there are none.
    // While live and following, the position is the newest.
    void SetRecordCount(int recordCount);
    int RecordCount() const { return recordCount_; }
    int Position() const;
    // The user's move to a record: on the newest it follows, anywhere else it stays.
    void SetPosition(int position);
    QScrollBar* ScrollBar() const { return scrollBar_; }
    // The position box's text ("#5 / 120").
    QString PositionText() const;
    void ShowPositionText();
    QString RecordTimeText() const;

    // Fills every slot from record n of its table; a type without a record n
    // leaves its boxes empty.
    void ShowHistoryRecord(int n);
    // Every slot from the newest record of its own table (empty without one), the
    // time from the newest record of the lead type.
    void ShowLatestRecords();
    // While live, new records move a following position to the newest.
    void SetLive(bool live);
    // New records came: the range is the lead type's count, a following position
    // moves to the newest, and the slots show what the position says.
    void RecordsArrived();
    // Whether the browser follows: the user left it on the newest record (at
    // start, and after Follow). Moving back stops it; End resumes it.
    bool Following() const { return following_; }
    void Follow() { following_ = true; }
    // On the newest record while following: the slots show the newest of every type.
    bool ShowsNewest() const;
    void ShowCurrentRecord();
    // Empty value boxes, position and time, as before anything was decoded.
    void Blank();
    // The caption checked is the selected slot's; none before a selection.
    void CheckCaption(int index);

    // Moves the record position as a browsing key does: Left and Right by one,
    // PageUp and PageDown by ten, Home and End to the first and the last.
    void Browse(int key);

signals:
    // A caption was clicked; vector when Shift was held or the right button used.
    void CaptionClicked(int index, bool vector);
    // The record position moved.
    void PositionChanged(int position);
    // A line for the status line on the records a position shows: read from the
    // mission archive, or not held and where they are; empty when that no longer holds.
    void Note(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Texts;
    void BuildSlots(const Places& places);
    void OnPositionChanged(int position);
    // The caption an arrow key moves to from `from`: on its own page, visible.
    QRadioButton* NeighbourCaption(QRadioButton* from, int key) const;
    // Slot i's value box shows v, at on-board time `time`, tinted by the limits;
    // none: empty and untinted.
    void ShowValue(int i, std::optional<double> v, int64_t time);
    void ShowTime(std::optional<int32_t> stamp);
    // A note, said once until it changes.
    void SayNote(const QString& text);
    // The box's colours: its level, and whether it is selected.
    void Colour(int i);

    const Decoder& decoder_;
    std::array<Slot, kChannelCount> slots_{};
    std::unique_ptr<Texts> texts_;
    QButtonGroup* tabCaptions_ = nullptr;
    QButtonGroup* outsideCaptions_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;       // HScroll1: the record number
    QLineEdit* positionText_ = nullptr;     // Text2: "#5 / 120"
    QLabel* recordTime_ = nullptr;          // Label1: the time of the record shown
    int recordCount_ = 32767;               // the maximum the last selection set
    int highlighted_ = -1;
    std::optional<TableId> lead_;
    bool following_ = true;
    ArchiveReader archiveReader_;
    QString lastNote_;
    const Limits* limits_ = nullptr;
    std::array<LimitLevel, kChannelCount> levels_{};
    bool live_ = false;
    bool vectorClick_ = false;  // Shift or the right button at the click being handled
};

}  // namespace kestrel::ui
