// Sharing against an HTTP server of the test's own on the loopback: every frame
// once and in order through refusals and dropped connections, a restart that sends
// what was left, and the spool's limit.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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


using Reply = HttpServer::Reply;

// Runs the event loop until the sender has nothing under way: delivered, or
// waiting to try again.
bool Settled(SidsSharing& sharing, size_t delivered, const std::function<bool()>& more = {}) {
    return test::WaitFor([&] {
        return (sharing.Delivered() == delivered || !sharing.LastError().isEmpty()) && (!more || more());
    }, 60000);
}

TEST(SidsSharing, ARedirectIsNoDelivery) {
    // Qt on its own repeats a POST that was answered 301/302/303 as a GET without
    // the frame; a 200 to that GET must not take the frame out of the spool.
    struct Case {
        int status;
        std::string location;  // relative to the server; empty: no Location
        bool delivered;
    };
    const Case cases[] = {
        {301, "/moved/", false}, {302, "/moved/", false},     {303, "/moved/", false},
        {307, "/moved/", true},  {308, "/moved/", true},      {307, "/again/", false},  // a second redirect
        {308, "ftp://127.0.0.1/x", false},                    {307, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
        test::TempFolder folder;
        HttpServer server([&c](size_t, const std::string& line) {
            const auto moved = [](int status, const std::string& to) {
                Reply reply{"HTTP/1.1 " + std::to_string(status) + " Elsewhere", 0, 0, false, false, 0};
                if (!to.empty()) reply.head += "\r\nLocation: " + to;
                return reply;
            };
            if (line.starts_with("POST /api/telemetry/ ")) return moved(c.status, c.location);
            if (line.starts_with("POST /again/ ")) return moved(307, "/moved/");
            if (line.starts_with("POST /moved/ ")) return Reply{"HTTP/1.1 201 Created", 0, 0, true, false, 0};
            return Reply{"HTTP/1.1 200 OK", 0, 0, false, false, 0};  // a GET: no frame in it
        });
        auto settings = Settings(server.Url(), folder);
        settings.times.firstRetryMs = 60000;  // one try only
        QString why;
        auto sharing = SidsSharing::Make(settings, why);
        ASSERT_TRUE(sharing) << why.toStdString();
        Offer(*sharing, 1);
        ASSERT_TRUE(Settled(*sharing, 1));
        const auto log = server.Log();
        if (c.delivered) {
            EXPECT_EQ(sharing->Delivered(), 1u);
            EXPECT_EQ(sharing->Waiting(), 0u);
            ASSERT_EQ(server.Taken().size(), 1u);  // posted once where it moved, body and all
            EXPECT_NE(server.Taken()[0].find("frame=01AB"), std::string::npos);
            EXPECT_EQ(log.size(), 2u);
        } else {
            EXPECT_EQ(sharing->Delivered(), 0u);
            EXPECT_EQ(sharing->Waiting(), 1u);
            EXPECT_TRUE(server.Taken().empty());
            for (const auto& [line, body] : log) EXPECT_TRUE(line.starts_with("POST ")) << line;
            EXPECT_TRUE(sharing->LastError().contains("the server moved")) << sharing->LastError().toStdString();
            if (c.status == 301) {
                EXPECT_TRUE(sharing->LastError().contains("moved to " + QString::fromStdString(server.Url("/moved/"))))
                    << sharing->LastError().toStdString();
            }
        }
    }
}

TEST(SidsSharing, AfterASuccessTheNextFailureWaitsTheFirstIntervalAgain) {
    // 503, 503, taken; then the next frame meets a 503.
    HttpServer server([](size_t request) {
        return request == 2 ? HttpServer::Answer::Ok : HttpServer::Answer::Unavailable;
    });
    test::TempFolder folder;
    auto settings = Settings(server.Url(), folder);
    settings.times = {2000, 50, 60000};
    QString why;
    auto sharing = SidsSharing::Make(settings, why);
    ASSERT_TRUE(sharing);
    QStringList errors;
    QObject::connect(sharing.get(), &SidsSharing::Changed, [&] {
        if (!sharing->LastError().isEmpty() && (errors.isEmpty() || errors.back() != sharing->LastError()))
            errors << sharing->LastError();
    });
    Offer(*sharing, 1);
    ASSERT_TRUE(test::WaitFor([&] { return sharing->Delivered() == 1; }));
    Offer(*sharing, 2);
    ASSERT_TRUE(test::WaitFor([&] { return server.Requests() == 4 && errors.size() == 3; }));
    EXPECT_TRUE(errors[0].endsWith("trying again in 0.05 s")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].endsWith("trying again in 0.1 s")) << errors[1].toStdString();
    EXPECT_TRUE(errors[2].endsWith("trying again in 0.05 s")) << errors[2].toStdString();
}

