/*
 * Exchanges clipboard data with the host over a method channel. The operations share one helper
 * that turns a missing bus or a thrown error into nullopt; each then converts the answer to its
 * own type and falls back to false, an empty list or nullopt. Only readClipboardText() has a
 * second source, the application's QClipboard.
 */
#include "app/core/services/platform/clipboard_bridge.h"

#include "app/framework/channels/method_channel.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMimeData>

namespace ostrel {
namespace {

const QString kChannel = QStringLiteral("clipboard");

/// The answer, or nullopt when the call failed in any way.
QCoro::Task<std::optional<QVariant>> call(MethodChannelBus* bus, QString method, QVariant arguments = {}) {
    if (!bus) co_return std::nullopt;
    try {
        auto calling = bus->invoke(ChannelSide::App, kChannel, method, arguments);
        QVariant answer = co_await calling;
        co_return answer;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[clipboard]" << method << "failed:" << e.what();
        co_return std::nullopt;
    }
}

}  // namespace

QCoro::Task<bool> ClipboardBridge::writeClipboardFiles(QStringList paths) const {
    if (paths.isEmpty()) co_return false;
    auto calling = call(m_bus, QStringLiteral("writeFiles"), QVariantMap{{QStringLiteral("paths"), paths}});
    const auto answer = co_await calling;
    // False covers three cases: no answer, an answer that is not a boolean, and a host that said
    // no.
    co_return answer && channelBool(*answer).value_or(false);
}

// Unlike an empty list of paths, empty bytes are still sent to the host.
QCoro::Task<bool> ClipboardBridge::writeClipboardImage(QByteArray bytes) const {
    auto calling = call(m_bus, QStringLiteral("writeImage"), QVariantMap{{QStringLiteral("bytes"), bytes}});
    const auto answer = co_await calling;
    co_return answer && channelBool(*answer).value_or(false);
}

QCoro::Task<std::optional<ClipboardImage>> ClipboardBridge::readClipboardImage() const {
    auto calling = call(m_bus, QStringLiteral("readImage"));
    const auto answer = co_await calling;
    const auto map = answer ? channelMap(*answer) : std::nullopt;
    if (!map) co_return std::nullopt;
    const auto bytes = channelBytes(map->value(QStringLiteral("bytes")));
    const auto ext = channelString(map->value(QStringLiteral("ext")));
    // An image needs both parts; bytes without an extension count as no image.
    if (!bytes || !ext) co_return std::nullopt;
    co_return ClipboardImage{*bytes, *ext};
}

QCoro::Task<QStringList> ClipboardBridge::readClipboardFiles() const {
    auto calling = call(m_bus, QStringLiteral("readFiles"));
    const auto answer = co_await calling;
    QStringList files;
    if (!answer) co_return files;
    // A QStringList is returned unchanged. A generic list is filtered below, so "/a", a nested
    // list and "/b" give "/a" and "/b".
    if (answer->typeId() == QMetaType::QStringList) co_return answer->toStringList();
    for (const QVariant& element : channelList(*answer).value_or(QVariantList()))
        if (const auto path = channelString(element)) files.append(*path);
    co_return files;
}

// Asks the host only: nullopt here may mean a failed call, which readClipboardText() would answer
// from QClipboard.
QCoro::Task<std::optional<QString>> ClipboardBridge::readClipboardTextNative() const {
    auto calling = call(m_bus, QStringLiteral("readText"));
    const auto answer = co_await calling;
    if (!answer) co_return std::nullopt;
    co_return channelString(*answer);
}

QCoro::Task<std::optional<QString>> ClipboardBridge::readClipboardText() const {
    auto calling = call(m_bus, QStringLiteral("readText"));
    const auto answer = co_await calling;
    // A call that succeeded is final: if its answer holds no string the result is nullopt, and
    // QClipboard is not consulted.
    if (answer) co_return channelString(*answer);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    // A clipboard that holds only an image, say, gives nullopt rather than an empty string.
    if (!data || !data->hasText()) co_return std::nullopt;
    co_return data->text();
}

}  // namespace ostrel
