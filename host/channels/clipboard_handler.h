#pragma once

#include "app/framework/channels/method_channel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QClipboard;

namespace ostrel::host {

/// The host side of the "clipboard" channel: text, images (answered as PNG) and files (as URI
/// lists) on the desktop's clipboard. No method answers with a channel error: bad arguments give
/// false or null, and a refused write leaves the clipboard as it was.
///
/// QClipboard has no change count, so the handler keeps one, bumped on every change; the file list
/// is read once per change and shared by readFiles and readImage.
class ClipboardHandler : public QObject {
    Q_OBJECT
public:
    /// `clipboard` defaults to the application's clipboard; it is used on the GUI thread only.
    explicit ClipboardHandler(MethodChannelBus& bus, QClipboard* clipboard = nullptr, QObject* parent = nullptr);
    ~ClipboardHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);

private:
    QVariant readFiles();
    QCoro::Task<QVariant> readImage();
    QVariant readText() const;
    bool writeImage(const QVariant& arguments);
    bool writeFiles(const QVariant& arguments);

    /// The local file URLs on the clipboard at its current state.
    const QList<QUrl>& fileUrls();

    MethodChannel m_channel;
    QPointer<QClipboard> m_clipboard;
    qint64 m_changeCount = 0;
    qint64 m_cachedChangeCount = -1;
    QList<QUrl> m_cachedFileUrls;
};

}  // namespace ostrel::host
