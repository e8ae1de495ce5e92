// Sharing with SiDS servers.
#include "sidssender.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace kestrel::link {

namespace {

// Look runs once a second from the moment a sender is built, so frames that reach the spool
// without a Kick are still noticed.
constexpr int kLookMs = 1000;

// Where a redirect may be followed: the request is posted again, body and all, to
// the same scheme or from http up to https; never down to http.
bool MayFollow(const QUrl& from, const QUrl& to) {
    // The target has already been resolved against the reply's address. For example, http to https
    // is allowed, and https to another https host is allowed, but https to http is refused.
    if (!to.isValid() || to.host().isEmpty()) return false;
    return to.scheme() == from.scheme() || (from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https"));
}

}  // namespace

// The spool root sits under the user's generic data location, in a kestrel folder, and comes out
// of SpoolRootIn.
QString DefaultSpoolRoot() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kestrel");
    return QString::fromStdString(SpoolRootIn(data.toStdString()));
}

SharingSettings SharingSettingsOf(const StationSharing& sharing, const QString& spoolRoot) {
    SharingSettings settings;
    for (const std::string& url : sharing.urls) settings.urls.push_back(QString::fromStdString(url));
    settings.station = sharing.station;
    settings.spoolRoot = spoolRoot;
    settings.version = QStringLiteral(KESTREL_VERSION);
    return settings;
}

QString ShownUrl(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.userInfo().isEmpty()) return url;
    return parsed.toString(QUrl::RemoveUserInfo);
}

// The retry wait starts at firstRetryMs and only grows on failures. deadline_ is a second bound
// beside Qt's transfer timeout, covering the whole request.
SidsSender::SidsSender(QString url, SidsStation station, std::unique_ptr<Spool> spool, QString version,
                       RetryTimes times, QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), url_(url), shown_(ShownUrl(url)), station_(std::move(station)), spool_(std::move(spool)),
      version_(std::move(version)), times_(times), network_(network), retryMs_(times.firstRetryMs) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &SidsSender::SendNext);
    deadline_.setSingleShot(true);
    // The abort makes the reply emit finished, so OnFinished still runs; timedOut_ lets it say
    // "did not answer" instead of Qt's abort text.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (reply_ == nullptr) return;
        timedOut_ = true;
        reply_->abort();
    });
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, &SidsSender::Look);
    look_.start();
}

