#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace ostrel {
class MethodChannelBus;
}

namespace ostrel::host {

/// The arguments of a start that are URLs to open (a scheme and a valid URL), in order.
QStringList openedUrls(const QStringList& arguments);

/// What the log shows of an opened URL: its query and fragment may carry sign-in codes or tokens,
/// so only the scheme, host and path are written.
QString loggableUrl(const QString& url);

/// Hands opened URLs to App in order, on the "applinks" channel ("onLink" with the URL string).
/// URLs that arrive before App listens wait for it (up to 30 s).
class AppLinkForwarder : public QObject {
    Q_OBJECT
public:
    explicit AppLinkForwarder(MethodChannelBus& bus, QObject* parent = nullptr);
    void open(const QStringList& urls);

private:
    void pump();

    MethodChannelBus* m_bus;
    QStringList m_queue;
    bool m_running = false;
};

/// One running instance per user. The first start listens on a local socket in the user's runtime
/// folder (which only the user can reach); a later start hands its URLs to it and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// The socket's path: "ostrel.sock" in $XDG_RUNTIME_DIR (or Qt's private runtime folder).
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// True when another instance runs and took `urls`; this process should then exit.
    bool handOff(const QStringList& urls) const;
    /// Starts listening; false when the socket cannot be made (the process runs on alone).
    bool listen();

Q_SIGNALS:
    /// URLs another start handed over, in its order.
    void urlsReceived(const QStringList& urls);

private:
    void accept();

    QString m_socketPath;
    QLocalServer* m_server;
};

}  // namespace ostrel::host
