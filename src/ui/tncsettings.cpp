// The TNC settings dialog.
#include "tncsettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include "alsacapture.h"

namespace kestrel::ui {

// True only when all five fields are blank after trimming.
bool StationFields::Empty() const {
    return urls.trimmed().isEmpty() && noradId.trimmed().isEmpty() && callsign.trimmed().isEmpty() &&
           latitude.trimmed().isEmpty() && longitude.trimmed().isEmpty();
}

namespace {

// The fields as texts, read as the command line's are.
StationTexts TextsOf(const StationFields& fields) {
    // The server field is split into its addresses; the other fields are passed as they stand.
    return {SplitServerUrls(fields.urls.toStdString()), fields.noradId.toStdString(), fields.callsign.toStdString(),
            fields.latitude.toStdString(), fields.longitude.toStdString()};
}

}  // namespace

// Fields that do not ask for sharing have no problem, whatever they hold. Otherwise the problem is
// the parse's message.
std::optional<QString> StationProblem(const StationFields& fields) {
    if (!SharingAsked(TextsOf(fields))) return std::nullopt;
    StationSharing sharing;
    if (const auto problem = ParseStationSharing(TextsOf(fields), sharing)) return QString::fromStdString(*problem);
    return std::nullopt;
}

// The parse's result is not looked at here, so the settings come from whatever the parse left in
// sharing. Choice refuses fields that have a problem.
link::SharingSettings SharingOf(const StationFields& fields) {
    StationSharing sharing;
    ParseStationSharing(TextsOf(fields), sharing);
    return link::SharingSettingsOf(sharing, QString());
}

// Each link choice is built with its own fields, followed by the sharing group, the problem label
// and the buttons. The radio button of the saved kind is checked, and Check then sets which fields
// are enabled and whether OK is.
TncSettingsDialog::TncSettingsDialog(const TncChoice& choice, QWidget* parent) : QDialog(parent) {
    const link::LinkSettings& current = choice.link;
    setWindowTitle(QStringLiteral("TNC Settings"));
    auto* layout = new QVBoxLayout(this);

    // The three radio buttons share this dialog as parent, so checking one unchecks the others.
    serialChoice_ = new QRadioButton(QStringLiteral("&Serial port (a hardware TNC, 38400 bit/s, 8N1)"), this);
    layout->addWidget(serialChoice_);
    serialPorts_ = new QComboBox(this);
    serialPorts_->setEditable(true);  // any device path, a pseudo-terminal among them
    // Each item's data is the port's device path. Its text adds the description, or the
    // manufacturer when there is none, or shows the path alone.
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const QString description = port.description().isEmpty() ? port.manufacturer() : port.description();
        serialPorts_->addItem(description.isEmpty() ? port.systemLocation()
                                                    : QStringLiteral("%1  (%2)").arg(port.systemLocation(), description),
                              port.systemLocation());
    }
    // The saved port is set as edit text after the list is filled, so it shows even when it is not
    // among the ports found.
    serialPorts_->setEditText(current.serialPort);
    auto* serialForm = new QFormLayout;
    serialForm->addRow(QStringLiteral("&Port:"), serialPorts_);
    layout->addLayout(serialForm);

    tcpChoice_ = new QRadioButton(QStringLiteral("&KISS over TCP (a software TNC: Dire Wolf, gr-satellites)"), this);
    layout->addWidget(tcpChoice_);
    hostPort_ = new QLineEdit(this);
    hostPort_->setPlaceholderText(QStringLiteral("127.0.0.1:8001"));
    // Without a saved host the box stays empty and its placeholder shows.
    if (!current.tcp.host.isEmpty()) hostPort_->setText(current.tcp.Text());
    auto* tcpForm = new QFormLayout;
    tcpForm->addRow(QStringLiteral("&Host:port:"), hostPort_);
    layout->addLayout(tcpForm);

    audioChoice_ = new QRadioButton(QStringLiteral("Sound c&ard (the radio's audio, demodulated here)"), this);
    layout->addWidget(audioChoice_);
    audioDevices_ = new QComboBox(this);
    audioDevices_->setEditable(true);  // any ALSA name, one the list leaves out among them
    for (const modem::CaptureDevice& device : modem::ListCaptureDevices()) {
        const QString name = QString::fromStdString(device.name);
        audioDevices_->addItem(QStringLiteral("%1  (%2)").arg(name, QString::fromStdString(device.description)), name);
    }
    audioDevices_->setEditText(current.audioDevice);
    modems_ = new QComboBox(this);
    modems_->addItem(QStringLiteral("AFSK 1200 (Bell 202, 1200 bit/s)"), static_cast<int>(modem::Modem::Afsk1200));
    modems_->addItem(QStringLiteral("G3RUH 9600 (9600 bit/s)"), static_cast<int>(modem::Modem::G3ruh9600));
    // When the saved modem matches neither item, findData returns -1 and the box has no current
    // item.
    modems_->setCurrentIndex(modems_->findData(static_cast<int>(current.modem)));
    auto* audioForm = new QFormLayout;
    audioForm->addRow(QStringLiteral("&Device:"), audioDevices_);
    audioForm->addRow(QStringLiteral("&Modem:"), modems_);
    layout->addLayout(audioForm);

