// "File > TNC Settings…": the link live reception uses, a serial port the system
// sees (or any device path) or a software TNC's KISS over TCP.
#pragma once

#include <QDialog>

#include "linksettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QDialogButtonBox;

namespace kestrel::ui {

class TncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TncSettingsDialog(const link::LinkSettings& current, QWidget* parent = nullptr);

    // The choice as the fields stand; none while the host:port field is no address.
    std::optional<link::LinkSettings> Choice() const;

    QRadioButton* SerialChoice() const { return serialChoice_; }
    QRadioButton* TcpChoice() const { return tcpChoice_; }
    QComboBox* SerialPorts() const { return serialPorts_; }
    QLineEdit* HostPort() const { return hostPort_; }

private:
    void Check();

    QRadioButton* serialChoice_;
    QRadioButton* tcpChoice_;
    QComboBox* serialPorts_;
    QLineEdit* hostPort_;
    QLabel* problem_;
    QDialogButtonBox* buttons_;
};

}  // namespace kestrel::ui
