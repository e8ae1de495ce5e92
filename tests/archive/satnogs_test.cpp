// SatNOGS DB's frames into the archive: its time stamps, the lines of its CSV
// export, and an import that keeps what a KISS log of the same frames keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "archive.h"
#include "archivestats.h"
#include "batch.h"
#include "batchrun.h"
#include "framebuffer.h"
#include "generator.h"
#include "httpserver.h"
#include "kiss.h"
#include "recorder.h"
#include "satnogsapi.h"
#include "satnogscsv.h"
#include "tempfolder.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {
namespace {

using test::TempFolder;

// Each case pairs a text with the milliseconds it must give, or nullopt where it must be refused.
// The accepted forms differ in separator (space or T), zone (none, Z, +hh:mm, ±hhmm), fraction and
// surrounding spaces.
TEST(SatnogsTime, ReadsTheFormsOfTheExportAndTheApi) {
    const int64_t noon = 1767268800000;  // 2026-01-01 12:00:00 UTC
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"2026-01-01 12:00:00", noon},
        {"2026-01-01 12:00:00+00:00", noon},
        {"2026-01-01T12:00:00Z", noon},
        {"2026-01-01T12:00:00.250Z", noon + 250},
        {"2026-01-01T12:00:00.1234567Z", noon + 123},
        {"2026-01-01T14:00:00+02:00", noon},
        {"2026-01-01T10:30:00-0130", noon},
        {" 2026-01-01 12:00:00 ", noon},
        {"2026-01-01", std::nullopt},
        {"2026-1-01 12:00:00", std::nullopt},
        {"2026-01-01 12:00", std::nullopt},
        {"2026-01-01 24:00:00", std::nullopt},
        {"2026-13-01 12:00:00", std::nullopt},
        {"2026-01-01 12:00:00 UTC", std::nullopt},
        {"2026-01-01 12:00:00+2", std::nullopt},
        {"2026-01-01 12:00:00.Z", std::nullopt},
        {"", std::nullopt},
    };
    // The failing text is streamed with each mismatch, so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(ParseSatnogsTime(c.text), c.ms) << c.text;
}

// Each line must be classed as a frame, as blank (empty or a lone CR) or as bad, and a frame must
// carry its byte count.
TEST(SatnogsCsv, TellsFramesBlankAndBadLines) {
    const struct {
        const char* line;
        CsvLine kind;
        // The byte count is half the hex digit count: "A0B1c2" has six digits and gives 3 bytes,
        // with either letter case accepted.
        size_t bytes = 0;
    } cases[] = {
        {"2026-01-01 12:00:00|A0B1c2", CsvLine::Frame, 3},
        {"2026-01-01 12:00:00+00:00|a0b1\r", CsvLine::Frame, 2},
        {"2026-01-01T12:00:00Z,A0B1", CsvLine::Frame, 2},
        {"", CsvLine::Blank, 0},
        {"\r", CsvLine::Blank, 0},
        {"2026-01-01 12:00:00|A0B", CsvLine::Bad, 0},       // odd digit count
        {"2026-01-01 12:00:00|A0 B1", CsvLine::Bad, 0},     // a gap inside
        {"2026-01-01 12:00:00|0xA0B1", CsvLine::Bad, 0},
        {"2026-01-01 12:00:00|", CsvLine::Bad, 0},
        {"2026-01-01 12:00:00", CsvLine::Bad, 0},
        {"timestamp|frame", CsvLine::Bad, 0},
        {"A0B1|2026-01-01 12:00:00", CsvLine::Bad, 0},
    };
    // The frame is declared inside the loop so no case sees bytes left by the one before.
    for (const auto& c : cases) {
        SatnogsFrame frame;
        EXPECT_EQ(ParseSatnogsCsvLine(c.line, frame), c.kind) << c.line;
        if (c.kind == CsvLine::Frame) {
            EXPECT_EQ(frame.bytes.size(), c.bytes) << c.line;
            // Every Frame case starts with A0 and carries the same noon time, so one first byte
            // and one time serve them all.
            EXPECT_EQ(frame.bytes[0], 0xA0) << c.line;
            EXPECT_EQ(frame.receivedMs, 1767268800000) << c.line;
        }
    }
}

