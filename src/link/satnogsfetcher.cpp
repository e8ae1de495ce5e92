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

#include "satnogscsv.h"

namespace kestrel::link {

namespace {

constexpr int kMostPages = 1000000;
// How often a request or a wait looks whether the fetch was cancelled.
constexpr int kCancelPollMs = 50;

bool Cancelled(const FetchOptions& options) { return options.cancel != nullptr && options.cancel->load(); }

// A loop that also ends when the fetch is cancelled.
void RunUntil(QEventLoop& loop, const FetchOptions& options) {
    if (Cancelled(options)) return;
    QTimer poll;
    if (options.cancel != nullptr) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &options] {
            if (Cancelled(options)) loop.quit();
        });
        poll.start(kCancelPollMs);
    }
    loop.exec();
}

struct Answer {
    int status = 0;  // 0: no HTTP answer (a network failure)
    QString error;
    QByteArray body;
    QByteArray link, retryAfter;
};

Answer Get(QNetworkAccessManager& network, const QUrl& url, const FetchOptions& options) {
    QNetworkRequest request{url};
    request.setRawHeader("Authorization", QByteArray("Token ") + QByteArray::fromStdString(options.token));
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(options.userAgent));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(options.timeoutMs);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    RunUntil(loop, options);
    if (!reply->isFinished()) reply->abort();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.status == 0) answer.error = reply->errorString();
    if (reply->isOpen()) answer.body = reply->readAll();
    answer.link = reply->rawHeader("Link");
    answer.retryAfter = reply->rawHeader("Retry-After");
    reply->deleteLater();
    return answer;
}

void Wait(int ms, const FetchOptions& options) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    RunUntil(loop, options);
}

// Retry-After: seconds, or an HTTP date; none when it says neither.
std::optional<int64_t> RetryAfterMs(const QByteArray& value) {
    bool ok = false;
    const qint64 seconds = value.trimmed().toLongLong(&ok);
    if (ok) return seconds < 0 ? std::nullopt : std::optional<int64_t>(seconds * 1000);
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value.trimmed()), Qt::RFC2822Date);
    if (!when.isValid()) return std::nullopt;
    return std::max<int64_t>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
}

