// The reception corner of the window: the "data from TNC" switch and the status
// light, the link behind them (a serial port or KISS over TCP), live reception's
// rhythm with its one-second tick, and the recording of every run.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "bytelink.h"
#include "linksettings.h"
#include "reception.h"
#include "recorder.h"
#include "sidssender.h"

class QCheckBox;
class QFrame;
class QLabel;
class QWidget;

namespace kestrel::ui {

using LinkFactory = std::function<std::unique_ptr<link::ByteLink>(const link::LinkSettings&)>;

class ReceptionPanel : public QObject {
    Q_OBJECT
public:
    // recordFolder: where each run is recorded; empty records nothing.
    ReceptionPanel(Decoder& decoder, QWidget* client, LinkFactory makeLink, const link::LinkSettings& settings,
                   QString recordFolder, Clock clock, QObject* parent = nullptr);
    ~ReceptionPanel() override;

    // The switch: on opens the link and starts a reception (and its recording),
    // off closes it.
    void SetReception(bool on);
    // The one-second tick: the quiet line's frame, the link's own watch, the light.
    void Tick();
    // Another link, at once: a reception under way goes on over the new one.
    void SetLinkSettings(const link::LinkSettings& settings);
    // Every frame received from now on is shared there; none shares nothing.
    void SetSharing(std::unique_ptr<link::SidsSharing> sharing);
    link::SidsSharing* Sharing() const { return sharing_.get(); }
    QLabel* SharingIndicator() const { return sharingIndicator_; }

    QCheckBox* Switch() const { return switch_; }
    QColor LightColor() const;
    link::ByteLink& Link() const { return *link_; }
    const Reception& reception() const { return reception_; }
    // The recording of the run under way; empty when none.
    QString RecordingPath() const { return recordingPath_; }

signals:
    // Bytes arrived; framesDecoded when frames were handed to the decoder.
    void BytesReceived(bool framesDecoded);
    // Frames were handed on without bytes arriving (a quiet line, switching off, a
    // lost line).
    void FramesDecoded();
    // A text for the status line.
    void Status(const QString& text);

private:
    void ConnectLink();
    void OnBytes(const QByteArray& bytes);
    void OnLost();
    void StartRecording();
    void EndRecording();
    void ShowLight();
    void ShowSharing();

    LinkFactory makeLink_;
    link::LinkSettings settings_;
    std::unique_ptr<link::ByteLink> link_;
    QString recordFolder_;
    Clock clock_;
    Reception reception_;
    QString recordingPath_;
    std::unique_ptr<RecordingTap> recording_;  // reception's byte tap while recording
    std::unique_ptr<link::SidsSharing> sharing_;
    QCheckBox* switch_ = nullptr;  // Check2 "data from TNC"
    QFrame* light_ = nullptr;      // Shape1
    QLabel* sharingIndicator_ = nullptr;  // frames shared and waiting
    QTimer tick_;                  // Timer1
};

}  // namespace kestrel::ui
