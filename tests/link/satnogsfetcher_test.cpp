// The SatNOGS DB fetcher against failing and hostile servers of the test's own on
// the loopback: how often it asks and how long it waits (on a clock of the test's
// own, so no test sleeps through the waits), where its token goes, and the bounds
// on an answer's time and size and on the pages of one fetch.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "httpserver.h"
#include "satnogsapi.h"
#include "satnogsfetcher.h"

namespace kestrel::link {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;

constexpr int64_t kNoon = 1767268800000;  // 2026-01-01 12:00:00 UTC, a Thursday
const std::string kToken = "0123456789abcdef-secret";

// Small frames: the fetcher hands their bytes on without decoding them.
std::vector<std::vector<uint8_t>> Images() {
    std::vector<std::vector<uint8_t>> images;
    for (uint8_t i = 0; i < 9; ++i) images.push_back({0xC0, 0x00, 0xA0, 0xB1, i});
    return images;
}
const std::vector<std::vector<uint8_t>> kImages = Images();

Reply Json(const std::string& body, const std::string& headers = {}) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json" + headers, 0, 0, false, false, 0, body};
}
Reply Status(const std::string& head) { return Reply{head, 0, 0, false, false, 0, ""}; }

// A page of frames [from, to), with its next page (none: the last) and the count it announces.
std::string Page(size_t from, size_t to, const std::string& next = {}, const std::string& count = {}) {
    return "{" + (count.empty() ? "" : "\"count\":" + count + ",") + "\"next\":" +
           (next.empty() ? std::string("null") : "\"" + next + "\"") +
           ",\"results\":" + test::SatnogsList(kImages, from, to) + "}";
}

// A fetch on the test's clock: now is kNoon, and every pause is kept instead of slept.
struct Fetch {
    explicit Fetch(const std::string& server) {
        options.server = server;
        options.norad = "43017";
        options.token = kToken;
        options.nowMs = [] { return kNoon; };
        options.pause = [this](int ms) { pauses.push_back(ms); };
    }
    FetchOutcome Run() {
        return FetchSatnogs(options, [this](std::vector<FetchedFrame>& got) {
            frames += got.size();
            return true;
        });
    }
    FetchOptions options;
    std::vector<int> pauses;
    size_t frames = 0;
};

TEST(SatnogsFetcher, AsksAFailingPageItsNumberOfTriesWaitingLongerEachTime) {
    const struct {
        std::optional<int> attempts;  // none: the default
        size_t failures;              // 503 answers before the page
        size_t requests;
        std::vector<int> pauses;
        bool complete;
    } cases[] = {
        {std::nullopt, 100, 6, {1000, 2000, 4000, 8000, 16000}, false},
        {std::nullopt, 5, 6, {1000, 2000, 4000, 8000, 16000}, true},
        {9, 100, 9, {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}, false},
        {1, 100, 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.attempts.value_or(0)) + " attempts, " + std::to_string(c.failures) + " failures");
        HttpServer server([&](size_t request, const std::string&) {
            return request < c.failures ? Status("HTTP/1.1 503 Service Unavailable") : Json(Page(0, 4));
        });
        Fetch fetch(server.Url("/"));
        if (c.attempts) fetch.options.attempts = *c.attempts;
        const FetchOutcome outcome = fetch.Run();
        EXPECT_EQ(server.Requests(), c.requests);
        EXPECT_EQ(fetch.pauses, c.pauses);
        EXPECT_EQ(outcome.complete, c.complete);
        EXPECT_EQ(fetch.frames, c.complete ? 4u : 0u);
        EXPECT_EQ(outcome.why, c.complete ? "" : "gave up on " + server.Url() + "?satellite=43017 after " +
                                                     std::to_string(c.requests) + " tries: HTTP 503");
    }
}

