// A recorded stream or a pipe read as a link: the bytes of a file that is no
// terminal, as they become readable, until its end.
#pragma once

#include <QSocketNotifier>

#include <memory>

#include "bytelink.h"

namespace kestrel::link {

class FileLink final : public ByteLink {
    Q_OBJECT
public:
    explicit FileLink(QString path, QObject* parent = nullptr);
    ~FileLink() override;

    void Open() override;
    void Close() override;

private:
    void OnReadable();

    QString path_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrel::link