using Result = test::BatchResult;
using test::Decode;

using kestrel::test::StatsOf;

// Compares only counts and time ranges, not frame contents or stations. That is enough to show two
// imports kept the same frames at the same times.
void ExpectSameArchive(const archive::ArchiveStats& a, const archive::ArchiveStats& b) {
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.receptions, b.receptions);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.firstOnBoard, b.firstOnBoard);
    EXPECT_EQ(a.lastOnBoard, b.lastOnBoard);
    EXPECT_EQ(a.firstReceived, b.firstReceived);
    EXPECT_EQ(a.lastReceived, b.lastReceived);
}

// The generator's frames as a KISS log with the time of each, and as SatNOGS
// lines of the same frames and times, in each of the export's forms.
struct Frames {
    // Parallel to times: image i was received at times[i].
    std::vector<std::vector<uint8_t>> images;
    std::vector<int64_t> times;
};
// Times start at the noon value and step 1500 ms, so every second frame has a .500 fraction. That
// exercises the fraction branch of SatnogsLines and the fraction parsing of the import.
Frames Generated(size_t count) {
    gen::Options options;
    options.frames = count;
    Frames frames{gen::GenerateFrames(options), {}};
    for (size_t i = 0; i < frames.images.size(); ++i) frames.times.push_back(1767268800000 + int64_t(i) * 1500);
    return frames;
}

// Form 0 gives "date time|hex", form 1 adds +00:00, form 2 uses T, Z and CRLF, and form 3
// separates with a comma. This matches the forms ParseSatnogsTime and ParseSatnogsCsvLine are
// tested with above.
std::string SatnogsLines(const Frames& frames, int form) {
    std::string text;
    for (size_t i = 0; i < frames.images.size(); ++i) {
        const int64_t ms = frames.times[i];
        // Whole seconds are moved from the 1970 epoch to the epoch SecondsToDate counts from. The
        // milliseconds are added back as text below.
        const auto date = SecondsToDate(static_cast<double>(ms / 1000 - kSeconds1970To2000));
        std::string stamp = DateTimeText(date);
        // Position 10 is the space between date and time in the plain stamp, replaced for the ISO
        // form.
        if (form == 2) stamp[10] = 'T';
        // Adding 1000 and dropping the first digit pads to three digits: 500 becomes "1500", then
        // "500"; 5 becomes "1005", then "005".
        if (ms % 1000 != 0) stamp += "." + std::to_string(ms % 1000 + 1000).substr(1);
        if (form == 1) stamp += "+00:00";
        if (form == 2) stamp += "Z";
        text += stamp + (form == 3 ? "," : "|");
        // Each image's first two bytes are left out of the hex. The rest are the bytes the import
        // must store for the result to match the KISS archive.
        for (size_t k = 2; k < frames.images[i].size(); ++k) text += HexByte(frames.images[i][k]);
        text += form == 2 ? "\r\n" : "\n";
    }
    return text;
}

