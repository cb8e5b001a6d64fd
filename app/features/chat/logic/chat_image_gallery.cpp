/*
 * Collects the images of a message, or of a whole chat, as viewer items and finds the one to open
 * first. Each item gets a hero tag made from its message id and its position among the images that
 * message shows. The chat-wide build merges stored and loaded messages, sorts them, expands each
 * into items and then finds the tapped image by rebuilding its tag. The caller's image index must
 * therefore count the same way as the items do here.
 */
#include "app/features/chat/logic/chat_image_gallery.h"

#include "app/core/db/message_repository.h"

#include <QHash>
#include <algorithm>

namespace ostrel {
namespace {

const QString kImage = QStringLiteral("image");

// The pointers refer to fragments inside `message`, which must outlive the result. Image, file,
// image is an attachment set and gives both images; an image followed by a media fragment of
// another kind, outside file and video, gives just the first; if that other fragment comes first,
// nothing is shown.
QList<const MediaFragment*> visibleImages(const Message& message) {
    QList<const MediaFragment*> media;
    for (const Fragment& fragment : message.fragments)
        if (const auto* item = fragment.as<MediaFragment>()) media.append(item);
    const bool attachmentSet = media.size() >= 2 && std::all_of(media.begin(), media.end(), [](const MediaFragment* m) {
                                   return m->kind == kImage || m->kind == QLatin1String("file") ||
                                          m->kind == QLatin1String("video");
                               });
    QList<const MediaFragment*> images;
    if (attachmentSet) {
        for (const MediaFragment* item : media)
            if (item->kind == kImage) images.append(item);
    } else if (!media.isEmpty() && media.first()->kind == kImage) {
        images.append(media.first());
    }
    return images;
}

QString absoluteImageUrl(const QString& url, const QString& serviceOrigin) {
    if (url.isEmpty()) return {};
    if (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))) return url;
    QString origin = serviceOrigin;
    while (origin.endsWith('/')) origin.chop(1);
    return origin + url;
}

}  // namespace

QString chatImageHeroTag(const QString& messageId, qsizetype imageIndex) {
    return QStringLiteral("chat-image-") + messageId + '-' + QString::number(imageIndex);
}

QList<ViewerContent> imageContentsOf(const Message& message, const QString& serviceOrigin) {
    QList<ViewerContent> items;
    const QList<const MediaFragment*> images = visibleImages(message);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const MediaFragment& image = *images[i];
        const QString url = absoluteImageUrl(image.url, serviceOrigin);
        std::optional<QString> localPath;
        if (image.localPath && !image.localPath->isEmpty()) localPath = image.localPath;
        if (url.isEmpty() && !localPath) continue;
        items.append(ViewerContent{.type = ViewerContentType::image,
                                   .url = url,
                                   .localPath = localPath,
                                   .name = image.name,
                                   .heroTag = chatImageHeroTag(message.id, i)});
    }
    return items;
}

// Parameters are taken by value because the coroutine resumes after the wait, when references to a
// caller's objects could dangle.
QCoro::Task<std::optional<ViewerCollection>> buildChatImageCollection(QString anchorMessageId, QString chatId,
                                                                      QList<Message> loadedMessages,
                                                                      std::shared_ptr<ChatMessageRepository> store,
                                                                      QString serviceOrigin, qsizetype anchorImageIndex) {
    QHash<QString, Message> byId;
    if (store) {
        try {
            auto loading = store->loadMediaMessages(chatId);
            const QList<Message> stored = co_await std::move(loading);
            // Messages without an id would all share one key and overwrite each other, so they are
            // left out.
            for (const Message& message : stored)
                if (!message.id.isEmpty()) byId.insert(message.id, message);
        } catch (...) {
            // The loaded timeline alone still makes a gallery.
        }
    }
    // Runs after the stored ones so that the loaded version of a message replaces its stored copy.
    for (const Message& message : loadedMessages)
        if (!message.id.isEmpty()) byId.insert(message.id, message);

    // A hash has no defined order; the id as tie-breaker keeps messages of the same millisecond in
    // the same order on every build.
    QList<Message> ordered = byId.values();
    std::sort(ordered.begin(), ordered.end(), [](const Message& a, const Message& b) {
        return a.emittedAt != b.emittedAt ? a.emittedAt < b.emittedAt : a.id < b.id;
    });
    ViewerCollection collection;
    for (const Message& message : ordered) collection.items += imageContentsOf(message, serviceOrigin);
    const QString anchorTag = chatImageHeroTag(anchorMessageId, anchorImageIndex);
    const auto anchor = std::find_if(collection.items.begin(), collection.items.end(),
                                     [&anchorTag](const ViewerContent& item) { return item.heroTag == anchorTag; });
    if (anchor == collection.items.end()) co_return std::nullopt;
    collection.initialIndex = anchor - collection.items.begin();
    co_return collection;
}

}  // namespace ostrel
