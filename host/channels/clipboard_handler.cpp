/*
 * Moves text, pictures and local files between App and the desktop clipboard. Reads take whatever
 * the clipboard offers at that moment, with the file list going through a small cache that the
 * clipboard's change signal makes stale. Writes check and decode their arguments first, then build
 * one QMimeData and hand it over, so bad input returns before the clipboard is touched.
 */
#include "host/channels/clipboard_handler.h"

#include "host/channels/channel_binding.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel::host {
namespace {

const QString kPngMime = QStringLiteral("image/png");
// GNOME's file managers paste files from this target; others read text/uri-list.
const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// Works only on its argument and its locals, so readImage can run it on a pool thread. An empty
// result means the image could not be saved, and both callers test for that.
QByteArray encodePng(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return png;
}

/// A list of strings, from either list kind the channels carry; nullopt when any element is not
/// a string.
std::optional<QStringList> stringList(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    const auto list = channelList(value);
    if (!list) return std::nullopt;
    QStringList strings;
    for (const QVariant& element : *list) {
        const auto text = channelString(element);
        if (!text) return std::nullopt;
        strings.append(*text);
    }
    return strings;
}

}  // namespace

ClipboardHandler::ClipboardHandler(MethodChannelBus& bus, QClipboard* clipboard, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("clipboard"), ChannelSide::Host),
      m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard()) {
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_changeCount; });
    bindChannel(m_channel, this);
}

ClipboardHandler::~ClipboardHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> ClipboardHandler::handle(MethodCall call) {
    if (call.method == QLatin1String("readFiles")) co_return readFiles();
    if (call.method == QLatin1String("readImage")) {
        auto reading = readImage();
        QVariant image = co_await reading;
        co_return image;
    }
    if (call.method == QLatin1String("readText")) co_return readText();
    if (call.method == QLatin1String("writeImage")) co_return writeImage(call.arguments);
    if (call.method == QLatin1String("writeFiles")) co_return writeFiles(call.arguments);
    throw NotImplementedException(m_channel.name(), call.method);
}

const QList<QUrl>& ClipboardHandler::fileUrls() {
    // The cached count starts at -1 and the live one at 0, so the first call reads the clipboard.
    // Later, with both at 3, the stored list is returned; one change makes the live count 4 and
    // forces a new read. The reference points at a member, so its content changes with the next
    // refresh.
    if (m_cachedChangeCount == m_changeCount) return m_cachedFileUrls;
    QList<QUrl> files;
    const QMimeData* data = m_clipboard ? m_clipboard->mimeData() : nullptr;
    if (data && data->hasUrls()) {
        // Web links are left out. A clipboard holding only such links gives an empty list, and
        // readImage then goes on to look for a picture.
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.append(url);
    }
    m_cachedChangeCount = m_changeCount;
    m_cachedFileUrls = files;
    return m_cachedFileUrls;
}

QVariant ClipboardHandler::readFiles() {
    QStringList paths;
    for (const QUrl& url : fileUrls()) {
        const QFileInfo info(url.toLocalFile());
        // Folders are dropped, as are files deleted since they were copied. This check runs on
        // every call because the cache holds only the URLs, not whether their files still exist.
        if (info.exists() && !info.isDir()) paths.append(info.filePath());
    }
    if (paths.isEmpty()) return {};
    return paths;
}

QCoro::Task<QVariant> ClipboardHandler::readImage() {
    // Files win over pictures. One local URL is enough for null, even a folder or a deleted file
    // that readFiles would leave out.
    if (!fileUrls().isEmpty()) co_return QVariant();
    const QMimeData* data = m_clipboard ? m_clipboard->mimeData() : nullptr;
    if (!data) co_return QVariant();

    QByteArray png;
    if (data->hasFormat(kPngMime)) png = data->data(kPngMime);
    // PNG bytes already on the clipboard are passed on unchanged; only when they are absent or
    // empty is the picture decoded and encoded again.
    if (png.isEmpty() && data->hasImage()) {
        // The image is held by value because the clipboard may change during the await below,
        // after which `data` may no longer be valid.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) co_return QVariant();
        // Encoding a large picture takes long enough to be felt: do it off the GUI thread.
        QFuture<QByteArray> encoding = QtConcurrent::run(&encodePng, image);
        png = co_await encoding;
    }
    if (png.isEmpty()) co_return QVariant();
    co_return QVariantMap{{QStringLiteral("bytes"), png}, {QStringLiteral("ext"), QStringLiteral("png")}};
}

QVariant ClipboardHandler::readText() const {
    const QMimeData* data = m_clipboard ? m_clipboard->mimeData() : nullptr;
    if (!data || !data->hasText()) return {};
    return data->text();
}

bool ClipboardHandler::writeImage(const QVariant& arguments) {
    const auto map = channelMap(arguments);
    if (!map || !m_clipboard) return false;
    const auto bytes = channelBytes(map->value(QStringLiteral("bytes")));
    if (!bytes) return false;
    const QImage image = QImage::fromData(*bytes);
    if (image.isNull()) return false;

    // Input that starts with the PNG signature keeps its exact bytes, while another readable
    // format, such as JPEG, is encoded to PNG. If that encoding fails, the picture is still
    // offered through setImageData alone.
    const QByteArray png = bytes->startsWith("\x89PNG\r\n\x1a\n") ? *bytes : encodePng(image);
    auto* data = new QMimeData;
    data->setImageData(image);
    if (!png.isEmpty()) data->setData(kPngMime, png);
    m_clipboard->setMimeData(data);
    // The clipboard owns `data` from setMimeData on, so it must not be deleted here. Finding the
    // same pointer again is how the write is known to have been taken.
    return m_clipboard->mimeData() == data;
}

bool ClipboardHandler::writeFiles(const QVariant& arguments) {
    const auto map = channelMap(arguments);
    if (!map || !m_clipboard) return false;
    const auto paths = stringList(map->value(QStringLiteral("paths")));
    if (!paths) return false;

    QList<QUrl> urls;
    // Missing and empty paths are skipped rather than failing the call: of two paths with one
    // gone, the other is still written. Relative paths are made absolute, since the pasting
    // program may have another working folder.
    for (const QString& path : *paths)
        if (!path.isEmpty() && QFileInfo::exists(path)) urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (urls.isEmpty()) return false;

    auto* data = new QMimeData;
    data->setUrls(urls);
    QByteArray gnome("copy");
    for (const QUrl& url : urls) gnome += '\n' + url.toEncoded();
    data->setData(kGnomeCopiedFiles, gnome);
    m_clipboard->setMimeData(data);
    return m_clipboard->mimeData() == data;
}

}  // namespace ostrel::host
