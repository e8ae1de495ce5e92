// Sharing with SiDS servers.
#include "sidssender.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace kestrel::link {

SidsSender::SidsSender(QString url, SidsStation station, std::unique_ptr<Spool> spool, QString version,
                       RetryTimes times, QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), url_(std::move(url)), station_(std::move(station)), spool_(std::move(spool)),
      version_(std::move(version)), times_(times), network_(network), retryMs_(times.firstRetryMs) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &SidsSender::SendNext);
}

SidsSender::~SidsSender() {
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void SidsSender::Kick() {
    if (reply_ == nullptr && !retry_.isActive()) SendNext();
    emit Changed();
}

void SidsSender::SendNext() {
    if (reply_ != nullptr) return;
    const auto frame = spool_->Oldest();
    if (!frame) return;
    sending_ = frame->number;
    QNetworkRequest request{QUrl(url_)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kestrel-decoder/") + version_);
    request.setTransferTimeout(times_.timeoutMs);
    const std::string form = SidsForm(station_, frame->bytes, frame->unixMilliseconds, version_.toStdString());
    reply_ = network_.post(request, QByteArray::fromStdString(form));
    connect(reply_, &QNetworkReply::finished, this, &SidsSender::OnFinished);
}

void SidsSender::OnFinished() {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        // Taken: out of the spool, never sent again.
        spool_->Remove(sending_);
        ++delivered_;
        retryMs_ = times_.firstRetryMs;
        emit Changed();
        SendNext();
        return;
    }
    // Anything else is tried again later: the frame stays first in the spool.
    if (status != 0) {
        lastError_ = QStringLiteral("%1 answered %2 %3")
                         .arg(url_)
                         .arg(status)
                         .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        lastError_ = QStringLiteral("%1 did not answer within %2 s").arg(url_).arg(times_.timeoutMs / 1000.0);
    } else {
        lastError_ = QStringLiteral("%1: %2").arg(url_, reply->errorString());
    }
    lastError_ += QStringLiteral("; trying again in %1 s").arg(retryMs_ / 1000.0);
    retry_.start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, times_.longestRetryMs);
    emit Changed();
}

SidsSharing::SidsSharing(SharingSettings settings)
    : settings_(std::move(settings)),
      sharer_([this](int64_t ms, std::span<const uint8_t> frame) { Offer(ms, frame); }) {}

SidsSharing::~SidsSharing() = default;

std::unique_ptr<SidsSharing> SidsSharing::Make(SharingSettings settings, QString& why) {
    std::unique_ptr<SidsSharing> sharing(new SidsSharing(std::move(settings)));
    if (sharing->settings_.dryRun) return sharing;
    for (const QString& url : sharing->settings_.urls) {
        std::string failure;
        const std::string folder = ServerSpoolFolder(sharing->settings_.spoolRoot.toStdString(), url.toStdString());
        auto spool = Spool::Open(folder, sharing->settings_.spoolLimit, failure);
        if (!spool) {
            why = QString::fromStdString(failure);
            return nullptr;
        }
        auto sender = std::make_unique<SidsSender>(url, sharing->settings_.station, std::move(spool),
                                                   sharing->settings_.version, sharing->settings_.times,
                                                   sharing->network_, sharing.get());
        connect(sender.get(), &SidsSender::Changed, sharing.get(), &SidsSharing::Changed);
        sharing->senders_.push_back(std::move(sender));
    }
    // What a run before left in the spools goes first.
    for (const auto& sender : sharing->senders_) sender->Kick();
    return sharing;
}

void SidsSharing::Offer(int64_t unixMilliseconds, std::span<const uint8_t> frame) {
    if (settings_.dryRun) {
        const std::string form =
            SidsForm(settings_.station, frame, unixMilliseconds, settings_.version.toStdString());
        for (const QString& url : settings_.urls) settings_.dryRun(url, form);
        return;
    }
    for (const auto& sender : senders_) {
        size_t dropped = 0;
        std::string why;
        if (!sender->spool().Append(unixMilliseconds, frame, dropped, why)) {
            emit Message(QStringLiteral("Frame not shared with %1: %2").arg(sender->Url(), QString::fromStdString(why)));
            continue;
        }
        if (dropped > 0)
            emit Message(QStringLiteral("The spool for %1 is full: %2 oldest frames dropped (limit %3)")
                             .arg(sender->Url())
                             .arg(dropped)
                             .arg(settings_.spoolLimit));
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

QString SidsSharing::LastError() const {
    for (const auto& sender : senders_)
        if (!sender->LastError().isEmpty()) return sender->LastError();
    return {};
}

}  // namespace kestrel::link
