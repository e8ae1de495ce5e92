// "File > TNC Settings…": the link live reception uses, a serial port the system
// sees (or any device path), a software TNC's KISS over TCP, or a sound card whose
// audio the program demodulates itself; and the station data for sharing
// received frames with telemetry servers.
#pragma once

#include <QDialog>

#include <optional>

#include "linksettings.h"
#include "sidssender.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QDialogButtonBox;

namespace kestrel::ui {

// The station data as conf.ini holds it: SIDS_URL, NORAD_ID, CALLSIGN, LATITUDE,
// LONGITUDE. Sharing is asked for with a SIDS_URL, and on when all are then set
// and valid; CALLSIGN alone names the archive's station.
struct StationFields {
    QString urls;  // one or more addresses, separated by blanks
    QString noradId;
    QString callsign;
    QString latitude;
    QString longitude;
    bool Empty() const;
};

// Why these fields cannot share frames; none when they can, or when they ask for
// no sharing (no SIDS_URL).
std::optional<QString> StationProblem(const StationFields& fields);
// The sharing settings of valid, non-empty fields.
link::SharingSettings SharingOf(const StationFields& fields);

struct TncChoice {
    link::LinkSettings link;
    StationFields station;
};

class TncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TncSettingsDialog(const TncChoice& current, QWidget* parent = nullptr);

    // The choice as the fields stand; none while a field is not valid.
    std::optional<TncChoice> Choice() const;

    QRadioButton* SerialChoice() const { return serialChoice_; }
    QRadioButton* TcpChoice() const { return tcpChoice_; }
    QComboBox* SerialPorts() const { return serialPorts_; }
    QLineEdit* HostPort() const { return hostPort_; }
    QRadioButton* AudioChoice() const { return audioChoice_; }
    QComboBox* AudioDevices() const { return audioDevices_; }
    QComboBox* Modems() const { return modems_; }
    QLineEdit* Servers() const { return urls_; }

private:
    void Check();
    StationFields Station() const;

    QRadioButton* serialChoice_;
    QRadioButton* tcpChoice_;
    QComboBox* serialPorts_;
    QLineEdit* hostPort_;
    QRadioButton* audioChoice_;
    QComboBox* audioDevices_;
    QComboBox* modems_;
    QLineEdit* urls_;
    QLineEdit* noradId_;
    QLineEdit* callsign_;
    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLabel* problem_;
    QDialogButtonBox* buttons_;
};

}  // namespace kestrel::ui
