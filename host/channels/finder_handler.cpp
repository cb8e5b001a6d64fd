/*
 * Shows a file in the desktop's file manager over D-Bus, falling back to opening its folder. The
 * channel handler checks the path, passes it to the stored reveal function and answers null; with
 * the default function that happens before the D-Bus reply, so App does not learn whether the file
 * was shown.
 */
#include "host/channels/finder_handler.h"

#include "host/channels/channel_binding.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace ostrel::host {
namespace {

void openFolderOf(const QString& path) {
    // absolutePath is the parent folder: "/home/u/a.txt" opens "/home/u".
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

void revealInFileManager(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, so the second string has to be sent even
    // when there is none to give.
    message << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous, so a slow or absent file manager never blocks the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 3000));
    // The path is captured by value because the reply arrives after this function has returned.
    // The watcher has no parent, so it must delete itself, and does so later because it is still
    // emitting the signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* call) {
        if (call->isError()) openFolderOf(path);
        call->deleteLater();
    });
}

FinderHandler::FinderHandler(MethodChannelBus& bus, Reveal reveal, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("finder"), ChannelSide::Host),
      m_reveal(reveal ? std::move(reveal) : Reveal(&revealInFileManager)) {
    bindChannel(m_channel, this);
}

FinderHandler::~FinderHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> FinderHandler::handle(MethodCall call) {
    if (call.method != QLatin1String("revealInFinder")) throw NotImplementedException(m_channel.name(), call.method);
    const auto path = call.stringArgument(QStringLiteral("path"));
    if (!path || path->isEmpty()) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("path required"));
    m_reveal(*path);
    co_return QVariant();
}

}  // namespace ostrel::host
