/*
 * Runs the update feed fetcher against a real HTTP server on the loopback interface, so sockets,
 * headers and time-outs are exercised rather than mocked. A test sets the server's responder, then
 * calls fetchFrom for the raw body or checkAgainst for the verdict of an UpdateCheckService built
 * on the same fetcher. Both helpers spin the event loop until the callback arrives, and the server
 * answers from that same loop and thread. A missing body stands for every kind of failure, so
 * several tests also look at elapsed time or the recorded requests to tell why a fetch ended.
 */
#include "Services/Update/UpdateCheckService.h"
#include "Services/Update/UpdateFeedFetcher.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A one-answer HTTP server on 127.0.0.1. Each request is answered by `respond`, which writes
// whatever it likes to the socket (or nothing at all).
class LocalServer : public QObject
{
public:
    // Must be set before a request arrives, because calling an empty std::function throws.
    std::function<void(QTcpSocket *, const QByteArray &request)> respond;
    QList<QByteArray> requests;

    // Listening without a port number lets the system pick a free one, so parallel test runs do
    // not collide.
    LocalServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *buffer = new QByteArray;
                // The buffer lives as long as its socket. Sockets are children of m_server, which
                // is destroyed before the QObject base, so this connection still frees the buffers
                // of sockets left open at the end.
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // TCP may deliver a request in pieces; nothing is recorded or answered until
                    // the blank line that ends the headers has arrived.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    requests << *buffer;
                    const QByteArray request = *buffer;
                    // Cleared before responding, so a second request on the same connection would
                    // start from an empty buffer; the responder gets the copy.
                    buffer->clear();
                    respond(socket, request);
                });
            }
        });
    }

    QUrl url(const QString &path = u"/feed.json"_qs) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_qs.arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};

// Content-Length is taken from the body, so answer(200, "{}") announces 2. Each extra header must
// bring its own CRLF, since the blank line follows directly.
QByteArray answer(int status, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// disconnectFromHost waits for pending bytes to be written, so even a body of 1 MiB leaves in full
// before the connection closes.
void writeAndClose(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->disconnectFromHost();
}

// Plain HTTP has to be allowed because LocalServer has no TLS. The two time limits are far enough
// apart for a test to tell which one fired, and both lie well below the 15 s the helpers wait.
UpdateFeedFetcher::Limits testLimits()
{
    UpdateFeedFetcher::Limits limits;
    limits.allowPlainHttpOrigin = true;
    limits.idleTimeoutMs = 600;
    limits.overallDeadlineMs = 3000;
    return limits;
}

} // namespace

using Outcome = UpdateCheckService::Outcome;

class TestUpdateFeedFetcher : public QObject
{
    Q_OBJECT

    std::optional<QByteArray> fetchFrom(LocalServer &server, const UpdateFeedFetcher::Limits &limits = testLimits(),
                                        const QString &path = u"/feed.json"_qs)
    {
        // The callback writes to these locals by reference, hence the wait below before returning.
        bool called = false;
        std::optional<QByteArray> body;
        UpdateFeedFetcher::fetch(server.url(path), limits, [&](std::optional<QByteArray> b) {
            called = true;
            body = std::move(b);
        });
        // QTRY_VERIFY_WITH_TIMEOUT returns without a value on failure, which would not compile in
        // a function that returns one; the lambda gives it a void scope. The failure is still
        // recorded against the running test.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(called, 15000); }();
        return body;
    }

