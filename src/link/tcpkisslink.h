// The link to a software TNC that serves KISS over TCP (Dire Wolf, soundmodems,
// gr-satellites): it connects to HOST:PORT, only listens, and while it is wanted
// retries a refused or lost connection, first after a second, backing off to ten.
#pragma once

#include <QTcpSocket>
#include <QTimer>

#include <optional>

#include "bytelink.h"

namespace kestrel::link {

struct HostPort {
    QString host;  // a name, an IPv4 address, or an IPv6 address without brackets
    quint16 port = 0;
    // "127.0.0.1:8001", "[::1]:8001"
    QString Text() const;
};

// "HOST:PORT", with an IPv6 address in brackets ("[::1]:8001"); none when the text
// is no such thing (no port, a port outside 1 to 65535, an empty host).
std::optional<HostPort> ParseHostPort(const QString& text);

class TcpKissLink final : public ByteLink {
    Q_OBJECT
public:
    explicit TcpKissLink(HostPort where, QObject* parent = nullptr);

    void Open() override;
    void Close() override;

private:
    void Connect();
    void OnConnected();
    void OnFailure(const QString& why);
    void OnReadyRead();

    HostPort where_;
    QTcpSocket socket_;
    QTimer retry_;
    bool wanted_ = false;
    bool failing_ = false;  // inside OnFailure
    int retrySeconds_ = 1;
};

}  // namespace kestrel::link
