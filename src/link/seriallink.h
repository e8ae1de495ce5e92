// The serial link to a hardware TNC: 38400 bit/s, 8 data bits, no parity, one
// stop bit, read only.
#pragma once

#include <QSerialPort>

#include "bytelink.h"

namespace kestrel::link {

class SerialLink final : public ByteLink {
    Q_OBJECT
public:
    explicit SerialLink(QString portName, QObject* parent = nullptr);

    void Open() override;
    void Close() override;
    // Reads the port's status lines and reports a change (the port tells no events
    // of its own for them).
    void Tick() override;

    const QString& PortName() const { return portName_; }

private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);

    QString portName_;
    QSerialPort port_;
    unsigned pins_ = 0;  // the status lines at the last tick
};

}  // namespace kestrel::link
