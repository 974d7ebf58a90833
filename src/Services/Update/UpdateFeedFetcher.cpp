/*
 * Loads one small document into memory within limits of time, size and redirects. Each fetch
 * creates its own FeedRequest, driven by the reply's signals and a deadline timer on the calling
 * thread, which therefore needs a running event loop. Every ending goes through finish, which
 * hands over the body or nothing, and m_finished keeps later signals from ending the request
 * again.
 */
#include "Services/Update/UpdateFeedFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace {

// One request with its own manager; deletes itself once `done` has been called.
class FeedRequest : public QObject
{
public:
    FeedRequest(const UpdateFeedFetcher::Limits &limits, std::function<void(std::optional<QByteArray>)> done)
        : m_limits(limits)
        , m_done(std::move(done))
    {
    }

    void start(const QUrl &url)
    {
        const bool secure = url.scheme() == u"https";
        const bool plainAllowed = m_limits.allowPlainHttpOrigin && url.scheme() == u"http";
        if (url.host().isEmpty() || (!secure && !plainAllowed)) {
            // The refusal is put off to the event loop so that `done` does not run inside fetch;
            // the caller sees the same order as with a real request.
            QTimer::singleShot(0, this, [this] { finish(std::nullopt); });
            return;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(UpdateFeedFetcher::userAgent));
        // This limit starts anew whenever data moves, so a server that sends a byte now and then
        // could hold the request open; m_deadline bounds the total, redirects included.
        request.setTransferTimeout(m_limits.idleTimeoutMs);
        // Under this policy Qt waits at each redirect until redirectAllowed is emitted, which lets
        // the handler below judge the target before it is contacted.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(m_limits.maximumRedirects);
        m_reply = m_manager.get(request);

        connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
            if (target.scheme() == u"https" && !target.host().isEmpty())
                emit m_reply->redirectAllowed();
            else
                fail();
        });
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            // Refuses early when the server announces too much. The header may be missing, so
            // readAvailable counts the bytes received as well.
            if (length.isValid() && length.toLongLong() > m_limits.maximumBodyBytes)
                fail();
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readAvailable(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail(); });
        m_deadline.start(m_limits.overallDeadlineMs);
    }

private:
    void readAvailable()
    {
        if (m_finished)
            return;
        // A redirect's own body is not the feed.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) {
            m_reply->readAll();
            return;
        }
        // One byte more than fits is asked for, to tell a full body from one too large: with a
        // limit of 100 and 98 held, up to 3 are read, and a total of 101 fails while 100 passes.
        const qint64 room = m_limits.maximumBodyBytes - m_body.size();
        m_body += m_reply->read(room + 1);
        if (m_body.size() > m_limits.maximumBodyBytes)
            fail();
    }

    void replyFinished()
    {
        if (m_finished)
            return;
        readAvailable();
        // Reading the rest may have exceeded the limit and already ended the request.
        if (m_finished)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            finish(std::nullopt);
            return;
        }
        finish(m_body);
    }

    void fail()
    {
        if (m_finished)
            return;
        finish(std::nullopt);
    }

    void finish(std::optional<QByteArray> body)
    {
        m_finished = true;
        m_deadline.stop();
        if (m_reply) {
            // abort() makes the reply emit finished, so its signals are cut first; otherwise
            // replyFinished would be entered from here.
            m_reply->disconnect(this);
            m_reply->abort();
        }
        auto done = std::move(m_done);
        // Deletion waits for the event loop, so the object still exists while `done` runs.
        deleteLater();
        done(std::move(body));
    }

    UpdateFeedFetcher::Limits m_limits;
    std::function<void(std::optional<QByteArray>)> m_done;
    QNetworkAccessManager m_manager;
    // Belongs to m_manager, which deletes it along with the request. Null when start refused the
    // URL.
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QByteArray m_body;
    bool m_finished = false;
};

} // namespace

void UpdateFeedFetcher::fetch(const QUrl &url, const Limits &limits,
                              std::function<void(std::optional<QByteArray>)> done)
{
    auto *request = new FeedRequest(limits, std::move(done));
    request->start(url);
}
