#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running copy per user. The first start holds an exclusive lock on a file in the user's
// runtime folder and listens on a local socket beside it; a later start finds the lock taken,
// asks the running copy to show itself, and leaves. The kernel drops the lock when a process
// dies, so a crashed run never blocks the next start.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        primary,   // this process is the one copy; activation requests arrive as signals
        secondary, // another copy runs and was asked to come forward; this one should exit
        unguarded, // the lock could not be made at all: run, but without the guarantee
    };

    // `directory` must be private to the user (the runtime folder is 0700).
    explicit SingleInstance(QString directory, QString name = QStringLiteral("purlex"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR, or the private folder Qt makes in its place.
    static QString defaultDirectory();

    // Decides the role once. A secondary waits up to `connectTimeoutMs` for the primary's socket
    // (it may hold the lock but not listen yet).
    Role claim(int connectTimeoutMs = 3000);

    // Lets go of the socket and then the lock, so that the next start becomes the one copy
    // even if this process is slow to end (or cannot end: a thread held by the kernel). The
    // socket goes first: a new primary's socket, made at the same path, is never removed by us.
    void release();

    QString lockPath() const;
    QString socketPath() const;

signals:
    // Another start asked this copy to show itself.
    void activationRequested();

private:
    void acceptConnection();

    QString m_directory;
    QString m_name;
    int m_lockFd = -1;
    QLocalServer m_server;
};
