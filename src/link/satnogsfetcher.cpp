// The SatNOGS DB telemetry fetch.
#include "satnogsfetcher.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <unordered_set>

#include "satnogscsv.h"

namespace kestrel::link {

namespace {

// The last resort for a server that announces no count and never ends its pages.
constexpr uint64_t kMostPages = 1000000;
// Pages past those the server's count announces (at least, or a tenth more): frames
// uploaded while the fetch runs.
constexpr uint64_t kExtraPages = 10;
// How often a request or a wait looks whether the fetch was cancelled.
constexpr int kCancelPollMs = 50;
// The longest wait a Retry-After can ask for; any longer one is as good as a day.
constexpr int64_t kDayMs = 86400000;

// Without a cancel flag a fetch is never cancelled.
bool Cancelled(const FetchOptions& options) { return options.cancel != nullptr && options.cancel->load(); }

// A loop that also ends when the fetch is cancelled.
void RunUntil(QEventLoop& loop, const FetchOptions& options) {
    // An already cancelled fetch does not wait at all; the caller then aborts the unfinished
    // reply.
    if (Cancelled(options)) return;
    // The loop cannot see the flag change by itself, so a timer looks every 50 ms and quits it.
    QTimer poll;
    if (options.cancel != nullptr) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &options] {
            if (Cancelled(options)) loop.quit();
        });
        poll.start(kCancelPollMs);
    }
    loop.exec();
}

std::string MegabytesText(int64_t bytes) {
    // Whole mebibytes read as MB: 8388608 gives "8 MB", 1000000 gives "1000000 bytes".
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

struct Answer {
    int status = 0;  // 0: no whole HTTP answer (a network failure, or past the deadline)
    QString error;
    bool tooLarge = false;  // longer than options.longestAnswerBytes
    QByteArray body;
    QByteArray link, retryAfter;
};

// One request, its answer read as it comes: never more than the longest answer
// allowed is held, and the whole answer must be in within the timeout.
Answer Get(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options) {
    QNetworkRequest request{url};
    // Sent as "Token " followed by the token.
    request.setRawHeader("Authorization", QByteArray("Token ") + QByteArray::fromStdString(options.token));
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(options.userAgent));
    // Redirects are followed only within the same scheme, host and port, so the Authorization
    // header goes nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The transfer timeout aborts when no data flows for that long; the deadline below bounds the
    // whole answer.
    request.setTransferTimeout(options.timeoutMs);
    QNetworkReply* reply = network.get(request);
    Answer answer;
    bool late = false;
    QEventLoop loop;
    const auto take = [&] {
        // Nothing more is taken once too large, or after an abort has closed the reply.
        if (answer.tooLarge || !reply->isOpen()) return;
        // What has come, and never past one byte more than allowed (read(n) makes room for all n).
        answer.body += reply->read(std::min<qint64>(reply->bytesAvailable(), options.longestAnswerBytes + 1 - answer.body.size()));
        if (answer.body.size() > options.longestAnswerBytes) {
            answer.tooLarge = true;
            reply->abort();
        }
    };
    // An announced Content-Length over the limit aborts before any body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > options.longestAnswerBytes && !answer.tooLarge) {
            answer.tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    // Finished also follows an abort, so each way out of the loop ends it.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Marking late makes the status 0 even if headers had come.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        late = true;
        reply->abort();
    });
    deadline.start(options.timeoutMs);
    RunUntil(loop, options);
    // The loop also ends on cancellation, leaving the reply unfinished; it is aborted here.
    if (!reply->isFinished()) reply->abort();
    // Collects bytes still buffered when finished came.
    take();
    answer.status = late ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Rounded up to whole seconds: 2500 ms reads "3 s".
    if (late) answer.error = QStringLiteral("no whole answer within %1 s").arg((options.timeoutMs + 999) / 1000);
    else if (answer.status == 0) answer.error = reply->errorString();
    answer.link = reply->rawHeader("Link");
    answer.retryAfter = reply->rawHeader("Retry-After");
    // Deleted later, since the reply may still have queued signals.
    reply->deleteLater();
    return answer;
}

