// Test helper: a byte link that the test drives by hand. Bytes are delivered at
// once, inside the call, so reception needs no event loop and no port.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "bytelink.h"

namespace kestrel::test {

class FakeLink final : public link::ByteLink {
public:
    // When set, Open fails for this reason.
    QString openFailure;
    int opens = 0;

    void Open() override {
        ++opens;
        if (!openFailure.isEmpty()) SetState(State::Failed, QStringLiteral("Cannot open fake: ") + openFailure, openFailure);
        else SetState(State::Open, QString());
    }
    void Close() override { SetState(State::Off, QString()); }

    void Deliver(const uint8_t* data, size_t size) {
        emit BytesArrived(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    }
    void Deliver(const std::vector<uint8_t>& bytes) { Deliver(bytes.data(), bytes.size()); }
    void Lose(const QString& why) {
        SetState(State::Failed, QStringLiteral("Serial port fake closed: ") + why, why);
        emit Lost();
    }
};

}  // namespace kestrel::test