TEST(SatnogsFetcher, WaitsAsRetryAfterSaysInEachOfItsFormsAndStopsOnAnOverlongWait) {
    const struct {
        const char* header;  // after "Retry-After: "; null: none
        std::vector<int> pauses;
        const char* stop;  // the reason the fetch stops; null: it goes on
    } cases[] = {
        {"7", {7000}, nullptr},
        {nullptr, {1000}, nullptr},  // the usual wait
        {"soon", {1000}, nullptr},
        {"0", {0}, nullptr},
        {"600", {600000}, nullptr},  // the longest wait taken
        {"Thu, 01 Jan 2026 12:00:20 GMT", {20000}, nullptr},
        {"Thursday, 01-Jan-26 12:00:30 GMT", {30000}, nullptr},
        {"Thu Jan  1 12:00:40 2026", {40000}, nullptr},
        {"Wed, 31 Dec 2025 12:00:00 GMT", {0}, nullptr},  // passed already
        {"Thu, 31 Feb 2026 12:00:00 GMT", {1000}, nullptr},  // no date
        {"601", {}, "the server asks to wait 601 s before the next request; fetch again later"},
        {"Thu, 01 Jan 2026 12:10:01 GMT", {}, "the server asks to wait 601 s before the next request; fetch again later"},
        {"9223372036854775807", {}, "the server asks to wait a day or more before the next request; fetch again later"},
        {"99999999999999999999999", {}, "the server asks to wait a day or more before the next request; fetch again later"},
        {"Fri, 01 Jan 2027 12:00:00 GMT", {}, "the server asks to wait a day or more before the next request; fetch again later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        HttpServer server([&](size_t request, const std::string&) {
            if (request > 0) return Json(Page(0, 4));
            return Status(std::string("HTTP/1.1 429 Too Many Requests") +
                          (c.header ? std::string("\r\nRetry-After: ") + c.header : ""));
        });
        Fetch fetch(server.Url("/"));
        const FetchOutcome outcome = fetch.Run();
        EXPECT_EQ(fetch.pauses, c.pauses);
        EXPECT_EQ(server.Requests(), c.stop ? 1u : 2u);
        EXPECT_EQ(outcome.complete, c.stop == nullptr);
        EXPECT_EQ(outcome.why, c.stop ? c.stop : "");
    }
}

TEST(SatnogsFetcher, CutsOffAnAnswerStillComingAtTheTimeout) {
    // Headers at once, then one byte every 20 ms: never silent, never done in 1 s.
    HttpServer server([](size_t, const std::string&) {
        Reply reply = Json(Page(0, 4));
        reply.trickleMs = 20;
        return reply;
    });
    Fetch fetch(server.Url("/"));
    fetch.options.timeoutMs = 1000;
    fetch.options.attempts = 2;
    const FetchOutcome outcome = fetch.Run();
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.why, "gave up on " + server.Url() + "?satellite=43017 after 2 tries: no whole answer within 1 s");
    EXPECT_EQ(server.Requests(), 2u);
    EXPECT_EQ(fetch.pauses, std::vector<int>{1000});
    EXPECT_EQ(fetch.frames, 0u);
}

TEST(SatnogsFetcher, RefusesAnAnswerLongerThanALongPageAndHoldsNoMore) {
    constexpr size_t kLimit = 1 << 20;
    // A page padded with blanks to a size.
    const auto padded = [](size_t size) {
        std::string body = Page(0, 4);
        return body + std::string(size - body.size(), ' ');
    };
    const struct {
        const char* name;
        Reply reply;
        bool taken;
    } cases[] = {
        {"as long as allowed", Json(padded(kLimit)), true},
        {"as long as allowed, no length", [&] { Reply r = Json(padded(kLimit)); r.unannounced = true; return r; }(), true},
        {"a byte longer", Json(padded(kLimit + 1)), false},
        {"a byte longer, no length", [&] { Reply r = Json(padded(kLimit + 1)); r.unannounced = true; return r; }(), false},
        // A gigabyte announced, a little sent, and the connection held open.
        {"announced longer", [&] { Reply r = Json(padded(kLimit / 2)); r.announcedBytes = size_t{1} << 30; return r; }(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](size_t, const std::string&) { return c.reply; });
        Fetch fetch(server.Url("/"));
        fetch.options.longestAnswerBytes = kLimit;
        fetch.options.timeoutMs = 10000;
        const FetchOutcome outcome = fetch.Run();
        EXPECT_EQ(outcome.complete, c.taken);
        EXPECT_EQ(fetch.frames, c.taken ? 4u : 0u);
        EXPECT_EQ(server.Requests(), 1u);  // never asked again
        EXPECT_EQ(outcome.why, c.taken ? "" : "the server's answer to " + server.Url() +
                                                  "?satellite=43017 is longer than 1 MB, the most a page may be");
    }
}