// The rel="next" target of a Link header.
std::optional<QString> LinkNext(const QByteArray& link) {
    static const QRegularExpression part(QStringLiteral(R"(<([^>]*)>\s*((?:;[^,<]*)*))"));
    for (auto it = part.globalMatch(QString::fromLatin1(link)); it.hasNext();) {
        const auto match = it.next();
        static const QRegularExpression next(QStringLiteral(R"(;\s*rel\s*=\s*"?([^";]*\s)?next[\s"]?)"));
        if (next.match(match.captured(2)).hasMatch()) return match.captured(1);
    }
    return std::nullopt;
}

QString IsoTime(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// What an item gives: its frame, time and observer; false when it holds no frame or time.
bool ReadItem(const QJsonValue& value, FetchedFrame& frame) {
    const QJsonObject item = value.toObject();
    const auto bytes = ParseHexFrame(item.value(QStringLiteral("frame")).toString().toStdString());
    const auto time = ParseSatnogsTime(item.value(QStringLiteral("timestamp")).toString().toStdString());
    if (!bytes || !time) return false;
    frame.bytes = *bytes;
    frame.receivedMs = *time;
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

QString Shown(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

}  // namespace

std::string TelemetryUrl(const FetchOptions& options) {
    QUrl url(QString::fromStdString(options.server));
    QString path = url.path();
    if (!path.contains(QStringLiteral("/api/telemetry"))) {
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        path += QStringLiteral("/api/telemetry/");
    }
    url.setPath(path);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("satellite"), QString::fromStdString(options.norad));
    if (options.sinceMs) query.addQueryItem(QStringLiteral("start"), IsoTime(*options.sinceMs));
    if (options.untilMs) query.addQueryItem(QStringLiteral("end"), IsoTime(*options.untilMs));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

FetchOutcome FetchSatnogs(const FetchOptions& options, const PageSink& sink, const FetchSay& say) {
    FetchOutcome outcome;
    QNetworkAccessManager network;
    QUrl url(QString::fromStdString(TelemetryUrl(options)));
    // A list without links is paged by page=N until a page is empty.
    int pageNumber = 1;
    QByteArray lastBody;
    while (true) {
        Answer answer;
        int wait = options.firstRetryMs;
        for (int attempt = 1;; ++attempt) {
            answer = Get(network, url, options);
            if (Cancelled(options)) break;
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
            if (!throttled && answer.status != 0 && answer.status < 500) {
                outcome.why = "the server answered HTTP " + std::to_string(answer.status) + " to " +
                              Shown(url).toStdString();
                return outcome;
            }
            const QString problem = answer.status == 0 ? answer.error : QStringLiteral("HTTP %1").arg(answer.status);
            if (attempt >= options.attempts) {
                outcome.why = "gave up on " + Shown(url).toStdString() + " after " + std::to_string(attempt) +
                              " tries: " + problem.toStdString();
                return outcome;
            }
            int pause = wait;
            if (throttled) {
                const auto after = RetryAfterMs(answer.retryAfter);
                if (after && *after > options.longestRetryAfterMs) {
                    outcome.why = "the server asks to wait " + std::to_string(*after / 1000) +
                                  " s before the next request; fetch again later";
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
        ++outcome.pages;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
        QJsonArray items;
        std::optional<QUrl> next;
        if (document.isArray()) {
            items = document.array();
            if (const auto link = LinkNext(answer.link)) {
                next = url.resolved(QUrl(*link));
            } else if (!items.isEmpty() && answer.body != lastBody) {
                QUrlQuery query(url);
                query.removeAllQueryItems(QStringLiteral("page"));
                query.addQueryItem(QStringLiteral("page"), QString::number(++pageNumber));
                QUrl following = url;
                following.setQuery(query);
                next = following;
            }
        } else if (document.isObject() && document.object().value(QStringLiteral("results")).isArray()) {
            items = document.object().value(QStringLiteral("results")).toArray();
            const QJsonValue nextValue = document.object().value(QStringLiteral("next"));
            if (nextValue.isString() && !nextValue.toString().isEmpty()) next = url.resolved(QUrl(nextValue.toString()));
            else if (const auto link = LinkNext(answer.link)) next = url.resolved(QUrl(*link));
        } else {
            outcome.why = "the server's answer to " + Shown(url).toStdString() + " is no telemetry list" +
                          (error.error != QJsonParseError::NoError ? ": " + error.errorString().toStdString() : "");
            return outcome;
        }
        // A server that ignores page= serves the same list again: it is not taken twice.
        if (answer.body == lastBody) return outcome.complete = true, outcome;
        lastBody = answer.body;
        std::vector<FetchedFrame> frames;
        frames.reserve(static_cast<size_t>(items.size()));
        for (const QJsonValue& item : items) {
            FetchedFrame frame;
            if (!ReadItem(item, frame)) {
                ++outcome.badItems;
                continue;
            }
            if (!outcome.newestMs || frame.receivedMs > *outcome.newestMs) outcome.newestMs = frame.receivedMs;
            frames.push_back(std::move(frame));
        }
        outcome.frames += frames.size();
        if (!frames.empty() && sink && !sink(frames)) {
            outcome.cancelled = Cancelled(options);
            outcome.why = outcome.cancelled ? "cancelled" : "stopped";
            return outcome;
        }
        if (!next || items.isEmpty() || outcome.pages >= kMostPages) break;
        if (next->scheme() != url.scheme() && !(url.scheme() == QLatin1String("http") && next->scheme() == QLatin1String("https"))) {
            outcome.why = "the next page's address " + Shown(*next).toStdString() + " changes the scheme";
            return outcome;
        }
        url = *next;
    }
    outcome.complete = true;
    return outcome;
}

}  // namespace kestrel::link
