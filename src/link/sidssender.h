// Sharing received frames with telemetry servers that speak the Simple Downlink
// Share Convention (SatNOGS DB's /api/telemetry/ and others): each frame is put in
// every server's spool before it is sent, and each server's spool is delivered in
// order, one request at a time, retried with a growing wait until a server answers
// 2xx. Sending runs in the event loop and never holds up reception.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framesharer.h"
#include "sids.h"
#include "spool.h"
#include "station.h"

class QNetworkReply;

namespace kestrel::link {

// How long a request may take, whole (a server that trickles its answer is cut
// off too), and the waits before trying again.
struct RetryTimes {
    int timeoutMs = 10000;
    int firstRetryMs = 2000;
    int longestRetryMs = 300000;
};

// One server and its spool.
class SidsSender : public QObject {
    Q_OBJECT
public:
    SidsSender(QString url, SidsStation station, std::unique_ptr<Spool> spool, QString version, RetryTimes times,
               QNetworkAccessManager& network, QObject* parent = nullptr);
    ~SidsSender() override;

    // A frame came into the spool: delivery goes on, unless it waits to try again.
    void Kick();

    // The server's address as it may be shown: without user name and password.
    const QString& Url() const { return shown_; }
    Spool& spool() { return *spool_; }
    size_t Waiting() const { return spool_->Size(); }
    uint64_t Delivered() const { return delivered_; }
    QString LastError() const { return lastError_; }

signals:
    void Changed();

private:
    void SendNext();
    void Post(const QUrl& url);
    void OnFinished();
    // Once a second: takes over sending when the program that sent from this
    // spool has ended, and finds what other programs put into it.
    void Look();
    // Text about the server for a message, never with its password.
    QString Clean(QString text) const;

    QUrl url_;
    QString shown_;
    SidsStation station_;
    std::unique_ptr<Spool> spool_;
    QString version_;
    RetryTimes times_;
    QNetworkAccessManager& network_;
    QNetworkReply* reply_ = nullptr;
    uint64_t sending_ = 0;  // the spool number of the frame under way
    std::string form_;      // and its form
    bool redirected_ = false;  // its request followed a redirect already
    bool timedOut_ = false;
    QTimer deadline_;
    QTimer look_;
    QTimer retry_;
    int retryMs_;
    uint64_t delivered_ = 0;
    QString lastError_;
};

struct SharingSettings {
    std::vector<QString> urls;
    SidsStation station;
    QString spoolRoot;                // a folder of one spool per server
    size_t spoolLimit = Spool::kDefaultLimit;
    QString version;
    RetryTimes times;
    // Print each request instead of sending it; nothing goes into a spool.
    std::function<void(const QString& url, const std::string& form)> dryRun;
};

// The settings of station sharing read from its fields, this program's version
// in its form, and the spool root: by default `spool` in ~/.local/share/kestrel.
QString DefaultSpoolRoot();
SharingSettings SharingSettingsOf(const StationSharing& sharing, const QString& spoolRoot = DefaultSpoolRoot());

// All servers, fed by one FrameSharer.
class SidsSharing : public QObject {
    Q_OBJECT
public:
    // Opens every server's spool (what a run before left in it is sent first);
    // none with the reason when a spool cannot be opened.
    static std::unique_ptr<SidsSharing> Make(SharingSettings settings, QString& why);
    ~SidsSharing() override;

    FrameSharer& Sharer() { return sharer_; }
    const std::vector<std::unique_ptr<SidsSender>>& Senders() const { return senders_; }
    uint64_t Delivered() const;
    size_t Waiting() const;
    QString LastError() const;
    // Frames dropped from full spools, and frames no spool could take.
    uint64_t Dropped() const { return dropped_; }
    uint64_t NotSpooled() const { return notSpooled_; }

signals:
    void Changed();
    // A passing message: frames dropped from a full spool, a spool that failed;
    // said the first time, then counted (Dropped, NotSpooled).
    void Message(const QString& text);

private:
    explicit SidsSharing(SharingSettings settings);
    void Offer(int64_t unixMilliseconds, std::span<const uint8_t> frame);

    SharingSettings settings_;
    QNetworkAccessManager network_;
    std::vector<std::unique_ptr<SidsSender>> senders_;
    FrameSharer sharer_;
    uint64_t dropped_ = 0;
    uint64_t notSpooled_ = 0;
};

// The address as it may be shown: user name and password left out.
QString ShownUrl(const QString& url);

}  // namespace kestrel::link
