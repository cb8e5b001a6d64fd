#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

/// An image read from the clipboard: its bytes and extension without the dot ("png").
struct ClipboardImage {
    QByteArray bytes;
    QString ext;
};

/// App's end of the "clipboard" channel. Every operation turns a failure (a channel error, a
/// missing host side, an answer of the wrong kind) into a neutral result, so callers never see one.
class ClipboardBridge {
public:
    explicit ClipboardBridge(MethodChannelBus* bus) : m_bus(bus) {}

    /// True only when the host confirmed; false at once, without a call, for no paths.
    QCoro::Task<bool> writeClipboardFiles(QStringList paths) const;
    QCoro::Task<bool> writeClipboardImage(QByteArray bytes) const;
    QCoro::Task<std::optional<ClipboardImage>> readClipboardImage() const;
    /// The answer's strings in order; other elements are dropped.
    QCoro::Task<QStringList> readClipboardFiles() const;
    QCoro::Task<std::optional<QString>> readClipboardTextNative() const;
    /// The host's answer when the call succeeds; otherwise the plain text of the application's own
    /// clipboard.
    QCoro::Task<std::optional<QString>> readClipboardText() const;

private:
    MethodChannelBus* m_bus;
};

}  // namespace ostrel
