// Sharing against an HTTP server of the test's own on the loopback: every frame
// once and in order through refusals and dropped connections, a restart that sends
// what was left, and the spool's limit.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "httpserver.h"
#include "sidssender.h"
#include "tempfolder.h"
#include "waitfor.h"

namespace kestrel::link {
namespace {

using test::HttpServer;

SharingSettings Settings(const std::string& url, const test::TempFolder& folder, size_t limit = Spool::kDefaultLimit) {
    SharingSettings settings;
    settings.urls = {QString::fromStdString(url)};
    settings.station = {"99999", "DL1ABC", 52.52, 13.405};
    settings.spoolRoot = QString::fromStdString((folder / "spool").string());
    settings.spoolLimit = limit;
    settings.version = QStringLiteral("0.6");
    settings.times = {2000, 20, 100};  // quick retries for the test
    return settings;
}

void Offer(SidsSharing& sharing, uint8_t n) {
    const std::vector<uint8_t> frame = {0x00, n, 0xAB};  // a KISS data frame
    sharing.Sharer().KissPiece(frame, 3, 1797111000000 + n * 20000);
}

TEST(SidsSharing, EveryFrameOnceAndInOrderThroughFailures) {
    // 503, then a connection closed without an answer, then 200 from then on.
    HttpServer server([](size_t request) {
        return request == 0 ? HttpServer::Answer::Unavailable
               : request == 1 ? HttpServer::Answer::Close
                              : HttpServer::Answer::Ok;
    });
    test::TempFolder folder;
    QString why;
    auto sharing = SidsSharing::Make(Settings(server.Url(), folder), why);
    ASSERT_TRUE(sharing) << why.toStdString();
    for (uint8_t n = 1; n <= 5; ++n) Offer(*sharing, n);
    ASSERT_TRUE(test::WaitFor([&] { return sharing->Delivered() == 5; })) << sharing->LastError().toStdString();
    const auto taken = server.Taken();
    ASSERT_EQ(taken.size(), 5u);
    for (size_t i = 0; i < taken.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "frame=%02XAB&", static_cast<unsigned>(i + 1));
        EXPECT_NE(taken[i].find(hex), std::string::npos) << taken[i];
    }
    EXPECT_EQ(server.Requests(), 7u);  // two failures, then each frame once
    EXPECT_EQ(sharing->Waiting(), 0u);
    EXPECT_TRUE(sharing->LastError().contains("503")) << sharing->LastError().toStdString();
    EXPECT_NE(server.LastHead().find("application/x-www-form-urlencoded"), std::string::npos);
}

TEST(SidsSharing, TheSpoolOfAServerIsSentAtTheNextStart) {
    test::TempFolder folder;
    HttpServer server([](size_t request) {
        return request < 2 ? HttpServer::Answer::Unavailable : HttpServer::Answer::Ok;
    });
    auto settings = Settings(server.Url(), folder);
    settings.times.firstRetryMs = 60000;  // the first run gives up before its retry
    QString why;
    {
        auto first = SidsSharing::Make(settings, why);
        ASSERT_TRUE(first);
        for (uint8_t n = 1; n <= 3; ++n) Offer(*first, n);
        ASSERT_TRUE(test::WaitFor([&] { return server.Requests() >= 1; }));
        EXPECT_EQ(first->Waiting(), 3u);
    }
    settings.times.firstRetryMs = 20;
    auto second = SidsSharing::Make(settings, why);
    ASSERT_TRUE(second);
    Offer(*second, 4);
    ASSERT_TRUE(test::WaitFor([&] { return second->Waiting() == 0; })) << second->LastError().toStdString();
    const auto taken = server.Taken();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_NE(taken[0].find("frame=01AB"), std::string::npos);
    EXPECT_NE(taken[3].find("frame=04AB"), std::string::npos);
}

TEST(SidsSharing, AFullSpoolDropsTheOldestAndSaysSo) {
    test::TempFolder folder;
    HttpServer server([](size_t) { return HttpServer::Answer::Hang; });
    QString why;
    auto sharing = SidsSharing::Make(Settings(server.Url(), folder, 2), why);
    ASSERT_TRUE(sharing);
    QStringList messages;
    QObject::connect(sharing.get(), &SidsSharing::Message, [&](const QString& text) { messages << text; });
    for (uint8_t n = 1; n <= 4; ++n) Offer(*sharing, n);
    EXPECT_EQ(sharing->Waiting(), 2u);
    // Said once, then counted for the end of the run.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("oldest frames are dropped (limit 2)")) << messages[0].toStdString();
    EXPECT_EQ(sharing->Dropped(), 2u);
}

}  // namespace
}  // namespace kestrel::link