// The reply is disconnected first, so the finished signal that abort brings cannot reach
// OnFinished on a sender being destroyed.
SidsSender::~SidsSender() {
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

// Both the given and the fully encoded spelling are replaced, and then any leftover password,
// since Qt's texts may use either form.
QString SidsSender::Clean(QString text) const {
    // Qt's error texts may name the address as it was given.
    if (!url_.userInfo().isEmpty()) {
        text.replace(url_.toString(), shown_);
        text.replace(url_.toString(QUrl::FullyEncoded), shown_);
        if (!url_.password().isEmpty()) text.replace(url_.password(), QStringLiteral("****"));
    }
    return text;
}

// A waiting retry is not cut short, so a server that failed keeps its backoff even while new
// frames keep arriving.
void SidsSender::Kick() {
    if (reply_ == nullptr && !retry_.isActive()) SendNext();
    emit Changed();
}

// Nothing is done while a request is in flight or a retry is pending; OnFinished or the retry
// timer carries on from there.
void SidsSender::Look() {
    if (reply_ != nullptr || retry_.isActive()) return;
    if (!spool_->Sending()) {
        if (spool_->TakeSending()) {
            emit Changed();
            SendNext();
        } else if (spool_->Refresh()) {
            emit Changed();  // the sender delivered some of ours
        }
        return;
    }
    if (spool_->Refresh()) {
        emit Changed();
        SendNext();
    }
}

// One frame is sent at a time, always the spool's oldest. Its form is kept in form_ so that a
// redirect posts the very same body. redirected_ is reset here, allowing one redirect per frame.
void SidsSender::SendNext() {
    if (reply_ != nullptr || !spool_->TakeSending()) return;
    const auto frame = spool_->Oldest();
    if (!frame) return;
    sending_ = frame->number;
    form_ = SidsForm(station_, frame->bytes, frame->unixMilliseconds, version_.toStdString());
    redirected_ = false;
    Post(url_);
}

void SidsSender::Post(const QUrl& url) {
    QNetworkRequest request{url};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kestrel-decoder/") + version_);
    // A redirect is looked at here: Qt would repeat a POST as a GET without the
    // frame, and the answer to that GET is no delivery.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Each new request clears timedOut_, so an earlier timeout cannot colour this answer.
    request.setTransferTimeout(times_.timeoutMs);
    timedOut_ = false;
    reply_ = network_.post(request, QByteArray::fromStdString(form_));
    // The answer's body is never kept: it is read and let go as it comes.
    connect(reply_, &QNetworkReply::readyRead, this, [reply = reply_] {
        char chunk[16384];
        while (reply->read(chunk, sizeof chunk) > 0) {
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &SidsSender::OnFinished);
    deadline_.start(times_.timeoutMs);
}

// reply_ is cleared before anything else, so SendNext and Kick may start the next request from
// here. deleteLater keeps the reply readable until this function returns.
void SidsSender::OnFinished() {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    deadline_.stop();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const bool whole = reply->error() == QNetworkReply::NoError;
    // Only a 2xx answer that arrived without error counts as delivered. The backoff is reset and
    // the next frame goes out at once.
    if (whole && status >= 200 && status < 300) {
        // Taken: out of the spool, never sent again.
        spool_->Remove(sending_);
        ++delivered_;
        retryMs_ = times_.firstRetryMs;
        emit Changed();
        SendNext();
        return;
    }
    // Location is read only on 3xx answers and resolved against the reply's address, so a relative
    // Location works.
    const QUrl location = status >= 300 && status < 400
                              ? reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location").trimmed()))
                              : QUrl();
    // 301, 302 and 303 are never followed, since they may change the method, and a second redirect
    // for the same frame is not followed either. All of these fall through to the "server moved"
    // error below.
    if (whole && (status == 307 || status == 308) && !redirected_ && MayFollow(reply->url(), location)) {
        // The server keeps method and body: the frame goes there, once.
        redirected_ = true;
        QUrl target = location;
        // The user info is put back only for the configured host, so credentials never go to
        // another host.
        if (target.host() == url_.host() && target.userInfo().isEmpty()) target.setUserInfo(url_.userInfo());
        Post(target);
        return;
    }
    // Anything else is tried again later: the frame stays first in the spool.
    if (timedOut_) {
        lastError_ = QStringLiteral("%1 did not answer within %2 s").arg(shown_).arg(times_.timeoutMs / 1000.0);
    } else if (status >= 300 && status < 400) {
        lastError_ = QStringLiteral("%1 answered %2 %3: the server moved%4; the frames stay in the spool until "
                                    "the address is changed")
                         .arg(shown_)
                         .arg(status)
                         .arg(reason, location.isValid() && location != reply->url()
                                          ? QStringLiteral(" to ") + location.toString(QUrl::RemoveUserInfo)
                                          : QString());
    } else if (status >= 200 && status < 300) {
        lastError_ = QStringLiteral("%1 answered %2 %3, but the answer was cut off: %4")
                         .arg(shown_)
                         .arg(status)
                         .arg(reason, Clean(reply->errorString()));
    } else if (status != 0) {
        lastError_ = QStringLiteral("%1 answered %2 %3").arg(shown_).arg(status).arg(reason);
    } else {
        lastError_ = QStringLiteral("%1: %2").arg(shown_, Clean(reply->errorString()));
    }
    lastError_ += QStringLiteral("; trying again in %1 s").arg(retryMs_ / 1000.0);
    retry_.start(retryMs_);
    // The wait doubles up to the limit. With 1000 and 60000, the waits are 1, 2, 4, 8, 16, 32, 60,
    // 60 s, and so on.
    retryMs_ = std::min(retryMs_ * 2, times_.longestRetryMs);
    emit Changed();
}

// Every frame the sharer passes on reaches Offer.
SidsSharing::SidsSharing(SharingSettings settings)
    : settings_(std::move(settings)),
      sharer_([this](int64_t ms, std::span<const uint8_t> frame) { Offer(ms, frame); }) {}

SidsSharing::~SidsSharing() = default;

// In a dry run no folder, spool or sender is made. Otherwise the first server whose spool cannot
// open fails the whole call, and the senders already made go with it.
std::unique_ptr<SidsSharing> SidsSharing::Make(SharingSettings settings, QString& why) {
    std::unique_ptr<SidsSharing> sharing(new SidsSharing(std::move(settings)));
    if (sharing->settings_.dryRun) return sharing;
    for (const QString& url : sharing->settings_.urls) {
        std::string failure;
        // The folder is named by the address without its password, which is
        // never written down.
        const std::string root = sharing->settings_.spoolRoot.toStdString();
        const std::string shown = ShownUrl(url).toStdString();
        // This runs only when the address has user info, before the folder is looked up by the
        // shown address.
        if (shown != url.toStdString()) AdoptSpoolFolder(root, url.toStdString(), shown);
        const auto folder = ServerSpoolFolder(root, shown, failure);
        auto spool = folder ? Spool::Open(*folder, sharing->settings_.spoolLimit, failure) : nullptr;
        if (!spool) {
            why = QString::fromStdString(failure);
            return nullptr;
        }
        auto sender = std::make_unique<SidsSender>(url, sharing->settings_.station, std::move(spool),
                                                   sharing->settings_.version, sharing->settings_.times,
                                                   sharing->network_, sharing.get());
        // The sharing's Changed fires for a change in any server's sender.
        connect(sender.get(), &SidsSender::Changed, sharing.get(), &SidsSharing::Changed);
        sharing->senders_.push_back(std::move(sender));
    }
    // What a run before left in the spools goes first.
    for (const auto& sender : sharing->senders_) sender->Kick();
    return sharing;
}

// A dry run builds the form once and hands it to the callback per server with the shown address;
// nothing is spooled.
void SidsSharing::Offer(int64_t unixMilliseconds, std::span<const uint8_t> frame) {
    if (settings_.dryRun) {
        const std::string form =
            SidsForm(settings_.station, frame, unixMilliseconds, settings_.version.toStdString());
        for (const QString& url : settings_.urls) settings_.dryRun(ShownUrl(url), form);
        return;
    }
    // Each server has its own spool, so a frame that one spool refuses still goes to the others.
    for (const auto& sender : senders_) {
        size_t dropped = 0;
        std::string why;
        if (!sender->spool().Append(unixMilliseconds, frame, dropped, why)) {
            // Said once; the count comes at the end.
            if (notSpooled_++ == 0)
                emit Message(QStringLiteral("Frames not shared with %1: %2").arg(sender->Url(), QString::fromStdString(why)));
            continue;
        }
        if (dropped > 0) {
            // dropped_ is one count for all spools, so the "full" message appears once, for
            // whichever spool drops first.
            if (dropped_ == 0)
                emit Message(QStringLiteral("The spool for %1 is full: its oldest frames are dropped (limit %2)")
                                 .arg(sender->Url())
                                 .arg(settings_.spoolLimit));
            dropped_ += dropped;
        }
        sender->Kick();
    }
}

uint64_t SidsSharing::Delivered() const {
    uint64_t delivered = 0;
    for (const auto& sender : senders_) delivered += sender->Delivered();
    return delivered;
}

size_t SidsSharing::Waiting() const {
    size_t waiting = 0;
    for (const auto& sender : senders_) waiting += sender->Waiting();
    return waiting;
}

// Senders are asked in the order of the addresses; the first one with an error wins, and the
// others stay unseen until it clears.
QString SidsSharing::LastError() const {
    for (const auto& sender : senders_)
        if (!sender->LastError().isEmpty()) return sender->LastError();
    return {};
}

}  // namespace kestrel::link