void Wait(int ms, const FetchOptions& options) {
    // A pause given in the options replaces the timer wait.
    if (options.pause) return options.pause(ms);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    RunUntil(loop, options);
}

// An HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT", the
// older "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994".
std::optional<int64_t> HttpDateMs(const QString& text) {
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral(R"(^[A-Za-z]{3}, (?<d>\d\d) (?<m>[A-Za-z]{3}) (?<y>\d{4}) (?<t>\d\d:\d\d:\d\d) GMT$)")),
        QRegularExpression(QStringLiteral(R"(^[A-Za-z]+, (?<d>\d\d)-(?<m>[A-Za-z]{3})-(?<y>\d\d) (?<t>\d\d:\d\d:\d\d) GMT$)")),
        QRegularExpression(QStringLiteral(R"(^[A-Za-z]{3} (?<m>[A-Za-z]{3}) (?<d>[ \d]\d) (?<t>\d\d:\d\d:\d\d) (?<y>\d{4})$)")),
    };
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const QRegularExpression& form : forms) {
        const auto match = form.match(text);
        if (!match.hasMatch()) continue;
        int year = match.captured(u"y").toInt();
        // A two-digit year is the one nearest to now of its century's choices.
        if (match.captured(u"y").size() == 2) year += year < 70 ? 2000 : 1900;
        // Month names must match the list exactly; an unknown one gives index -1, month 0 and an
        // invalid date.
        const QDate date(year, static_cast<int>(months.indexOf(match.captured(u"m"))) + 1,
                         match.captured(u"d").trimmed().toInt());
        const QTime time = QTime::fromString(match.captured(u"t"), QStringLiteral("HH:mm:ss"));
        // Only the first form that matches is tried; an invalid date in it gives no time.
        if (!date.isValid() || !time.isValid()) return std::nullopt;
        return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    }
    return std::nullopt;
}

// Retry-After: whole seconds, or an HTTP date; none when it says neither. The wait
// is at most a day, however long the number.
std::optional<int64_t> RetryAfterMs(const QByteArray& value, int64_t nowMs) {
    const QByteArray text = value.trimmed();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        qsizetype zeros = 0;
        while (zeros + 1 < text.size() && text[zeros] == '0') ++zeros;
        const QByteArray number = text.mid(zeros);
        // Ten or more digits are a billion seconds or more, far past a day, so the multiplication
        // is never done.
        if (number.size() > 9) return kDayMs;
        // "120" gives 120000 ms.
        return std::min<int64_t>(number.toLongLong() * 1000, kDayMs);
    }
    const auto when = HttpDateMs(QString::fromLatin1(text));
    if (!when) return std::nullopt;
    // A date already past means no wait.
    return std::clamp<int64_t>(*when - nowMs, 0, kDayMs);
}