TEST(SatnogsFetcher, SendsTheTokenAndFollowsPagesOnlyOnTheServerItWasGivenFor) {
    using Target = std::function<std::string(const std::string& ownPort, const std::string& otherPort)>;
    const struct {
        const char* name;
        Target next;
        bool link;  // in a Link header, not the next field
        bool followed;
    } cases[] = {
        {"another port", [](auto, auto other) { return "http://127.0.0.1:" + other + "/api/telemetry/?cursor=2"; }, false, false},
        {"another port, Link", [](auto, auto other) { return "http://127.0.0.1:" + other + "/api/telemetry/?cursor=2"; }, true, false},
        {"another host", [](auto own, auto) { return "http://localhost:" + own + "/api/telemetry/?cursor=2"; }, false, false},
        {"another scheme", [](auto own, auto) { return "https://127.0.0.1:" + own + "/api/telemetry/?cursor=2"; }, false, false},
        {"another user", [](auto, auto other) { return "http://me:pw@127.0.0.1:" + other + "/api/telemetry/?cursor=2"; }, true, false},
        {"the same server", [](auto own, auto) { return "http://127.0.0.1:" + own + "/api/telemetry/?cursor=2"; }, false, true},
        {"the same, in capitals", [](auto own, auto) { return "HTTP://127.0.0.1:" + own + "/api/telemetry/?cursor=2"; }, true, true},
        {"relative", [](auto, auto) { return "?satellite=43017&cursor=2"; }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer other([](size_t, const std::string&) { return Json(Page(4, 9)); });
        std::string next;
        HttpServer server([&](size_t, const std::string& line) {
            if (line.find("cursor=2") != std::string::npos) return Json(Page(4, 9));
            return c.link ? Json(test::SatnogsList(kImages, 0, 4), "\r\nLink: <" + next + ">; rel=\"next\"")
                          : Json(Page(0, 4, next));
        });
        next = c.next(std::to_string(server.Port()), std::to_string(other.Port()));
        Fetch fetch(server.Url("/"));
        const FetchOutcome outcome = fetch.Run();
        EXPECT_EQ(outcome.complete, c.followed) << outcome.why;
        EXPECT_EQ(fetch.frames, c.followed ? 9u : 4u);
        EXPECT_EQ(server.Requests(), c.followed ? 2u : 1u);
        EXPECT_EQ(other.Requests(), 0u);
        for (const auto& head : server.Heads()) EXPECT_NE(head.find("\r\nAuthorization: Token " + kToken), std::string::npos);
        if (!c.followed) {
            EXPECT_EQ(outcome.why.find("pw@"), std::string::npos) << outcome.why;
            EXPECT_EQ(outcome.why.rfind("the next page's address ", 0), 0u) << outcome.why;
            EXPECT_NE(outcome.why.find(" is on another server than http://127.0.0.1:" + std::to_string(server.Port()) +
                                       ", the only one the token goes to: not followed"),
                      std::string::npos)
                << outcome.why;
        }
    }
}

// A plain list is paged by page=N, each address naming its page once: a server that
// reads the first page= it is given serves every page.
TEST(SatnogsFetcher, PagesAPlainListByNumberNamingEachPageOnce) {
    HttpServer server([](size_t, const std::string& line) {
        const size_t at = line.find("page=");
        const size_t page = at == std::string::npos ? 1 : static_cast<size_t>(line[at + 5] - '0');
        return page <= 3 ? Json(test::SatnogsList(kImages, 3 * (page - 1), 3 * page)) : Json("[]");
    });
    Fetch fetch(server.Url("/"));
    const FetchOutcome outcome = fetch.Run();
    EXPECT_TRUE(outcome.complete) << outcome.why;
    EXPECT_EQ(fetch.frames, 9u);
    EXPECT_EQ(server.Requests(), 4u);
}

TEST(SatnogsFetcher, StopsPagesThatGoOnPastTheirCountOrComeRound) {
    const struct {
        const char* name;
        // The answer to request r of the server at base (its first page's address).
        std::function<Reply(size_t r, const std::string& base)> answer;
        size_t requests;
        const char* why;  // its start; null: a whole fetch
    } cases[] = {
        {"nine frames in three pages",
         [](size_t r, const std::string& base) {
             return Json(r < 2 ? Page(4 * r, 4 * r + 4, base + "&cursor=" + std::to_string(r + 1), "9") : Page(8, 9, {}, "9"));
         },
         3, nullptr},
        {"nine frames announced, the next page always another",
         [](size_t r, const std::string& base) {
             return Json(Page(0, 4, r < 99 ? base + "&cursor=" + std::to_string(r + 1) : "", "9"));
         },
         13, "the server announced 9 frames, 3 pages of 4, and its pages go on past 13: stopped"},
        {"a Link to the page just asked, the list changing",
         [](size_t r, const std::string& base) {
             return Json(test::SatnogsList(kImages, r % 9, r % 9 + 1),
                         r < 99 ? "\r\nLink: <" + base + "&cursor=1>; rel=\"next\"" : "");
         },
         2, "the next page's address "},
        {"the next page back to the first",
         [](size_t r, const std::string& base) { return Json(r % 2 == 0 ? Page(0, 4, base + "&cursor=1") : Page(4, 9, base)); },
         2, "the next page's address "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base;
        HttpServer server([&](size_t r, const std::string&) { return c.answer(r, base); });
        base = server.Url() + "?satellite=43017";
        Fetch fetch(server.Url("/"));
        const FetchOutcome outcome = fetch.Run();
        EXPECT_EQ(server.Requests(), c.requests);
        EXPECT_EQ(outcome.complete, c.why == nullptr);
        EXPECT_EQ(outcome.why.rfind(c.why ? c.why : "", 0), 0u) << outcome.why;
        if (c.requests == 2) {
            EXPECT_NE(outcome.why.find(" was asked already in this fetch"), std::string::npos) << outcome.why;
        }
    }
}

}  // namespace
}  // namespace kestrel::link
