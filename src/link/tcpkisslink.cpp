// The KISS-over-TCP link.
#include "tcpkisslink.h"

#include <algorithm>

namespace kestrel::link {

namespace {
// The retry waits double from one second and stop growing at ten: a TNC that stays away is tried
// again after 1, 2, 4 and 8 seconds, then every 10 seconds (8 × 2 = 16 is capped to 10).
constexpr int kFirstRetrySeconds = 1;
constexpr int kLongestRetrySeconds = 10;
}  // namespace

QString HostPort::Text() const {
    // A host holding a colon can only be an IPv6 address, so it is bracketed: host "::1" with port
    // 8001 gives "[::1]:8001".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}

std::optional<HostPort> ParseHostPort(const QString& text) {
    const QString trimmed = text.trimmed();
    QString host;
    QString port;
    // For "[::1]:8001" the "]:" sits at index 4, so the host is mid(1, 3) = "::1" and the port is
    // mid(6) = "8001".
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QStringLiteral("]:"));
        if (close < 0) return std::nullopt;
        host = trimmed.mid(1, close - 1);
        port = trimmed.mid(close + 2);
    } else {
        // The last colon splits host from port, so an unbracketed IPv6 address leaves a colon in
        // its host and is refused.
        const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) return std::nullopt;
        host = trimmed.left(colon);
        port = trimmed.mid(colon + 1);
        if (host.contains(QLatin1Char(':'))) return std::nullopt;  // an IPv6 address wants brackets
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // An empty or non-numeric port fails toUInt; 0 and anything above 65535 are refused as well.
    if (host.isEmpty() || !ok || number == 0 || number > 65535) return std::nullopt;
    return HostPort{host, static_cast<quint16>(number)};
}

TcpKissLink::TcpKissLink(HostPort where, QObject* parent) : ByteLink(parent), where_(std::move(where)) {
    // Single-shot: each failure arms exactly one reconnection attempt.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &TcpKissLink::Connect);
    connect(&socket_, &QTcpSocket::connected, this, &TcpKissLink::OnConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpKissLink::OnReadyRead);
    // A single loss can raise both errorOccurred and disconnected; OnFailure reports only the
    // first.
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { OnFailure(socket_.errorString()); });
    connect(&socket_, &QTcpSocket::disconnected, this,
            [this] { OnFailure(QStringLiteral("the TNC closed the connection")); });
}

void TcpKissLink::Open() {
    wanted_ = true;
    // A new Open starts the back-off again at one second.
    retrySeconds_ = kFirstRetrySeconds;
    Connect();
}

void TcpKissLink::Close() {
    // wanted_ is cleared before the abort, so the signals that abort raises find OnFailure
    // returning without arming a retry.
    wanted_ = false;
    retry_.stop();
    socket_.abort();
    SetState(State::Off, QString());
}

void TcpKissLink::Connect() {
    if (!wanted_) return;
    socket_.abort();
    SetState(State::Connecting, QStringLiteral("Connecting to %1").arg(where_.Text()));
    // ReadOnly: the link only listens and never writes to the TNC.
    socket_.connectToHost(where_.host, where_.port, QIODevice::ReadOnly);
}

void TcpKissLink::OnConnected() {
    // After a success, a later loss is retried after one second again.
    retrySeconds_ = kFirstRetrySeconds;
    SetState(State::Open, QStringLiteral("Connected to %1").arg(where_.Text()));
}

void TcpKissLink::OnReadyRead() {
    const QByteArray bytes = socket_.readAll();
    if (!bytes.isEmpty()) emit BytesArrived(bytes);
}

void TcpKissLink::OnFailure(const QString& why) {
    // A refused, failed or lost connection is reported once, then tried again.
    if (!wanted_ || retry_.isActive() || failing_) return;
    failing_ = true;
    // wasOpen chooses the message and whether Lost is emitted; a connection attempt that fails
    // never emits Lost.
    const bool wasOpen = state() == State::Open;
    // Bytes that came with the loss are still the TNC's.
    if (wasOpen && socket_.bytesAvailable() > 0) OnReadyRead();
    socket_.abort();  // may report the disconnection again, which the flag ignores
    failing_ = false;
    const int wait = retrySeconds_;
    retrySeconds_ = std::min(retrySeconds_ * 2, kLongestRetrySeconds);
    const QString text = wasOpen ? QStringLiteral("Connection lost: %1; retrying in %2 s").arg(why).arg(wait)
                                 : QStringLiteral("Cannot connect to %1: %2; retrying in %3 s")
                                       .arg(where_.Text(), why).arg(wait);
    SetState(State::Failed, text, why);
    // While this wait runs, the retry_.isActive() check above ignores further reports of the same
    // failure.
    retry_.start(wait * 1000);
    if (wasOpen) emit Lost();
}

}  // namespace kestrel::link
