// The window's limits: the watch over the decoded records, the Limits page that
// lists every channel that went out of limits, the indicator beside the reception
// light, and the glue that keeps them on the limits of limits.ini.
#pragma once

#include <QLabel>
#include <QObject>

#include <array>
#include <cstdint>
#include <vector>

#include "limitsfile.h"
#include "packetwalker.h"

class QTabWidget;
class QTableWidget;
class QWidget;

namespace kestrel::ui {

// A channel that went out of its limits during the run.
struct LimitCrossing {
    int slot = 0;
    LimitLevel level = LimitLevel::Ok;  // the worst level it reached
    int64_t first = 0;                  // on-board times of its first and last value outside
    int64_t last = 0;
    double worst = 0;  // the value farthest out, at the worst level
    LimitResult worstResult;
    int worstRecord = 0;        // the record holding it (beyond the kept records: not kept)
    bool backInLimits = false;  // its latest value is inside
};

// Checks the records that came since the last look against the limits: each kept
// record of every table, and of records beyond those kept, the latest. Plain data,
// looked at after each command or receive event, never per frame.
class LimitWatch {
public:
    // Starts over with other limits (none: nothing is watched).
    void SetLimits(const Limits* limits);
    // Forgets the crossings and looks at the records from the first on again.
    void Clear();
    // Looks at what is new; returns the number of new values beyond a red limit.
    int Update(const Decoder& decoder);

    // In the order they first went out.
    const std::vector<LimitCrossing>& Crossings() const { return crossings_; }
    // Grows with every change of the crossings.
    uint64_t Revision() const { return revision_; }

private:
    int Check(const WatchedSlot& w, double v, int64_t time, int record);

    const Limits* limits_ = nullptr;
    std::array<std::vector<WatchedSlot>, kTableCount> watched_;
    std::array<int, kTableCount> looked_{};  // records looked at, per table
    std::vector<int> crossingOf_;            // per slot, its crossing's index or -1
    std::vector<LimitCrossing> crossings_;
    uint64_t revision_ = 0;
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
    void RecordChosen(int slot, int record);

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
    // After a command or a receive event: the new records checked, the page
    // refreshed; a red limit crossed while receiving raises the indicator.
    void Refresh(bool receiving);
    // With the history: nothing crossed yet.
    void Clear();
    // "File > Limits…": the dialog on the file at path; saved limits hold at once.
    void Edit(const QString& path, QWidget* parentWindow);

    LimitsPanel* Panel() const { return panel_; }
    LimitsIndicator* Indicator() const { return indicator_; }
    QWidget* Page() const { return page_; }
    const LimitWatch& Watch() const { return watch_; }

signals:
    // The limits changed: the tints and the chart lines follow.
    void LimitsChanged(const Limits* limits);
    void RecordChosen(int slot, int record);

private:
    const Decoder& decoder_;
    Limits limits_;
    LimitWatch watch_;
    QWidget* page_ = nullptr;
    LimitsPanel* panel_ = nullptr;
    LimitsIndicator* indicator_ = nullptr;
};

}  // namespace kestrel::ui