// The rel="next" target of a Link header.
std::optional<QString> LinkNext(const QByteArray& link) {
    // Each "<target>; parameters" part of the header; capture 2 holds the parameters.
    static const QRegularExpression part(QStringLiteral(R"(<([^>]*)>\s*((?:;[^,<]*)*))"));
    for (auto it = part.globalMatch(QString::fromLatin1(link)); it.hasNext();) {
        const auto match = it.next();
        // Matches rel=next and a quoted list holding next among other tokens, such as rel="prev
        // next".
        static const QRegularExpression next(QStringLiteral(R"(;\s*rel\s*=\s*"?([^";]*\s)?next[\s"]?)"));
        if (next.match(match.captured(2)).hasMatch()) return match.captured(1);
    }
    return std::nullopt;
}

QString IsoTime(int64_t ms) {
    // ISO 8601 in UTC with milliseconds, the form the start and end query items use.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// What an item gives: its frame, time and observer; false when it holds no frame or time.
bool ReadItem(const QJsonValue& value, FetchedFrame& frame) {
    const QJsonObject item = value.toObject();
    const auto bytes = ParseHexFrame(item.value(QStringLiteral("frame")).toString().toStdString());
    const auto time = ParseSatnogsTime(item.value(QStringLiteral("timestamp")).toString().toStdString());
    // An item with no readable frame or time is dropped; the page counts it as bad.
    if (!bytes || !time) return false;
    frame.bytes = *bytes;
    frame.receivedMs = *time;
    // The first key holding a non-empty string or a number names the station; a number is written
    // as an integer, and with none the station is left as it was.
    for (const char* key : {"observer", "station", "station_name"}) {
        const QJsonValue station = item.value(QLatin1String(key));
        if (station.isString() && !station.toString().isEmpty()) {
            frame.station = station.toString().toStdString();
            break;
        }
        if (station.isDouble()) {
            frame.station = QString::number(station.toInteger()).toStdString();
            break;
        }
    }
    return true;
}

// User info is left out, so credentials in an address are never shown in a message.
QString Shown(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

// Where a token may go: the scheme, host and port it was given for.
struct Origin {
    QString scheme, host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

Origin OriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The scheme's usual port fills in a missing one, so an https address without a port and one
    // with :443 count as the same origin.
    const int usual = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return {scheme, url.host().toLower(), url.port(usual)};
}

QString OriginText(const Origin& origin) {
    return origin.scheme + QStringLiteral("://") + origin.host + QLatin1Char(':') + QString::number(origin.port);
}

// Pages asked in this fetch, kept as hashes of their addresses: a fetch of a million
// pages keeps 8 MB, not their text.
class AskedPages {
public:
    // False when the page was asked before.
    bool Add(const QUrl& url) {
        // insert's second is false when the hash was already there.
        return hashes_.insert(std::hash<std::string>{}(url.toString(QUrl::FullyEncoded).toStdString())).second;
    }

private:
    std::unordered_set<size_t> hashes_;
};

}  // namespace

int64_t FetchNowMs(const FetchOptions& options) {
    // The options may supply their own clock.
    return options.nowMs ? options.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

std::string TelemetryUrl(const FetchOptions& options) {
    QUrl url(QString::fromStdString(options.server));
    QString path = url.path();
    // The server may be given as the telemetry endpoint itself or as a base; trailing slashes are
    // dropped before the endpoint is added, so a base path of "/" becomes "/api/telemetry/".
    if (!path.contains(QStringLiteral("/api/telemetry"))) {
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        path += QStringLiteral("/api/telemetry/");
    }
    url.setPath(path);
    // Any query items already in the server address are kept, and satellite, start and end are
    // added.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("satellite"), QString::fromStdString(options.norad));
    if (options.sinceMs) query.addQueryItem(QStringLiteral("start"), IsoTime(*options.sinceMs));
    if (options.untilMs) query.addQueryItem(QStringLiteral("end"), IsoTime(*options.untilMs));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<SatnogsPage> ParseSatnogsPage(std::string_view body, std::string_view link, const std::string& pageUrl,
                                            std::string& why) {
    const QUrl url(QString::fromStdString(pageUrl));
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    const QByteArray linkHeader(link.data(), static_cast<qsizetype>(link.size()));
    SatnogsPage page;
    QJsonArray items;
    std::optional<QString> next;
    // Two shapes are read: a plain array, whose next page only a Link header gives, or an object
    // with results, whose "next" field comes first and Link second.
    if (document.isArray()) {
        items = document.array();
        page.plainList = true;
        next = LinkNext(linkHeader);
    } else if (document.isObject() && document.object().value(QStringLiteral("results")).isArray()) {
        const QJsonObject object = document.object();
        items = object.value(QStringLiteral("results")).toArray();
        const QJsonValue nextValue = object.value(QStringLiteral("next"));
        if (nextValue.isString() && !nextValue.toString().isEmpty()) next = nextValue.toString();
        else next = LinkNext(linkHeader);
        const QJsonValue count = object.value(QStringLiteral("count"));
        const double announced = count.toDouble(-1);
        // A count is taken only as a non-negative whole number up to 2^53, the range in which
        // doubles hold integers exactly.
        if (count.isDouble() && announced >= 0 && announced <= 9007199254740992.0 && announced == std::floor(announced))
            page.count = static_cast<uint64_t>(announced);
    } else {
        why = "the server's answer to " + Shown(url).toStdString() + " is no telemetry list" +
              (error.error != QJsonParseError::NoError ? ": " + error.errorString().toStdString() : "");
        return std::nullopt;
    }
    if (next) {
        // A relative next link is resolved against this page's address; an invalid result leaves
        // no next page.
        const QUrl resolved = url.resolved(QUrl(*next));
        if (resolved.isValid()) page.next = resolved.toString(QUrl::FullyEncoded).toStdString();
    }
    // Counts every item, bad ones included, so page sizes reflect what the server served.
    page.items = static_cast<uint64_t>(items.size());
    page.frames.reserve(static_cast<size_t>(items.size()));
    for (const QJsonValue& item : items) {
        FetchedFrame frame;
        if (ReadItem(item, frame)) page.frames.push_back(std::move(frame));
        else ++page.badItems;
    }
    return page;
}

FetchOutcome FetchSatnogs(const FetchOptions& options, const PageSink& sink, const FetchSay& say) {
    FetchOutcome outcome;
    outcome.startedMs = FetchNowMs(options);
    QNetworkAccessManager network;
    QUrl url(QString::fromStdString(TelemetryUrl(options)));
    // The token goes to this origin only, and the pages are followed only there.
    const Origin origin = OriginOf(url);
    AskedPages asked;
    // The first address is recorded too, so a next link back to it is caught as a loop.
    asked.Add(url);
    // A list without links is paged by page=N until a page is empty; once the server
    // has linked its pages, a page without a link is the last.
    int pageNumber = 1;
    bool linked = false;
    QByteArray lastBody;
    // From the first page that announces a count: the pages it takes, and a margin.
    std::optional<uint64_t> mostPages;
    std::string announced;
    while (true) {
        Answer answer;
        // The backoff doubles after each failure that is not a throttle, up to longestRetryMs.
        int wait = options.firstRetryMs;
        for (int attempt = 1;; ++attempt) {
            answer = Get(network, url, options);
            // A cancellation during the request leaves the retry loop and is reported below.
            if (Cancelled(options)) break;
            if (answer.tooLarge) {
                outcome.why = "the server's answer to " + Shown(url).toStdString() + " is longer than " +
                              MegabytesText(options.longestAnswerBytes) + ", the most a page may be";
                return outcome;
            }
            if (answer.status >= 200 && answer.status < 300) break;
            if (answer.status == 401 || answer.status == 403) {
                outcome.tokenRefused = true;
                outcome.why = "the server refused the token (HTTP " + std::to_string(answer.status) +
                              "): check --token (SatNOGS DB shows yours under your profile's API key)";
                return outcome;
            }
            // A page past the last one of page=N paging.
            if (answer.status == 404 && pageNumber > 1) return outcome.complete = true, outcome;
            const bool throttled = answer.status == 429;
            // Other 4xx answers are final; network failures (status 0), 5xx and 429 are retried.
            if (!throttled && answer.status != 0 && answer.status < 500) {
                outcome.why = "the server answered HTTP " + std::to_string(answer.status) + " to " +
                              Shown(url).toStdString();
                return outcome;
            }
            const QString problem = answer.status == 0 ? answer.error : QStringLiteral("HTTP %1").arg(answer.status);
            // attempts counts the first try: with 3, the third failure gives up.
            if (attempt >= options.attempts) {
                outcome.why = "gave up on " + Shown(url).toStdString() + " after " + std::to_string(attempt) +
                              " tries: " + problem.toStdString();
                return outcome;
            }
            int pause = wait;
            if (throttled) {
                // Too long a Retry-After ends the fetch; an absent or unreadable one falls back to
                // the current backoff, which a throttle does not double.
                const auto after = RetryAfterMs(answer.retryAfter, FetchNowMs(options));
                if (after && *after > options.longestRetryAfterMs) {
                    outcome.why = "the server asks to wait " +
                                  (*after >= kDayMs ? std::string("a day or more") : std::to_string(*after / 1000) + " s") +
                                  " before the next request; fetch again later";
                    return outcome;
                }
                if (after) pause = static_cast<int>(*after);
            } else {
                wait = std::min(wait * 2, options.longestRetryMs);
            }
            if (say)
                say(problem.toStdString() + (throttled ? ": the server throttles" : "") + "; trying again in " +
                    std::to_string((pause + 999) / 1000) + " s");
            Wait(pause, options);
            if (Cancelled(options)) break;
        }
        if (Cancelled(options)) {
            outcome.cancelled = true;
            outcome.why = "cancelled";
            return outcome;
        }
        // Counts every page answered, even one that then fails to parse.
        ++outcome.pages;
        std::string why;
        auto page = ParseSatnogsPage(std::string_view(answer.body.constData(), static_cast<size_t>(answer.body.size())),
                                     std::string_view(answer.link.constData(), static_cast<size_t>(answer.link.size())),
                                     url.toString(QUrl::FullyEncoded).toStdString(), why);
        if (!page) {
            outcome.why = why;
            return outcome;
        }
        std::optional<QUrl> next;
        if (page->next) {
            next = QUrl(QString::fromStdString(*page->next));
            linked = true;
        } else if (!linked && page->plainList && page->items > 0 && answer.body != lastBody) {
            QUrlQuery query(url);
            query.removeAllQueryItems(QStringLiteral("page"));
            query.addQueryItem(QStringLiteral("page"), QString::number(++pageNumber));
            QUrl following = url;
            following.setQuery(query);
            next = following;
        }
        // A server that ignores page= serves the same list again: it is not taken twice.
        if (answer.body == lastBody) return outcome.complete = true, outcome;
        lastBody = answer.body;
        if (!mostPages && page->count && page->items > 0) {
            // Ceiling division: 250 frames at 100 a page is 3 pages, allowing 3 + max(10, 0) = 13;
            // 5000 at 100 is 50 pages, allowing 50 + max(10, 5) = 60.
            const uint64_t pages = (*page->count + page->items - 1) / page->items;
            mostPages = pages + std::max(kExtraPages, pages / 10);
            announced = "the server announced " + std::to_string(*page->count) + " frames, " + std::to_string(pages) +
                        " pages of " + std::to_string(page->items);
        }
        outcome.badItems += page->badItems;
        for (const FetchedFrame& frame : page->frames) {
            // The newest time is taken over every frame; only those dated after the fetch began
            // count as future, and the first kFutureNamed of them are named.
            if (!outcome.newestMs || frame.receivedMs > *outcome.newestMs) outcome.newestMs = frame.receivedMs;
            if (frame.receivedMs <= outcome.startedMs) continue;
            if (outcome.futureFrames++ < FetchOutcome::kFutureNamed)
                outcome.futureNamed.push_back({{}, frame.receivedMs, frame.station});
        }
        outcome.frames += page->frames.size();
        // A sink that returns false stops the fetch, reported as cancelled if the flag is set and
        // as stopped otherwise.
        if (!page->frames.empty() && sink && !sink(page->frames)) {
            outcome.cancelled = Cancelled(options);
            outcome.why = outcome.cancelled ? "cancelled" : "stopped";
            return outcome;
        }
        // No next page, or an empty page, ends a complete fetch.
        if (!next || page->items == 0) break;
        // Checked before any request, so the token never goes to another origin.
        if (OriginOf(*next) != origin) {
            outcome.why = "the next page's address " + Shown(*next).toStdString() + " is on another server than " +
                          OriginText(origin).toStdString() + ", the only one the token goes to: not followed";
            return outcome;
        }
        if (mostPages && outcome.pages >= *mostPages) {
            outcome.why = announced + ", and its pages go on past " + std::to_string(*mostPages) + ": stopped";
            return outcome;
        }
        if (outcome.pages >= kMostPages) {
            outcome.why = "the server's pages go on past " + std::to_string(kMostPages) + ": stopped";
            return outcome;
        }
        // A page already asked means the server's links go round.
        if (!asked.Add(*next)) {
            outcome.why = "the next page's address " + Shown(*next).toStdString() +
                          " was asked already in this fetch: the server's pages go round, stopped";
            return outcome;
        }
        url = *next;
    }
    outcome.complete = true;
    return outcome;
}

}  // namespace kestrel::link
