// Fetching a satellite's frames from a SatNOGS DB server's telemetry API: page by
// page, in whichever shape the server answers (a JSON list, or an object with
// results and next; the next page by its next field, a Link header, or page=N
// until an empty page), with throttling (429 and Retry-After) honoured and server
// or network failures tried again with a growing wait, a bounded number of times.
// The token goes only to the server it was given for; every answer has a deadline
// and a size limit, and the pages of one fetch are bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::link {

struct FetchedFrame {
    std::vector<uint8_t> bytes;
    int64_t receivedMs = 0;  // milliseconds since 1970 UTC
    std::string station;     // the observer; empty when not given
};

struct FetchOptions {
    std::string server;  // https://db.satnogs.org, or the telemetry endpoint itself
    std::string norad;
    std::string token;   // sent in the Authorization header only, to the server's origin only
    std::optional<int64_t> sinceMs, untilMs;
    int timeoutMs = 30000;  // the longest one request may take, its whole answer included
    int firstRetryMs = 1000;
    int longestRetryMs = 60000;
    int longestRetryAfterMs = 600000;  // a longer Retry-After ends the fetch
    int attempts = 6;                  // per page, throttled answers included
    int64_t longestAnswerBytes = int64_t{64} << 20;  // a longer answer ends the fetch
    std::string userAgent = "kestrel-decoder";
    // Set from another thread to end the fetch at once, waits and requests included.
    const std::atomic<bool>* cancel = nullptr;
    // The clock (milliseconds since 1970 UTC) and the pause between tries; the real
    // ones when empty. A pause returns after its time or when the fetch is cancelled.
    std::function<int64_t()> nowMs;
    std::function<void(int ms)> pause;
};

struct FetchOutcome {
    bool complete = false;      // every page was read
    bool tokenRefused = false;  // 401 or 403
    bool cancelled = false;     // ended by FetchOptions::cancel
    std::string why;            // when not complete
    uint64_t pages = 0, frames = 0, badItems = 0;
    std::optional<int64_t> newestMs;  // the newest time of reception fetched
    int64_t startedMs = 0;            // the time the fetch began
    // Frames stamped later than startedMs: counted, and the first few named.
    uint64_t futureFrames = 0;
    std::vector<FetchedFrame> futureNamed;  // without their bytes
    static constexpr size_t kFutureNamed = 5;
};

// Each page's frames, in the order the server gave them; false stops the fetch.
using PageSink = std::function<bool(std::vector<FetchedFrame>& frames)>;
// What the fetch has to say on the way (a wait, a retry): never the token.
using FetchSay = std::function<void(const std::string& text)>;

// Runs its own event loop until the fetch ends; needs a QCoreApplication.
FetchOutcome FetchSatnogs(const FetchOptions& options, const PageSink& sink, const FetchSay& say = {});

// The first page's address: the telemetry endpoint with the satellite and the span.
std::string TelemetryUrl(const FetchOptions& options);

// The fetch's clock: options.nowMs, or the system's.
int64_t FetchNowMs(const FetchOptions& options);

// What one page of the telemetry API holds.
struct SatnogsPage {
    std::vector<FetchedFrame> frames;
    uint64_t items = 0, badItems = 0;  // every item, and those without a hex frame and a time
    std::optional<std::string> next;   // the next page by the next field or the Link header, resolved
    std::optional<uint64_t> count;     // the number of items the server announces for the whole list
    bool plainList = false;            // a JSON list (without links it is paged by page=N)
};

// Reads a page (its body, its Link header) asked at pageUrl; none, and why, when
// the body is no telemetry list.
std::optional<SatnogsPage> ParseSatnogsPage(std::string_view body, std::string_view link, const std::string& pageUrl,
                                            std::string& why);

}  // namespace kestrel::link
