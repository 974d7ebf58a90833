#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>

// The update feed's one network request: GET over https with a fixed user agent, an idle
// time-out and an overall deadline, a bounded body, and no redirect away from https.
namespace UpdateFeedFetcher {

struct Limits
{
    int idleTimeoutMs = 8000;
    int overallDeadlineMs = 20000;
    qint64 maximumBodyBytes = 1024 * 1024;
    int maximumRedirects = 5;
    // Lets the first request go to a plain-http address (the tests' local server). Redirects
    // must reach https all the same.
    bool allowPlainHttpOrigin = false;
};

inline constexpr char userAgent[] = "Purlex";

// Calls `done` exactly once, on a later turn of the calling thread's event loop: the body of a
// 2xx answer, or nothing on any failure (scheme refused, transport error, status, time-out,
// body too large, redirect refused).
void fetch(const QUrl &url, const Limits &limits, std::function<void(std::optional<QByteArray>)> done);

} // namespace UpdateFeedFetcher
