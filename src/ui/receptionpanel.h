// The reception corner of the window: the "data from TNC" switch and the status
// light, the link behind them, and live reception's rhythm with its one-second tick.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "bytelink.h"
#include "reception.h"

class QCheckBox;
class QFrame;
class QWidget;

namespace kestrel::ui {

class ReceptionPanel : public QObject {
    Q_OBJECT
public:
    ReceptionPanel(Decoder& decoder, QWidget* client, std::unique_ptr<link::ByteLink> link, Framing framing,
                   QObject* parent = nullptr);
    ~ReceptionPanel() override;

    // The switch: on opens the link and starts a reception, off closes it.
    void SetReception(bool on);
    // The one-second tick: the quiet line's frame, the link's own watch, the light.
    void Tick();

    QCheckBox* Switch() const { return switch_; }
    QColor LightColor() const;
    link::ByteLink& Link() const { return *link_; }
    const Reception& reception() const { return reception_; }

signals:
    // Bytes arrived; framesDecoded when frames were handed to the decoder.
    void BytesReceived(bool framesDecoded);
    // Frames were handed on without bytes arriving (a quiet line, switching off, a
    // lost line).
    void FramesDecoded();
    // A text for the status line.
    void Status(const QString& text);

private:
    void OnBytes(const QByteArray& bytes);
    void OnLost();
    void SetLight(const QColor& color);

    std::unique_ptr<link::ByteLink> link_;
    Reception reception_;
    QCheckBox* switch_ = nullptr;  // Check2 "data from TNC"
    QFrame* light_ = nullptr;      // Shape1
    QTimer tick_;                  // Timer1
};

}  // namespace kestrel::ui
