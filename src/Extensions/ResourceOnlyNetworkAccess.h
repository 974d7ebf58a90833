#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;
class QUrl;

// The QML engine's network access: our own resources only. Every other address is refused
// before any connection is made, so that no text or image the screens show can make the
// program send a request. (The update check has its own manager and never goes through this.)
class ResourceOnlyNetworkAccessFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;

    // True for an address inside the program's own resources (qrc:).
    static bool isOwnResource(const QUrl &url);

    // Gives the engine the factory; before the engine loads anything.
    static void install(QQmlEngine &engine);
};
