// The TNC settings dialog.
#include "tncsettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

namespace kestrel::ui {

TncSettingsDialog::TncSettingsDialog(const link::LinkSettings& current, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("TNC Settings"));
    auto* layout = new QVBoxLayout(this);

    serialChoice_ = new QRadioButton(QStringLiteral("&Serial port (a hardware TNC, 38400 bit/s, 8N1)"), this);
    layout->addWidget(serialChoice_);
    serialPorts_ = new QComboBox(this);
    serialPorts_->setEditable(true);  // any device path, a pseudo-terminal among them
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const QString description = port.description().isEmpty() ? port.manufacturer() : port.description();
        serialPorts_->addItem(description.isEmpty() ? port.systemLocation()
                                                    : QStringLiteral("%1  (%2)").arg(port.systemLocation(), description),
                              port.systemLocation());
    }
    serialPorts_->setEditText(current.serialPort);
    auto* serialForm = new QFormLayout;
    serialForm->addRow(QStringLiteral("&Port:"), serialPorts_);
    layout->addLayout(serialForm);

    tcpChoice_ = new QRadioButton(QStringLiteral("&KISS over TCP (a software TNC: Dire Wolf, gr-satellites)"), this);
    layout->addWidget(tcpChoice_);
    hostPort_ = new QLineEdit(this);
    hostPort_->setPlaceholderText(QStringLiteral("127.0.0.1:8001"));
    if (!current.tcp.host.isEmpty()) hostPort_->setText(current.tcp.Text());
    auto* tcpForm = new QFormLayout;
    tcpForm->addRow(QStringLiteral("&Host:port:"), hostPort_);
    layout->addLayout(tcpForm);

    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: rgb(176, 0, 0)"));
    layout->addWidget(problem_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    (current.kind == link::LinkSettings::Kind::KissTcp ? tcpChoice_ : serialChoice_)->setChecked(true);
    // Choosing the serial port by its list picks its device path.
    connect(serialPorts_, &QComboBox::activated, this, [this](int index) {
        serialPorts_->setEditText(serialPorts_->itemData(index).toString());
    });
    for (QRadioButton* choice : {serialChoice_, tcpChoice_}) connect(choice, &QRadioButton::toggled, this, &TncSettingsDialog::Check);
    connect(hostPort_, &QLineEdit::textChanged, this, &TncSettingsDialog::Check);
    connect(serialPorts_, &QComboBox::editTextChanged, this, &TncSettingsDialog::Check);
    Check();
}

std::optional<link::LinkSettings> TncSettingsDialog::Choice() const {
    link::LinkSettings settings;
    settings.serialPort = serialPorts_->currentText().trimmed();
    const auto tcp = link::ParseHostPort(hostPort_->text());
    if (tcp) settings.tcp = *tcp;
    if (tcpChoice_->isChecked()) {
        if (!tcp) return std::nullopt;
        settings.kind = link::LinkSettings::Kind::KissTcp;
    } else if (settings.serialPort.isEmpty()) {
        return std::nullopt;
    }
    return settings;
}

void TncSettingsDialog::Check() {
    serialPorts_->setEnabled(serialChoice_->isChecked());
    hostPort_->setEnabled(tcpChoice_->isChecked());
    QString problem;
    if (tcpChoice_->isChecked() && !link::ParseHostPort(hostPort_->text()))
        problem = QStringLiteral("Give the TNC's address as host:port, e.g. 127.0.0.1:8001 or [::1]:8001.");
    else if (serialChoice_->isChecked() && serialPorts_->currentText().trimmed().isEmpty())
        problem = QStringLiteral("Choose a serial port or type its device path.");
    problem_->setText(problem);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

}  // namespace kestrel::ui
