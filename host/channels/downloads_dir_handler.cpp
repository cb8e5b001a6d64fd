/*
 * Lets App choose a folder and return to it later through a text token. Picking answers the
 * absolute path with a token built from it, and startAccess reverses that token and checks the
 * folder on disk. The handler stores nothing between the two calls, so tokens that App has kept
 * open only while the tag and the encoding stay as they are.
 */
#include "host/channels/downloads_dir_handler.h"

#include "host/channels/channel_binding.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <memory>
#include <qcoro/qcorosignal.h>

namespace ostrel::host {
namespace {

const QByteArray kBookmarkTag = "ostrel-folder:";

/// The folder dialog without a nested event loop: the UI thread keeps running while it is open.
QCoro::Task<QString> pickWithDialog() {
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, QString(), QDir::homePath());
    dialog->setObjectName(QStringLiteral("downloadsFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The choice is kept when it is made: the awaiting coroutine may resume a turn later.
    auto picked = std::make_shared<QString>();
    // A cancelled dialog does not emit fileSelected, so the string stays empty, which the caller
    // reads as "no folder chosen".
    QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(), [picked](const QString& path) { *picked = path; });
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog may have been destroyed during the await, hence the QPointer check. Deletion is
    // deferred because the coroutine can resume while the dialog is still emitting its signal.
    if (dialog) dialog->deleteLater();
    co_return *picked;
}

}  // namespace

QString DownloadsDirHandler::bookmarkFor(const QString& path) {
    // The path goes in as UTF-8, so names in every script survive; the Base64 result is plain
    // ASCII, which Latin-1 carries without loss.
    return QString::fromLatin1(QByteArray(kBookmarkTag + path.toUtf8()).toBase64());
}

DownloadsDirHandler::DownloadsDirHandler(MethodChannelBus& bus, PickFolder pick, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("downloads_dir"), ChannelSide::Host),
      m_pick(std::move(pick)) {
    bindChannel(m_channel, this);
}

DownloadsDirHandler::~DownloadsDirHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> DownloadsDirHandler::handle(MethodCall call) {
    if (call.method == QLatin1String("pickDirectory")) {
        QString picked;
        if (m_pick) {
            picked = m_pick();
        } else {
            auto picking = pickWithDialog();
            picked = co_await std::move(picking);
        }
        if (picked.isEmpty()) co_return QVariant();
        const QString path = QFileInfo(picked).absoluteFilePath();
        co_return QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("bookmark"), bookmarkFor(path)}};
    }
    if (call.method == QLatin1String("startAccess")) co_return startAccess(call);
    throw NotImplementedException(m_channel.name(), call.method);
}

QVariant DownloadsDirHandler::startAccess(const MethodCall& call) const {
    const PlatformException badArgs(QStringLiteral("BAD_ARGS"), QStringLiteral("bookmark required"));
    const auto bookmark = call.stringArgument(QStringLiteral("bookmark"));
    if (!bookmark) throw badArgs;
    // Decoding is strict: a character outside the Base64 alphabet raises BAD_ARGS. Text that
    // decodes but lacks the tag, or whose folder is gone, answers null instead, so App can tell a
    // malformed argument from a bookmark that no longer opens.
    const auto decoded = QByteArray::fromBase64Encoding(bookmark->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw badArgs;
    if (!(*decoded).startsWith(kBookmarkTag)) return {};
    const QString path = QString::fromUtf8((*decoded).mid(kBookmarkTag.size()));
    if (path.isEmpty() || !QFileInfo(path).isDir()) return {};
    return QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("stale"), false}};
}

}  // namespace ostrel::host