    auto* sharing = new QGroupBox(QStringLiteral("Share received frames with telemetry servers (SiDS)"), this);
    auto* sharingForm = new QFormLayout(sharing);
    urls_ = new QLineEdit(choice.station.urls, sharing);
    urls_->setPlaceholderText(QStringLiteral("https://db.satnogs.org/api/telemetry/"));
    urls_->setToolTip(QStringLiteral("One or more server addresses, separated by blanks; empty shares nothing"));
    noradId_ = new QLineEdit(choice.station.noradId, sharing);
    callsign_ = new QLineEdit(choice.station.callsign, sharing);
    latitude_ = new QLineEdit(choice.station.latitude, sharing);
    latitude_->setPlaceholderText(QStringLiteral("52.5200 (degrees, north positive)"));
    longitude_ = new QLineEdit(choice.station.longitude, sharing);
    longitude_->setPlaceholderText(QStringLiteral("13.4050 (degrees, east positive)"));
    sharingForm->addRow(QStringLiteral("Ser&vers:"), urls_);
    sharingForm->addRow(QStringLiteral("&NORAD ID:"), noradId_);
    sharingForm->addRow(QStringLiteral("&Call sign:"), callsign_);
    sharingForm->addRow(QStringLiteral("&Latitude:"), latitude_);
    sharingForm->addRow(QStringLiteral("L&ongitude:"), longitude_);
    layout->addWidget(sharing);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: rgb(176, 0, 0)"));
    layout->addWidget(problem_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    (current.kind == link::LinkSettings::Kind::KissTcp ? tcpChoice_
     : current.kind == link::LinkSettings::Kind::Audio ? audioChoice_
                                                       : serialChoice_)
        ->setChecked(true);
    // Choosing a port or a sound card by its list picks its device path or name.
    for (QComboBox* list : {serialPorts_, audioDevices_})
        connect(list, &QComboBox::activated, this, [list](int index) { list->setEditText(list->itemData(index).toString()); });
    // Switching choices toggles two buttons, so Check runs for each of them.
    for (QRadioButton* button : {serialChoice_, tcpChoice_, audioChoice_})
        connect(button, &QRadioButton::toggled, this, &TncSettingsDialog::Check);
    connect(hostPort_, &QLineEdit::textChanged, this, &TncSettingsDialog::Check);
    connect(serialPorts_, &QComboBox::editTextChanged, this, &TncSettingsDialog::Check);
    connect(audioDevices_, &QComboBox::editTextChanged, this, &TncSettingsDialog::Check);
    for (QLineEdit* field : {urls_, noradId_, callsign_, latitude_, longitude_})
        connect(field, &QLineEdit::textChanged, this, &TncSettingsDialog::Check);
    // Running Check once brings the enabled fields and the OK button in line with the saved choice
    // before any edit.
    Check();
}

// Every field is trimmed, so StationProblem and Choice see the same texts as Check.
StationFields TncSettingsDialog::Station() const {
    return {urls_->text().trimmed(), noradId_->text().trimmed(), callsign_->text().trimmed(),
            latitude_->text().trimmed(), longitude_->text().trimmed()};
}

// Yields none on a sharing problem or when the chosen link's field is unusable. All three links'
// fields are stored whatever the choice, so the others' values are kept.
std::optional<TncChoice> TncSettingsDialog::Choice() const {
    if (StationProblem(Station())) return std::nullopt;
    link::LinkSettings settings;
    settings.serialPort = serialPorts_->currentText().trimmed();
    // The address is parsed even when TCP is not chosen. An address that does not parse leaves
    // settings.tcp as it was constructed.
    const auto tcp = link::ParseHostPort(hostPort_->text());
    if (tcp) settings.tcp = *tcp;
    settings.audioDevice = audioDevices_->currentText().trimmed();
    settings.modem = static_cast<modem::Modem>(modems_->currentData().toInt());
    if (tcpChoice_->isChecked()) {
        if (!tcp) return std::nullopt;
        settings.kind = link::LinkSettings::Kind::KissTcp;
    } else if (audioChoice_->isChecked()) {
        if (settings.audioDevice.isEmpty()) return std::nullopt;
        settings.kind = link::LinkSettings::Kind::Audio;
    } else if (settings.serialPort.isEmpty()) {
        return std::nullopt;
    }
    return TncChoice{settings, Station()};
}

// Only the chosen link's fields are enabled; the modem follows the sound card choice.
void TncSettingsDialog::Check() {
    serialPorts_->setEnabled(serialChoice_->isChecked());
    hostPort_->setEnabled(tcpChoice_->isChecked());
    audioDevices_->setEnabled(audioChoice_->isChecked());
    modems_->setEnabled(audioChoice_->isChecked());
    QString problem;
    // The tests run in order and only the first problem is shown. Example: TCP chosen with an
    // unparsable address and sharing fields with a problem shows only the address message.
    if (tcpChoice_->isChecked() && !link::ParseHostPort(hostPort_->text()))
        problem = QStringLiteral("Give the TNC's address as host:port, e.g. 127.0.0.1:8001 or [::1]:8001.");
    else if (serialChoice_->isChecked() && serialPorts_->currentText().trimmed().isEmpty())
        problem = QStringLiteral("Choose a serial port or type its device path.");
    else if (audioChoice_->isChecked() && audioDevices_->currentText().trimmed().isEmpty())
        problem = QStringLiteral("Choose a sound card or type its ALSA name.");
    else if (const auto station = StationProblem(Station()))
        problem = QStringLiteral("Sharing: %1.").arg(*station);
    problem_->setText(problem);
    // These are the same cases in which Choice yields none, so an enabled OK means Choice returns
    // a value.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

}  // namespace kestrel::ui
