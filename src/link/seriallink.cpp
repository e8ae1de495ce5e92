// The serial link.
#include "seriallink.h"

namespace kestrel::link {

SerialLink::SerialLink(QString portName, QObject* parent) : ByteLink(parent), portName_(std::move(portName)) {
    connect(&port_, &QSerialPort::readyRead, this, &SerialLink::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::OnError);
}

void SerialLink::Open() {
    if (port_.isOpen()) port_.close();
    port_.setPortName(portName_);
    port_.setBaudRate(QSerialPort::Baud38400);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    if (!port_.open(QIODevice::ReadOnly)) {
        const QString why = port_.errorString();
        SetState(State::Failed, QStringLiteral("Cannot open %1: %2").arg(portName_, why), why);
        port_.clearError();
        return;
    }
    pins_ = static_cast<unsigned>(port_.pinoutSignals().toInt());
    port_.clearError();
    SetState(State::Open, QString());
}

void SerialLink::Close() {
    if (port_.isOpen()) port_.close();
    SetState(State::Off, QString());
}

void SerialLink::OnReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (!bytes.isEmpty()) emit BytesArrived(bytes);
}

void SerialLink::OnError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    // A vanished device reports read errors in a storm: close at the first one.
    // Switching on again tries again. The line has hung up: no failure of ours to
    // give a reason for, but the status says what the port reported.
    if (port_.isOpen() && (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)) {
        const QString why = port_.errorString();
        port_.close();
        SetState(State::Failed, QStringLiteral("Serial port %1 closed: %2").arg(portName_, why));
        emit Lost();
    }
}

void SerialLink::Tick() {
    if (!port_.isOpen()) return;
    const QSerialPort::PinoutSignals now = port_.pinoutSignals();
    if (port_.error() == QSerialPort::UnsupportedOperationError) {  // a pseudo-terminal has no lines
        port_.clearError();
        return;
    }
    const unsigned bits = static_cast<unsigned>(now.toInt());
    const unsigned changed = bits ^ pins_;
    pins_ = bits;
    if (changed & QSerialPort::ClearToSendSignal) emit Notice(QStringLiteral("Change in the CTS line."));
    if (changed & QSerialPort::DataSetReadySignal) emit Notice(QStringLiteral("Change in the DSR line."));
    if (changed & QSerialPort::DataCarrierDetectSignal) emit Notice(QStringLiteral("Change in the CD line."));
    if (changed & bits & QSerialPort::RingIndicatorSignal) emit Notice(QStringLiteral("Ring Indicator"));
}

}  // namespace kestrel::link
