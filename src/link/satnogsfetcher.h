// Fetching a satellite's frames from a SatNOGS DB server's telemetry API: page by
// page, in whichever shape the server answers (a JSON list, or an object with
// results and next; the next page by its next field, a Link header, or page=N
// until an empty page), with throttling (429 and Retry-After) honoured and server
// or network failures tried again with a growing wait, a bounded number of times.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
    std::string token;   // sent in the Authorization header only
    std::optional<int64_t> sinceMs, untilMs;
    int timeoutMs = 30000;
    int firstRetryMs = 1000;
    int longestRetryMs = 60000;
    int longestRetryAfterMs = 600000;  // a longer Retry-After ends the fetch
    int attempts = 6;                  // per page, throttled answers included
    std::string userAgent = "kestrel-decoder";
    // Set from another thread to end the fetch at once, waits and requests included.
    const std::atomic<bool>* cancel = nullptr;
};

struct FetchOutcome {
    bool complete = false;      // every page was read
    bool tokenRefused = false;  // 401 or 403
    bool cancelled = false;     // ended by FetchOptions::cancel
    std::string why;            // when not complete
    uint64_t pages = 0, frames = 0, badItems = 0;
    std::optional<int64_t> newestMs;  // the newest time of reception fetched
};

// Each page's frames, in the order the server gave them; false stops the fetch.
using PageSink = std::function<bool(std::vector<FetchedFrame>& frames)>;
// What the fetch has to say on the way (a wait, a retry): never the token.
using FetchSay = std::function<void(const std::string& text)>;

// Runs its own event loop until the fetch ends; needs a QCoreApplication.
FetchOutcome FetchSatnogs(const FetchOptions& options, const PageSink& sink, const FetchSay& say = {});

// The first page's address: the telemetry endpoint with the satellite and the span.
std::string TelemetryUrl(const FetchOptions& options);

}  // namespace kestrel::link
