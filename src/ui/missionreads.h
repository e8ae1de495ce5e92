// The window's reads of the mission archive: View > "Whole mission", the selected
// channel (or X/Y/Z) over everything it holds; the records the window numbers but
// no longer holds; and every record since the history was cleared, checked again
// when the limits change.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packetwalker.h"

class QWidget;

namespace kestrel::ui {

class ChannelSlotsPanel;
class LimitsView;
class MissionChart;
class StatusPanel;
class WindowArchive;

class MissionReads : public QObject {
    Q_OBJECT
public:
    // archive: none when it is off, for the reason off says. The whole-mission
    // chart is a window of its own over window.
    MissionReads(WindowArchive* archive, QString off, const Decoder& decoder, ChannelSlotsPanel& slotsPanel,
                 LimitsView& limits, StatusPanel& status, QWidget& window);

    // The recording or file the frames that follow come from.
    void SetLastSource(const QString& source) { lastSource_ = source; }

    // The selected slot (or the vector whose first slot is vectorFirst) over
    // everything archived; none, with why in the status line.
    MissionChart* ShowWholeMission(int selected, std::optional<int> vectorFirst);
    // Record n of a type the window does not hold, from the mission archive; none
    // with why (not archived yet, or no archive and where the rest is).
    std::optional<std::vector<double>> ArchivedRecord(TableId table, int64_t n, QString& why);
    // The limits checked again on every record since the history was cleared:
    // those the window holds, and with the archive on all of them (a record read
    // twice counts once); the status line says how many.
    void RecheckLimits();

private:
    WindowArchive* archive_;
    QString off_;  // why there is no archive
    const Decoder& decoder_;
    ChannelSlotsPanel& slots_;
    LimitsView& limits_;
    StatusPanel& status_;
    QWidget& window_;
    QString lastSource_;
    MissionChart* missionChart_ = nullptr;
};

}  // namespace kestrel::ui
