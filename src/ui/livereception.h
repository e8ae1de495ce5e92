// The window's live side: its live session and the reception corner that views it
// (the switch that turns reception on and off, the light, the sharing), the TNC
// and station chosen in File > TNC Settings with the sharing they make, and the
// decoder's views fed as bytes and frames come in.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "livesession.h"
#include "packetwalker.h"
#include "windowseams.h"

class QWidget;

namespace kestrel::ui {

class ChartPanel;
class PacketLogPanel;
class ReceptionPanel;
class StatusPanel;
class WindowSettings;

class LiveReception : public QObject {
    Q_OBJECT
public:
    // The session reads the link of the settings and records into their folder;
    // the reception corner goes on client.
    LiveReception(Decoder& decoder, WindowSeams& seams, WindowSettings& settings, QWidget* client,
                  QObject* parent = nullptr);
    // The live run ends before the views it reports to: its teardown may close a
    // socket or end a recording, and nothing of that may reach a widget being destroyed.
    ~LiveReception() override;

    // The views fed as bytes come (made after the reception corner).
    void Feed(StatusPanel& status, PacketLogPanel& packetLog, ChartPanel& chart);
    // Sharing as the station fields say: on, off, or off with the reason in problems.
    void ApplySharing(QStringList& problems);
    // "File > TNC Settings…": the link chosen applies at once and is saved in conf.ini.
    void TncSettings();

    live::LiveSession& session() { return *session_; }
    ReceptionPanel& panel() const { return *panel_; }

signals:
    // The frames that follow come from this recording.
    void Recording(const QString& path);
    // Frame ends counted since the run began (Text6).
    void FrameEndsCounted(const QString& count);
    // The decoder's views are to follow what was handed on.
    void ViewsDue();
    // New records: the slots and the chart follow them.
    void RecordsArrived();
    // The station's call sign may have changed (the window's title).
    void StationChanged();

private:
    void OnBytesReceived(bool framesDecoded);
    void OnFramesDecoded();

    WindowSeams& seams_;
    WindowSettings& settings_;
    std::unique_ptr<live::LiveSession> session_;
    ReceptionPanel* panel_ = nullptr;
    StatusPanel* status_ = nullptr;
    PacketLogPanel* packetLog_ = nullptr;
    ChartPanel* chart_ = nullptr;
};

}  // namespace kestrel::ui