TEST(SidsSharing, APasswordIsNeitherShownNorStored) {
    HttpServer server([](size_t) { return HttpServer::Answer::Unavailable; });
    test::TempFolder folder;
    const std::string url = "http://kestrel:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/api/telemetry/";
    auto settings = Settings(url, folder);
    settings.times.firstRetryMs = 60000;
    // An earlier run kept a frame under a folder named by the address with its password.
    const std::string legacy = "spool/" + ServerSpoolName(url);
    std::filesystem::create_directories(folder / legacy);
    folder.Write(legacy + "/server.url", url + "\n");
    folder.Write(legacy + "/0000000000000001.frame", std::string("KSF1\0\0\0\0\0\0\0\x07\x2A", 13));
    QString why;
    auto sharing = SidsSharing::Make(settings, why);
    ASSERT_TRUE(sharing) << why.toStdString();
    Offer(*sharing, 1);
    ASSERT_TRUE(Settled(*sharing, 1));
    EXPECT_EQ(sharing->Waiting(), 2u);  // the earlier run's frame is still to be sent
    EXPECT_FALSE(std::filesystem::exists(folder / legacy));
    EXPECT_EQ(sharing->Senders()[0]->Url().toStdString(), server.Url());
    EXPECT_FALSE(sharing->LastError().contains("s3cret")) << sharing->LastError().toStdString();
    // The spool: the address without the password, the folder named by it, for its owner only.
    const auto spoolFolder = std::filesystem::path(sharing->Senders()[0]->spool().Folder());
    EXPECT_EQ(spoolFolder.filename().string(), ServerSpoolName(server.Url()));
    std::ifstream note(spoolFolder / "server.url");
    std::string written;
    std::getline(note, written);
    EXPECT_EQ(written, server.Url());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "spool")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << entry.path();
    }
    struct stat info {};
    ASSERT_EQ(::stat(spoolFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((spoolFolder / "server.url").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(SidsSharing, ASpoolOfAnotherUserIsRefused) {
    test::TempFolder folder;
    const auto root = folder / "spool";
    std::filesystem::create_directories(root);
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);  // nobody's
    QString why;
    EXPECT_FALSE(SidsSharing::Make(Settings("http://127.0.0.1:9/api/telemetry/", folder), why));
    EXPECT_TRUE(why.contains("belongs to another user")) << why.toStdString();
    // A link put where the address note goes is not written through.
    ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0);
    const auto server = root / ServerSpoolName("http://127.0.0.1:9/api/telemetry/");
    std::filesystem::create_directories(server);
    const std::string victim = folder.Write("victim.txt", "mine");
    std::filesystem::create_symlink(victim, server / "server.url");
    EXPECT_TRUE(SidsSharing::Make(Settings("http://127.0.0.1:9/api/telemetry/", folder), why)) << why.toStdString();
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SidsSharing, RepliesAreNeitherKeptWholeNorWaitedForForever) {
    struct Case {
        const char* name;
        Reply reply;
        bool delivered;
        const char* error;
    };
    const Case cases[] = {
        // A long answer to a frame taken is read and let go.
        {"long body", {"HTTP/1.1 200 OK", size_t{192} << 20, 0, true, false, 0}, true, ""},
        // A server that trickles its answer is cut off at the deadline.
        {"trickle", {"HTTP/1.1 200 OK", 100, 100, false, false, 0}, false, "did not answer within 0.8 s"},
        // An answer cut off is no "200 OK".
        {"cut off", {"HTTP/1.1 200 OK", 10, 0, false, true, 100}, false, "answer was cut off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&c](size_t, const std::string&) { return c.reply; });
        test::TempFolder folder;
        auto settings = Settings(server.Url(), folder);
        settings.times = {800, 60000, 60000};
        if (c.delivered) settings.times.timeoutMs = 60000;
        QString why;
        auto sharing = SidsSharing::Make(settings, why);
        ASSERT_TRUE(sharing);
        [[maybe_unused]] const long before = PeakKilobytes();
        Offer(*sharing, 1);
        ASSERT_TRUE(Settled(*sharing, 1));
        EXPECT_EQ(sharing->Delivered(), c.delivered ? 1u : 0u) << sharing->LastError().toStdString();
        EXPECT_TRUE(sharing->LastError().contains(c.error)) << sharing->LastError().toStdString();
        if (c.delivered) {
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps what was freed
            EXPECT_LT(PeakKilobytes() - before, 64 * 1024);  // far below the body's 192 MiB
#endif
        } else {
            EXPECT_EQ(sharing->Waiting(), 1u);
        }
    }
}

}  // namespace
}  // namespace kestrel::link
