// The window's limits: the watch that hands the decoded records to a limit
// monitor, the Limits page that lists every channel that went out of limits, the
// indicator beside the reception light, and the glue that keeps them on the
// limits of limits.ini.
#pragma once

#include <QLabel>
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "limitsfile.h"
#include "monitor.h"
#include "packetwalker.h"

class QTabWidget;
class QTableWidget;
class QWidget;

namespace kestrel::ui {

// Hands every record to the limit monitor: each as it is decoded (the watch is the
// decoder's record tap), and what came otherwise at the next look, numbered as
// the history numbers them. Rows are the history since the history was cleared:
// limits saved check it again, and never remove one.
class LimitWatch final : public RecordTap, private LimitListener {
public:
    LimitWatch();
    // The limits from now on (none: nothing is watched); the crossings stay.
    void SetLimits(const Limits* limits);
    // Forgets the crossings and looks at the records from the first on again.
    void Clear();
    void RecordDecoded(const Decoder& decoder, TableId table, int32_t timeStamp, int payloadStart) override;
    // Looks at the records held that were not checked yet; returns the number of
    // values beyond a red limit since the last look.
    int Update(const Decoder& decoder);

    // The records of a table since the history was cleared, in any order and any
    // number of times: its on-board span, and row for each record (its number,
    // or 0 when not known).
    using RecordRow = std::function<void(int32_t stamp, std::span<const double> values, int64_t record)>;
    using RecordSource = std::function<void(TableId table, std::pair<int64_t, int64_t> span, const RecordRow& row)>;
    // The crossings again with the current limits, for the slots marked changed,
    // over the records source gives (the others were checked record by record with
    // the limits they have); a channel that no longer crosses keeps its row; "now"
    // is every row's newest value's state. Returns the values checked.
    int64_t Recheck(const Decoder& decoder, const std::vector<bool>& changed, const RecordSource& source);

    // In the order they first went out.
    const std::vector<LimitCrossing>& Crossings() const { return monitor_->Crossings(); }
    // Grows with every change of the crossings.
    uint64_t Revision() const { return revision_; }

private:
    void Crossed(CrossingChange change, const LimitValue& value, const LimitCrossing& crossing) override;
    void StartAgain(size_t t);
    void Look(size_t t, int64_t n, std::span<const double> values, int32_t stamp);

    const Limits* limits_ = nullptr;
    std::unique_ptr<LimitMonitor> monitor_;  // over limits_, or over none
    std::array<int64_t, kTableCount> looked_{};  // records looked at, per table
    // The on-board times of the records since the history was cleared, per table; first > last: none.
    std::array<std::pair<int64_t, int64_t>, kTableCount> spans_ = NoSpans();
    static std::array<std::pair<int64_t, int64_t>, kTableCount> NoSpans();
    uint64_t revision_ = 0;
    int red_ = 0;  // values beyond a red limit since the last look
};

// The Limits page: one row per crossing.
class LimitsPanel : public QObject {
    Q_OBJECT
public:
    explicit LimitsPanel(QWidget* page, QObject* parent = nullptr);
    // The rows as the watch holds them; nothing is done when they have not changed.
    void Show(const LimitWatch& watch);
    QTableWidget* Table() const { return table_; }
    int RowCount() const;
    // The texts of a row: channel, first, last, worst, limit, now.
    QStringList RowTexts(int row) const;

signals:
    // A row was clicked: its channel and the record of its worst value.
    void RecordChosen(int slot, int64_t record);

private:
    QTableWidget* table_ = nullptr;
    std::vector<LimitCrossing> shown_;
    uint64_t revisionShown_ = UINT64_MAX;
};

// The limits indicator beside the reception light: grey while all is well, red
// from a red limit crossed during reception until the operator clicks it.
class LimitsIndicator : public QLabel {
    Q_OBJECT
public:
    explicit LimitsIndicator(QWidget* parent = nullptr);
    void Raise(const QString& why);
    void Acknowledge();
    bool Raised() const { return raised_; }

signals:
    void Acknowledged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Paint();
    bool raised_ = false;
};

// The window's limits in one place: the limits it holds (those of limits.ini, or
// those saved from the dialog), the watch, the page and the indicator.
class LimitsView : public QObject {
    Q_OBJECT
public:
    // The page is added to tabs; the indicator goes into client beside the light.
    LimitsView(const Decoder& decoder, QTabWidget* tabs, QWidget* client, QObject* parent = nullptr);

    void SetLimits(const Limits& limits);
    const Limits* Current() const { return &limits_; }
    // The watch hears every record this decoder decodes.
    void Attach(Decoder& decoder) { decoder.recordTap = &watch_; }
    // After a command or a receive event: the new records checked, the page
    // refreshed; a red limit crossed while receiving raises the indicator.
    void Refresh(bool receiving);
    // With the history: nothing crossed yet.
    void Clear();
    // "File > Limits…": the dialog on the file at path; saved limits hold at once.
    // True when they were saved.
    bool Edit(const QString& path, QWidget* parentWindow);
    // The page again after the records since the history was cleared were checked
    // with the limits of the slots the last SetLimits changed; returns the values checked.
    int64_t Recheck(const LimitWatch::RecordSource& source);

    LimitsPanel* Panel() const { return panel_; }
    LimitsIndicator* Indicator() const { return indicator_; }
    QWidget* Page() const { return page_; }
    const LimitWatch& Watch() const { return watch_; }

signals:
    // The limits changed: the tints and the chart lines follow.
    void LimitsChanged(const Limits* limits);
    void RecordChosen(int slot, int64_t record);

private:
    const Decoder& decoder_;
    Limits limits_;
    std::vector<bool> changed_ = std::vector<bool>(kChannelCount, false);  // by the last SetLimits
    LimitWatch watch_;
    QWidget* page_ = nullptr;
    LimitsPanel* panel_ = nullptr;
    LimitsIndicator* indicator_ = nullptr;
};

}  // namespace kestrel::ui
