/*
 * Picks URLs out of a command line and delivers them to App over the method channel, with a local
 * socket through which a later start can pass its URLs to the instance already running. The
 * forwarder queues links and sends them singly, retrying while App has no receiver. On the socket,
 * handOff() writes newline-separated URLs, and accept() gathers them until the sender disconnects,
 * then emits them as one list. Log lines show URLs only through loggableUrl().
 */
#include "host/app_links.h"

#include "app/framework/channels/method_channel.h"

#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcorotimer.h>

namespace ostrel::host {
namespace {

const QString kAppLinks = QStringLiteral("applinks");
// Bounds what one start may hand over.
constexpr qint64 kMaxHandOffBytes = 64 * 1024;
constexpr int kRetryMs = 100;
// With a 100 ms pause after each attempt, attempts 0 to 300 give App about 30 seconds to install
// its receiver.
constexpr int kMaxRetries = 300;

// Retries only while the method is not implemented; any other exception ends the delivery. The bus
// is checked before each attempt because it may be destroyed during a wait.
QCoro::Task<bool> deliver(QPointer<MethodChannelBus> bus, QString url) {
    for (int attempt = 0; attempt <= kMaxRetries && bus; ++attempt) {
        try {
            auto sending = bus->invoke(ChannelSide::Host, kAppLinks, QStringLiteral("onLink"), url);
            co_await sending;
            co_return true;
        } catch (const NotImplementedException&) {
            // App has not installed its link receiver yet.
        } catch (const std::exception& e) {
            qWarning().noquote() << "[ostrel] opening" << loggableUrl(url) << "failed:" << e.what();
            co_return false;
        }
        // The wait stands after the try block because C++ does not allow co_await inside a catch
        // handler.
        auto waiting = QCoro::sleepFor(std::chrono::milliseconds(kRetryMs));
        co_await waiting;
    }
    qWarning().noquote() << "[ostrel] nothing received" << loggableUrl(url);
    co_return false;
}

}  // namespace

// Skips the program name at index 0 and anything that looks like an option.
QStringList openedUrls(const QStringList& arguments) {
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1Char('-'))) continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1 && !url.isLocalFile()) urls.append(argument);
    }
    return urls;
}

// Drops user info, query and fragment, which can carry credentials; scheme, host and path remain
// readable.
QString loggableUrl(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return QStringLiteral("<invalid URL>");
    QString shown = parsed.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (parsed.hasQuery() || parsed.hasFragment()) shown += QStringLiteral(" (query and fragment not shown)");
    return shown;
}

AppLinkForwarder::AppLinkForwarder(MethodChannelBus& bus, QObject* parent) : QObject(parent), m_bus(&bus) {}

void AppLinkForwarder::open(const QStringList& urls) {
    for (const QString& url : urls) {
        qInfo().noquote() << "[ostrel] application:open: fired with" << loggableUrl(url);
        m_queue.append(url);
    }
    pump();
}

void AppLinkForwarder::pump() {
    // m_running allows one delivery at a time. Links opened meanwhile stay queued until the
    // running delivery calls pump() again.
    if (m_running || m_queue.isEmpty()) return;
    m_running = true;
    // Passed as parameters, not captured: a coroutine copies its parameters into its frame, while
    // captures would die with the temporary lambda at the first suspension.
    QPointer<AppLinkForwarder> self(this);
    // One link at a time, so App receives them in the order they were opened.
    [](QPointer<AppLinkForwarder> self, QPointer<MethodChannelBus> bus, QString url) -> QCoro::Task<void> {
        auto delivering = deliver(bus, url);
        co_await delivering;
        // The forwarder may have been destroyed during the delivery, so no member is touched
        // before this check.
        if (!self) co_return;
        self->m_running = false;
        // Moves on whether or not the delivery succeeded; the link has already left the queue and
        // is not tried again.
        self->pump();
    }(self, QPointer<MethodChannelBus>(m_bus), m_queue.takeFirst());
}

QString SingleInstance::defaultSocketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(QStringLiteral("ostrel.sock"));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_server(new QLocalServer(this)) {
    // Limits the socket to the same user, and has to be set before listen() to take effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

// Returns false if no instance answers or the write stalls. It blocks its caller, for up to about
// 1 s to connect, 2 s to write and 1 s to disconnect. Two URLs travel as "a\nb\n\n", none as a
// single "\n".
bool SingleInstance::handOff(const QStringList& urls) const {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000)) return false;
    QByteArray payload;
    for (const QString& url : urls) payload += url.toUtf8() + '\n';
    // An empty hand-off still tells the running instance to come forward.
    payload += '\n';
    socket.write(payload);
    if (!socket.waitForBytesWritten(2000)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

bool SingleInstance::listen() {
    if (m_server->listen(m_socketPath)) return true;
    // A socket left by a crashed instance: nobody answers on it, so it can go.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    // An answer means a live instance owns the path; removing its socket would cut it off from
    // later starts.
    if (probe.waitForConnected(500)) return false;
    QLocalServer::removeServer(m_socketPath);
    if (m_server->listen(m_socketPath)) return true;
    qWarning().noquote() << "[ostrel] single-instance socket unavailable:" << m_server->errorString();
    return false;
}

void SingleInstance::accept() {
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            *buffer += socket->readAll();
            // abort() also leads to the disconnected handler, where the same size test discards
            // the data: 65,536 bytes pass, 65,537 do not.
            if (buffer->size() > kMaxHandOffBytes) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            socket->deleteLater();
            if (buffer->size() > kMaxHandOffBytes) return;
            QStringList urls;
            for (const QByteArray& line : buffer->split('\n'))
                if (!line.isEmpty()) urls.append(QString::fromUtf8(line));
            // Emitted even when the list is empty, since a bare newline is the request to come
            // forward.
            Q_EMIT urlsReceived(urls);
        });
    }
}

}  // namespace ostrel::host