// A KISS log with per-frame times is the reference. Each CSV form of the same 400 frames must
// yield an archive with equal stats.
TEST(SatnogsImport, KeepsWhatAKissLogOfTheSameFramesKeeps) {
    TempFolder folder;
    const Frames frames = Generated(400);
    std::vector<uint8_t> kiss;
    for (size_t i = 0; i < frames.images.size(); ++i) {
        // A time frame before each data frame gives the KISS import the same reception time the
        // CSV line carries.
        const auto time = KissTimeFrame(frames.times[i]);
        kiss.insert(kiss.end(), time.begin(), time.end());
        gen::AppendKiss(kiss, frames.images[i]);
    }
    const std::string kissArchive = (folder.Path() / "kiss.sqlite").string();
    const auto fromKiss = Decode({"--import", "--archive", kissArchive, folder.Write("frames.kss", kiss)});
    ASSERT_EQ(fromKiss.status, 0) << fromKiss.err;
    const auto expected = StatsOf(kissArchive);
    // Guards against a vacuous comparison: if the reference archive held no records, equal stats
    // would prove nothing.
    ASSERT_GT(expected.records[0] + expected.records[1], 0);
    // 0: plain times and |; 1: +00:00; 2: ISO with T and Z, CRLF; 3: the older commas.
    for (int form = 0; form < 4; ++form) {
        // Labels any failure inside this iteration with the form number.
        SCOPED_TRACE(form);
        const std::string where = (folder.Path() / ("csv" + std::to_string(form) + ".sqlite")).string();
        const std::string csv = folder.Write("frames" + std::to_string(form) + ".csv", SatnogsLines(frames, form));
        const auto imported = Decode({"--import-satnogs-csv", csv, "--archive", where});
        ASSERT_EQ(imported.status, 0) << imported.err;
        // The summary must report no bad lines, so every form was fully understood.
        EXPECT_NE(imported.out.find("Bad lines: 0\n"), std::string::npos) << imported.out;
        ExpectSameArchive(StatsOf(where), expected);
        // A second import of the same export adds nothing.
        const auto again = Decode({"--import-satnogs-csv", csv, "--archive", where});
        EXPECT_NE(again.out.find("(0 new)"), std::string::npos) << again.out;
        EXPECT_EQ(StatsOf(where).frames, expected.frames);
    }
}

TEST(SatnogsImport, CountsAndNamesBadLinesAndKeepsTheGoodOnes) {
    TempFolder folder;
    const Frames frames = Generated(3);
    std::string text = SatnogsLines(frames, 0);
    const size_t second = text.find('\n') + 1;
    text.insert(second, "2026-01-01 12:00:00|ABC\r\n\n");  // line 2 bad, line 3 blank
    text += "not a line\n2026-02-30 25:00:00|00\n";        // lines 6 and 7
    const std::string where = (folder.Path() / "a.sqlite").string();
    const auto result = Decode({"--import-satnogs-csv", folder.Write("bad.csv", text), "--archive", where});
    // Any bad line makes the run fail with status 1, yet the good lines are still archived.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Bad lines: 3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("3 lines are not a time and a hex frame, left out: lines 2, 6, 7\n"), std::string::npos)
        << result.err;
    // Only the three generated frames land. The blank line is neither counted as bad nor archived.
    EXPECT_EQ(StatsOf(where).receptions, 3);
}

// Status 2 marks a usage error. The cases are: no archive, a stray input file beside the CSV, a
// token with a CSV import, a fetch without a NORAD number, a fetch without a token, and an
// unreadable --since.
TEST(SatnogsImport, RefusesOptionsThatDoNotGo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--import-satnogs-csv", "x.csv"},
        {"--import-satnogs-csv", "x.csv", "--archive", "a.sqlite", "file.kss"},
        {"--import-satnogs-csv", "x.csv", "--archive", "a.sqlite", "--token", "t"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--token", "t"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--norad", "1"},
        {"--fetch-satnogs", "http://h", "--archive", "a.sqlite", "--norad", "1", "--token", "t", "--since", "May"},
    };
    for (const auto& args : cases) EXPECT_EQ(Decode(args).status, 2) << args[0] << " " << args.size();
    TempFolder folder;
    // A CSV that does not exist is a run failure (status 1), not a usage error.
    const auto missing = Decode({"--import-satnogs-csv", (folder.Path() / "none.csv").string(), "--archive", (folder.Path() / "a.sqlite").string()});
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

using test::HttpServer;

