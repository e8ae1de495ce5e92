// Fuzz harness for the SatNOGS DB telemetry page reader. The input's first line is
// the page's Link header, the rest its body. Any input is read without a fault;
// every item is either a frame or a bad item; a next page is an absolute address;
// and the frames read, written back as a page of their own, read back the same.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "satnogsfetcher.h"

namespace {

using kestrel::link::FetchedFrame;
using kestrel::link::ParseSatnogsPage;

// A failed property ends the run at once; libFuzzer keeps the input that did it.
void Require(bool holds) {
    if (!holds) __builtin_trap();
}

const std::string kPageUrl = "https://db.satnogs.org/api/telemetry/?satellite=43017&cursor=abc";
// Times written back: the years 1970 to 9999.
constexpr int64_t kLastWrittenMs = 253402300799999;

QJsonObject ItemOf(const FetchedFrame& frame) {
    QJsonObject item;
    item.insert(QStringLiteral("frame"),
                QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(frame.bytes.data()),
                                               static_cast<qsizetype>(frame.bytes.size()))
                                        .toHex()));
    item.insert(QStringLiteral("timestamp"), QDateTime::fromMSecsSinceEpoch(frame.receivedMs, Qt::UTC)
                                                 .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    if (!frame.station.empty()) item.insert(QStringLiteral("observer"), QString::fromStdString(frame.station));
    return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string_view link = lineEnd == std::string_view::npos ? std::string_view() : input.substr(0, lineEnd);
    const std::string_view body = lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);
    std::string why;
    const auto page = ParseSatnogsPage(body, link, kPageUrl, why);
    if (!page) {
        Require(!why.empty());
        return 0;
    }
    Require(page->frames.size() + page->badItems == page->items);
    if (page->next) {
        const QUrl next(QString::fromStdString(*page->next));
        Require(next.isValid() && !next.isRelative());
    }

    // The frames whose times can be written, written back as a list: the same frames.
    std::vector<FetchedFrame> kept;
    QJsonArray items;
    for (const FetchedFrame& frame : page->frames) {
        Require(!frame.bytes.empty());
        if (frame.receivedMs < 0 || frame.receivedMs > kLastWrittenMs) continue;
        kept.push_back(frame);
        items.append(ItemOf(frame));
    }
    const QByteArray written = QJsonDocument(items).toJson(QJsonDocument::Compact);
    std::string again;
    const auto reread = ParseSatnogsPage(std::string_view(written.constData(), static_cast<size_t>(written.size())), {},
                                         kPageUrl, again);
    Require(reread.has_value() && reread->plainList && !reread->next && reread->badItems == 0);
    Require(reread->frames.size() == kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const FetchedFrame& a = kept[i];
        const FetchedFrame& b = reread->frames[i];
        Require(a.bytes == b.bytes && a.receivedMs == b.receivedMs);
        // A station is read back as written, once it has been through a JSON string.
        Require(b.station == QString::fromStdString(a.station).toStdString());
    }
    return 0;
}
