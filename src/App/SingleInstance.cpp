#include "App/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char activationMessage[] = "activate\n";

// Only a process of the same user may ask us to show the panel.
bool peerIsSameUser(qintptr descriptor)
{
    struct ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString directory, QString name, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_name(std::move(name))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_server.isListening())
        m_server.close();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

QString SingleInstance::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::lockPath() const
{
    return QDir(m_directory).filePath(m_name + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(m_directory).filePath(m_name + QStringLiteral(".socket"));
}

SingleInstance::Role SingleInstance::claim(int connectTimeoutMs)
{
    if (m_directory.isEmpty())
        return Role::unguarded;
    const QByteArray path = QFile::encodeName(lockPath());
    // 1: the lock is ours; 0: another copy holds it; -1: it cannot be had at all.
    const auto takeLock = [&] {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = fd;
            return 1;
        }
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? 0 : -1;
    };
    const auto becomePrimary = [&] {
        // Holding the lock, any socket file left there belongs to a run that has let go.
        QLocalServer::removeServer(socketPath());
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        return m_server.listen(socketPath()) ? Role::primary : Role::unguarded;
    };
    const int taken = takeLock();
    if (taken != 0)
        return taken > 0 ? becomePrimary() : Role::unguarded;

    const QDeadlineTimer deadline(connectTimeoutMs);
    while (!deadline.hasExpired()) {
        // A copy on its way out lets go of its socket just before its lock.
        if (const int retaken = takeLock(); retaken != 0)
            return retaken > 0 ? becomePrimary() : Role::unguarded;
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(activationMessage);
            socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return Role::secondary;
        }
        QThread::msleep(50);
    }
    // The running copy does not answer; starting a second one would not help.
    return Role::secondary;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one known request is acted upon; anything else is dropped.
            const QByteArray received = socket->read(64);
            if (received.startsWith(activationMessage))
                emit activationRequested();
            socket->disconnectFromServer();
        });
    }
}