// Thin wrappers over the test helpers. List's range is half-open: (0, 4) and (4, 9) together cover
// all nine frames once.
std::string Item(const Frames& frames, size_t i) { return test::SatnogsItem(frames.images, i); }
std::string List(const Frames& frames, size_t from, size_t to) { return test::SatnogsList(frames.images, from, to); }

// Four ways a server can page its answers: a JSON next field, a Link header, page numbers ended by
// an empty list, and page numbers ended by a 404.
enum class Shape { ResultsAndNext, LinkHeader, PageNumbers, PageNumbersEndingIn404 };

// Each shape runs against one scripted server. It throttles the first request, then fails the
// second page twice before serving it, and the fetch must still archive each frame exactly once.
TEST(SatnogsFetch, ArchivesEveryFrameOnceInEachShapeThroughThrottlingAndFailures) {
    const Frames frames = Generated(9);
    const std::string token = "0123456789abcdef-secret";
    for (const Shape shape : {Shape::ResultsAndNext, Shape::LinkHeader, Shape::PageNumbers, Shape::PageNumbersEndingIn404}) {
        SCOPED_TRACE(static_cast<int>(shape));
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> times;
        // Captured by reference and set only after the server exists. The handler reads it lazily,
        // and no request arrives before the fetch starts.
        uint16_t port = 0;
        // Handler arguments are the zero-based request count and the request line.
        HttpServer server([&](size_t request, const std::string& line) {
            {
                // The handler runs on the server's side while the test later reads times, so both
                // sides take the mutex.
                const std::lock_guard lock(mutex);
                times.push_back(std::chrono::steady_clock::now());
            }
            const std::string json = "HTTP/1.1 200 OK\r\nContent-Type: application/json";
            const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/?satellite=43017";
            // Throttled first; the second page fails once with a 500 and once by a dropped connection.
            if (request == 0) return HttpServer::Reply{"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1", 0, 0, false, false, 0, ""};
            if (request == 2) return HttpServer::Reply{"HTTP/1.1 500 Internal Server Error", 0, 0, false, false, 0, ""};
            if (request == 3) return HttpServer::Reply{"", 0, 0, false, true, 0, ""};
            // The second page is recognised by whichever parameter the shape's next link or page
            // counter uses.
            const bool second = line.find("cursor=2") != std::string::npos || line.find("page=2") != std::string::npos;
            const bool third = line.find("page=3") != std::string::npos;
            switch (shape) {
            case Shape::ResultsAndNext:
                // The first page's next field points at cursor=2. The second page's null next ends
                // the fetch.
                return second ? HttpServer::Reply{json, 0, 0, false, false, 0,
                                                  "{\"count\":9,\"next\":null,\"results\":" + List(frames, 4, 9) + "}"}
                              : HttpServer::Reply{json, 0, 0, false, false, 0,
                                                  "{\"count\":9,\"next\":\"" + base + "&cursor=2\",\"results\":" +
                                                      List(frames, 0, 4) + "}"};
            case Shape::LinkHeader:
                // Only the first page has a Link header, so its absence on page two ends the
                // fetch.
                return second ? HttpServer::Reply{json, 0, 0, false, false, 0, List(frames, 4, 9)}
                              : HttpServer::Reply{json + "\r\nLink: <" + base + "&page=2>; rel=\"next\"", 0, 0, false,
                                                  false, 0, List(frames, 0, 4)};
            case Shape::PageNumbers:
            case Shape::PageNumbersEndingIn404:
                // With page numbers the client asks for page 3. An empty list or a 404 there must
                // both end the fetch cleanly with status 0.
                if (third)
                    return shape == Shape::PageNumbers
                               ? HttpServer::Reply{json, 0, 0, false, false, 0, "[]"}
                               : HttpServer::Reply{"HTTP/1.1 404 Not Found", 0, 0, false, false, 0, ""};
                return HttpServer::Reply{json, 0, 0, false, false, 0, second ? List(frames, 4, 9) : List(frames, 0, 4)};
            }
            // Not reached for the four shapes; it satisfies the compiler's need for a return.
            return HttpServer::Reply{};
        });
        port = server.Port();
        TempFolder folder;
        const std::string where = (folder.Path() / "a.sqlite").string();
        const std::string url = "http://127.0.0.1:" + std::to_string(port);
        const auto fetched = Decode({"--fetch-satnogs", url, "--norad", "43017", "--token", token, "--archive", where});
        ASSERT_EQ(fetched.status, 0) << fetched.err;
        // Nine fetched means no retried page was counted twice.
        EXPECT_NE(fetched.out.find("Frames fetched: 9\n"), std::string::npos) << fetched.out;  // no page taken twice
        EXPECT_EQ(fetched.out.find(token), std::string::npos);
        EXPECT_EQ(fetched.err.find(token), std::string::npos);
        const auto heads = server.Heads();
        // Every request, retries included, must carry the token header.
        for (const auto& head : heads) EXPECT_NE(head.find("\r\nAuthorization: Token " + token), std::string::npos) << head;
        // At least five requests: the 429, page one, the 500, the dropped connection and the
        // served page two.
        ASSERT_GE(heads.size(), 5u);
        EXPECT_NE(heads[0].find("GET /api/telemetry/?satellite=43017 "), std::string::npos) << heads[0];
        {
            const std::lock_guard lock(mutex);
            // 950 ms rather than a full second leaves room for timer and scheduling slack.
            EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(950));  // Retry-After honoured
        }
        const auto stats = StatsOf(where);
        EXPECT_EQ(stats.frames, 9);
        EXPECT_EQ(stats.receptions, 9);
        ASSERT_EQ(stats.stations.size(), 2u);
        // Items stamp frame i at noon plus i seconds, unlike Generated's 1500 ms steps. Item 8
        // gives noon + 8000 ms.
        EXPECT_EQ(stats.firstReceived, 1767268800000);
        EXPECT_EQ(stats.lastReceived, 1767268808000);

        // The next fetch asks from 12 hours before the newest frame on, and adds nothing.
        HttpServer later([&](size_t, const std::string&) {
            // A different server address has its own position, so this fetch starts without one.
            return HttpServer::Reply{"HTTP/1.1 200 OK", 0, 0, false, false, 0, "[" + Item(frames, 8) + "]"};
        });
        const auto again = Decode({"--fetch-satnogs", later.Url("/"), "--norad", "43017", "--token", token,
                                   "--archive", where});
        // Another server is another position: this one starts from nothing.
        EXPECT_EQ(again.status, 0) << again.err;
        // Marks where this server's log stood, so the next request seen is the new fetch's first.
        const size_t before = server.Log().size();
        const auto sameServer = Decode({"--fetch-satnogs", url, "--norad", "43017", "--token", token, "--archive", where});
        EXPECT_EQ(sameServer.status, 0) << sameServer.err;
        const auto log = server.Log();
        ASSERT_GT(log.size(), before);
        // The newest frame was 12:00:08, and 12 hours earlier gives the start 00:00:08.
        EXPECT_NE(log[before].first.find("start=2026-01-01T00:00:08.000Z"), std::string::npos) << log[before].first;
        // The overlap re-fetches frames already archived, and they are not added again.
        EXPECT_EQ(StatsOf(where).receptions, 9);
    }
}

