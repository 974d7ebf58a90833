/*
 * Limits a QML engine's network access to qrc addresses. The installed factory makes a manager
 * whose createRequest() checks each address: resources go on to Qt's normal handling, and
 * everything else gets a reply that has already failed.
 */
#include "Extensions/ResourceOnlyNetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QUrl>

namespace {

// A reply that has already failed: nothing is opened, nothing is sent.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setError(ContentAccessDenied, QStringLiteral("refused: not one of the program's own resources"));
        open(QIODevice::ReadOnly);
        // The reply is complete before the caller gets it, so code that checks isFinished() or
        // error() at once sees the refusal.
        setFinished(true);
        // Callers connect after the reply is returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(ContentAccessDenied);
                // The queued call is bound to this reply, so deleting the reply first cancels both
                // signals.
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    // No body exists, so every read reports that there is no data.
    qint64 readData(char *, qint64) override { return -1; }
};

class ResourceOnlyNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        if (ResourceOnlyNetworkAccessFactory::isOwnResource(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // The manager is the parent, so a reply nobody deletes goes away with it.
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

QNetworkAccessManager *ResourceOnlyNetworkAccessFactory::create(QObject *parent)
{
    return new ResourceOnlyNetworkAccessManager(parent);
}

bool ResourceOnlyNetworkAccessFactory::isOwnResource(const QUrl &url)
{
    // The scheme must match exactly apart from case: file:, https: and relative addresses without
    // a scheme are all refused.
    return url.isValid() && url.scheme().compare(u"qrc", Qt::CaseInsensitive) == 0;
}

void ResourceOnlyNetworkAccessFactory::install(QQmlEngine &engine)
{
    // Stateless, so one factory serves every engine and every loader thread.
    static ResourceOnlyNetworkAccessFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
}