    Outcome checkAgainst(LocalServer &server, const QString &currentVersion)
    {
        const auto limits = testLimits();
        // The fetch function is injected, so the service runs its own parsing and comparison on
        // bytes that came over the socket. The limits are captured by copy because the service
        // keeps the lambda.
        UpdateCheckService service(currentVersion, server.url(), UpdateCheckService::HostArchitecture::x86_64,
                                   [limits](const QUrl &url, UpdateCheckService::FetchDone done) {
                                       UpdateFeedFetcher::fetch(url, limits, std::move(done));
                                   });
        std::optional<Outcome> outcome;
        service.check([&](Outcome o) { outcome = o; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 15000); }();
        return outcome.value_or(Outcome::unavailable());
    }

private slots:
    void checkAgainstServedFeed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("kind");
        const QByteArray feed = R"({"version":"1.3.0","assets":{"x86_64":{"url":"https://dl.test/p.tar.gz"}}})";
        QTest::newRow("200 newer") << 200 << feed << u"1.2.9"_qs << int(Outcome::Kind::available);
        QTest::newRow("200 equal") << 200 << feed << u"1.3"_qs << int(Outcome::Kind::upToDate);
        QTest::newRow("200 older") << 200 << feed << u"1.4"_qs << int(Outcome::Kind::upToDate);
        // The 404 and 500 rows serve a valid feed newer than 1.0, so only the status can make them
        // unavailable.
        QTest::newRow("404") << 404 << feed << u"1.0"_qs << int(Outcome::Kind::unavailable);
        QTest::newRow("304") << 304 << QByteArray() << u"1.0"_qs << int(Outcome::Kind::unavailable);
        QTest::newRow("500") << 500 << feed << u"1.0"_qs << int(Outcome::Kind::unavailable);
        QTest::newRow("garbage") << 200 << QByteArray("\x89PNG\r\n\x1a\n garbage") << u"1.0"_qs
                                 << int(Outcome::Kind::unavailable);
    }
    void checkAgainstServedFeed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, current);
        QFETCH(int, kind);
        LocalServer server;
        server.respond = [&](QTcpSocket *socket, const QByteArray &) { writeAndClose(socket, answer(status, body)); };
        // The responder holds references to this row's status and body, which outlive the call.
        const Outcome outcome = checkAgainst(server, current);
        QCOMPARE(int(outcome.kind), kind);
        if (outcome.kind == Outcome::Kind::available)
            QCOMPARE(outcome.release->downloadURL, std::optional<QUrl>(QUrl(u"https://dl.test/p.tar.gz"_qs)));
    }

    void requestCarriesUserAgentAndIsAGet()
    {
        LocalServer server;
        server.respond = [](QTcpSocket *socket, const QByteArray &) { writeAndClose(socket, answer(200, "{}")); };
        QCOMPARE(fetchFrom(server), std::optional<QByteArray>("{}"));
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(server.requests[0].startsWith("GET /feed.json HTTP/1.1\r\n"));
        // The leading CRLF ties the match to the start of a header line, and the trailing one
        // rules out a longer value.
        QVERIFY2(server.requests[0].contains("\r\nUser-Agent: Purlex\r\n"), server.requests[0].constData());
    }

    void truncatedBodyFails()
    {
        LocalServer server;
        // The 17 bytes sent parse as valid JSON, so only the comparison with the announced 200 can
        // reveal the loss.
        server.respond = [](QTcpSocket *socket, const QByteArray &) {
            // Promises 200 bytes, sends a complete-looking document of fewer, then hangs up.
            writeAndClose(socket, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n{\"version\":\"9.0\"}");
        };
        QCOMPARE(fetchFrom(server), std::nullopt);
    }

    void bodyAtTheLimitIsRead()
    {
        LocalServer server;
        // Exactly 1 MiB, 1,048,576 bytes, is the largest body accepted; bodyOverTheLimitFails adds
        // one byte.
        const QByteArray body(1024 * 1024, ' ');
        server.respond = [&](QTcpSocket *socket, const QByteArray &) { writeAndClose(socket, answer(200, body)); };
        const auto result = fetchFrom(server);
        QVERIFY(result);
        QCOMPARE(result->size(), body.size());
    }

    void bodyOverTheLimitFails_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced by Content-Length") << true;
        QTest::newRow("unannounced, read until close") << false;
    }
    // An announced size can be refused from the headers alone. Without Content-Length the body
    // ends when the connection closes, so the bytes have to be counted as they arrive.
    void bodyOverTheLimitFails()
    {
        QFETCH(bool, announced);
        LocalServer server;
        const QByteArray body(1024 * 1024 + 1, ' ');
        server.respond = [&](QTcpSocket *socket, const QByteArray &) {
            if (announced)
                writeAndClose(socket, answer(200, body));
            else
                writeAndClose(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        };
        QCOMPARE(fetchFrom(server), std::nullopt);
    }

    void silentServerTimesOut()
    {
        LocalServer server;
        // Sending nothing leaves the connection open, so the client has to give up by itself.
        server.respond = [](QTcpSocket *, const QByteArray &) {};
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetchFrom(server), std::nullopt);
        // The idle time-out (0.6 s here), well before the overall deadline.
        QVERIFY2(clock.elapsed() < 2500, QByteArray::number(clock.elapsed()));
    }

    void tricklingServerHitsTheOverallDeadline()
    {
        // One byte every 100 ms keeps the idle time-out from ever firing.
        LocalServer server;
        // The client drops the connection at the deadline and the socket may then be deleted while
        // drip still runs; QPointer turns null instead of dangling.
        QList<QPointer<QTcpSocket>> sockets;
        QTimer drip;
        server.respond = [&](QTcpSocket *socket, const QByteArray &) {
            // At ten bytes a second the promised 100,000 bytes would take almost three hours, so
            // the transfer cannot finish before the deadline.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            sockets << socket;
        };
        connect(&drip, &QTimer::timeout, this, [&] {
            for (auto &socket : sockets)
                if (socket)
                    socket->write(" ");
        });
        drip.start(100);
        auto limits = testLimits();
        limits.overallDeadlineMs = 1500;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetchFrom(server, limits), std::nullopt);
        // The lower bound rules out the 600 ms idle time-out as the cause, with 100 ms of slack
        // below the 1500 ms deadline.
        QVERIFY2(clock.elapsed() >= 1400 && clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
    }

    void redirectToPlainHttpIsRefused()
    {
        LocalServer server;
        // The second path would answer with a good body, so a followed redirect would show both as
        // a result and as a second request. Allowing a plain HTTP origin does not extend to
        // redirect targets.
        server.respond = [&](QTcpSocket *socket, const QByteArray &request) {
            if (request.startsWith("GET /feed.json"))
                writeAndClose(socket, answer(302, "", "Location: " + server.url(u"/moved.json"_qs).toEncoded() + "\r\n"));
            else
                writeAndClose(socket, answer(200, R"({"version":"9"})"));
        };
        QCOMPARE(fetchFrom(server), std::nullopt);
        QCOMPARE(server.requests.size(), 1);
    }

    void relativeRedirectFromPlainOriginIsRefused()
    {
        LocalServer server;
        // A relative Location takes its scheme from the origin, so here it resolves to plain HTTP
        // and is refused like an absolute one.
        server.respond = [&](QTcpSocket *socket, const QByteArray &request) {
            if (request.startsWith("GET /feed.json"))
                writeAndClose(socket, answer(301, "", "Location: /moved.json\r\n"));
            else
                writeAndClose(socket, answer(200, R"({"version":"9"})"));
        };
        QCOMPARE(fetchFrom(server), std::nullopt);
        QCOMPARE(server.requests.size(), 1);
    }

    void plainHttpIsNeverFetchedByTheLiveLimits()
    {
        LocalServer server;
        server.respond = [](QTcpSocket *socket, const QByteArray &) { writeAndClose(socket, answer(200, "{}")); };
        QCOMPARE(fetchFrom(server, UpdateFeedFetcher::Limits{}), std::nullopt);
        // A refused fetch could still have opened a connection; running the loop a little longer
        // lets the server record a late request before the count is checked.
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 0);
    }

    void otherSchemesAreRefused_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_qs);
        QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1/feed"_qs);
        QTest::newRow("data") << QUrl(u"data:application/json,{}"_qs);
        QTest::newRow("https without host") << QUrl(u"https:///feed.json"_qs);
    }
    void otherSchemesAreRefused()
    {
        QFETCH(QUrl, url);
        bool called = false;
        // Starts with a value, so the final comparison passes only if the callback really
        // delivered nullopt.
        std::optional<QByteArray> body = QByteArray("unset");
        UpdateFeedFetcher::fetch(url, testLimits(), [&](std::optional<QByteArray> b) {
            called = true;
            body = std::move(b);
        });
        // Even a URL refused at once reports through the event loop, so callers may finish their
        // own setup after fetch returns.
        QVERIFY(!called); // never synchronously
        QTRY_VERIFY(called);
        QCOMPARE(body, std::nullopt);
    }
};

// Supplies a QCoreApplication, whose event loop the sockets and timers need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestUpdateFeedFetcher)
#include "tst_UpdateFeedFetcher.moc"