// A 200 JSON reply with the given body.
HttpServer::Reply Json(const std::string& body) {
    return HttpServer::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json", 0, 0, false, false, 0, body};
}
HttpServer::Reply NotFound() { return HttpServer::Reply{"HTTP/1.1 404 Not Found", 0, 0, false, false, 0, ""}; }

// Whole file as bytes. A missing file reads as an empty string.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wall-clock milliseconds since 1970, used to bracket when a fetch ran.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The position kept for the only server and satellite of an ARCHIVE.satnogs.
std::pair<std::string, int64_t> KeptPosition(const std::string& archive) {
    // Expects exactly one line, "key<TAB>milliseconds\n".
    const std::string text = FileText(archive + ".satnogs");
    const size_t tab = text.find('\t');
    // Anything else returns the whole text with 0, so a malformed file fails the caller's
    // comparisons visibly.
    if (tab == std::string::npos || text.find('\n') != text.size() - 1) return {text, 0};
    return {text.substr(0, tab), std::stoll(text.substr(tab + 1))};
}

// The time a request asks from: its start= as milliseconds.
std::optional<int64_t> StartOf(const std::string& line) {
    // nullopt when the request asks from no time at all.
    const size_t at = line.find("start=");
    if (at == std::string::npos) return std::nullopt;
    // The value ends at the next parameter or at the space before the HTTP version.
    const size_t end = line.find_first_of("& ", at);
    return ParseSatnogsTime(line.substr(at + 6, end - at - 6));
}

// A 404 on the very first page means a wrong address. It must end with status 1 after one request,
// unlike a 404 past the last numbered page.
TEST(SatnogsFetch, AWrongAddressIsAnErrorNotAnEmptyFetch) {
    HttpServer server([](size_t, const std::string&) { return NotFound(); });
    TempFolder folder;
    const std::string where = (folder.Path() / "a.sqlite").string();
    const auto result = Decode({"--fetch-satnogs", server.Url("/"), "--norad", "43017", "--token", "t0ken", "--archive", where});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Frames fetched: 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("kestrel-decode: the fetch stopped: the server answered HTTP 404 to " + server.Url() +
                              "?satellite=43017;"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(server.Requests(), 1u);
    // A failed fetch leaves no position behind.
    EXPECT_FALSE(std::filesystem::exists(where + ".satnogs"));
}

TEST(SatnogsFetch, AFrameStampedInTheFutureKeepsItsTimeButNotThePlaceToGoOnFrom) {
    const Frames frames = Generated(3);
    std::string future = Item(frames, 2);
    // The 20 characters replaced are item 2's own time stamp.
    future.replace(future.find("2026-01-01T12:00:02Z"), 20, "2200-01-01T00:00:00Z");
    HttpServer server([&](size_t, const std::string& line) {
        // page=2 answers an empty list, which ends the page-number style after the first page.
        return Json(line.find("page=2") != std::string::npos ? "[]" : "[" + Item(frames, 0) + "," + future + "," + Item(frames, 1) + "]");
    });
    TempFolder folder;
    const std::string where = (folder.Path() / "a.sqlite").string();
    const std::vector<std::string> args = {"--fetch-satnogs", server.Url("/"), "--norad", "43017", "--token", "t0ken", "--archive", where};
    // The two wall-clock readings bound the fetch's own time.
    const int64_t before = WallMs();
    const auto first = Decode(args);
    const int64_t after = WallMs();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Frames fetched: 3\n"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("kestrel-decode: 1 frame is stamped after the time of the fetch, archived with its own "
                             "time: 2200-01-01 00:00:00 UTC (OK2XYZ-JN79)\n"),
              std::string::npos)
        << first.err;
    // 7258118400000 is the replaced stamp in milliseconds, stored unchanged.
    EXPECT_EQ(StatsOf(where).lastReceived, 7258118400000);  // the frame keeps its time
    // The position saved is the fetch's time, not the future stamp. A stamp that far ahead would
    // make later fetches skip everything before it.
    const auto [key, position] = KeptPosition(where);
    EXPECT_EQ(key, server.Url() + "?satellite=43017");
    EXPECT_GE(position, before);
    EXPECT_LE(position, after);

    // The next fetch asks from 12 hours before the first one, and keeps each frame once.
    const size_t asked = server.Requests();
    const auto second = Decode(args);
    ASSERT_EQ(second.status, 0) << second.err;
    // The next start is the kept position minus 43,200,000 ms, twelve hours.
    EXPECT_EQ(StartOf(server.Log()[asked].first), position - 12 * 3600 * 1000) << server.Log()[asked].first;
    // All three frames come back in the overlap and are recognised as already archived.
    EXPECT_NE(second.out.find("Frames archived: 3 (0 new)\n"), std::string::npos) << second.out;
    EXPECT_EQ(StatsOf(where).receptions, 3);
}

TEST(SatnogsFetch, KeepsAndShowsTheServerAddressWithoutItsPassword) {
    const Frames frames = Generated(3);
    // Atomic because the test thread writes it while the server's handler reads it.
    std::atomic<bool> found = true;
    HttpServer server([&](size_t, const std::string&) { return found ? Json("{\"next\":null,\"results\":" + List(frames, 0, 3) + "}") : NotFound(); });
    TempFolder folder;
    const std::string where = (folder.Path() / "a.sqlite").string();
    const std::string secret = "pa55-w0rd";
    const std::string plain = server.Url() + "?satellite=43017";
    const auto withUser = [&](std::string address) { return address.insert(7, "kestrel:" + secret + "@"); };
    // An older version kept the address as given.
    {
        // A position file keyed by the address with the password still in it.
        std::ofstream old(where + ".satnogs");
        old << withUser(plain) << "\t1767268801000\n";
    }
    const std::vector<std::string> args = {"--fetch-satnogs", withUser(server.Url("/")), "--norad", "43017",
                                           "--token", "t0ken", "--archive", where};
    const auto fetched = Decode(args);
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    // The old key is still matched, with the password removed from the address before comparing:
    // the first request starts 12 hours before its kept time.
    EXPECT_EQ(StartOf(server.Log()[0].first), 1767268801000 - 12 * 3600 * 1000) << server.Log()[0].first;
    // The key is rewritten without the password. The position moves to the newest frame, noon plus
    // 2 s for items 0 to 2.
    EXPECT_EQ(KeptPosition(where), std::make_pair(plain, int64_t{1767268802000}));
    found = false;
    const auto failed = Decode(args);
    EXPECT_EQ(failed.status, 1);
    // The error names the address without the password, followed by the start parameter.
    EXPECT_NE(failed.err.find("HTTP 404 to " + plain + "&start="), std::string::npos) << failed.err;
    for (const auto* run : {&fetched, &failed}) {
        EXPECT_EQ(run->out.find(secret), std::string::npos) << run->out;
        EXPECT_EQ(run->err.find(secret), std::string::npos) << run->err;
    }
    for (const auto& head : server.Heads()) EXPECT_NE(head.find("\r\nAuthorization: Token t0ken"), std::string::npos) << head;
    // Neither the positions nor the archive (where the frames' source is named) hold it.
    EXPECT_EQ(StatsOf(where).receptions, 3);
    // Every file the run left in the folder is searched for the password.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(FileText(entry.path()).find(secret), std::string::npos) << entry.path();
}

// Both 401 and 403 must be reported as a refused token after a single request, with the token
// never printed.
TEST(SatnogsFetch, SaysARefusedTokenIsTheProblemWithoutShowingIt) {
    for (const char* status : {"HTTP/1.1 401 Unauthorized", "HTTP/1.1 403 Forbidden"}) {
        HttpServer server([&](size_t, const std::string&) { return HttpServer::Reply{status, 0, 0, false, false, 0, ""}; });
        TempFolder folder;
        const auto result = Decode({"--fetch-satnogs", server.Url("/"), "--norad", "43017", "--token", "s3cr3t-t0ken",
                                    "--archive", (folder.Path() / "a.sqlite").string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("refused the token"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("s3cr3t-t0ken"), std::string::npos);
        EXPECT_EQ(server.Requests(), 1u);
    }
}

}  // namespace
}  // namespace kestrel
