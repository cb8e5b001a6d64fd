/*
 * Builds the callback that opens an attachment in the viewer. Files open at once, while an image
 * first goes through a coroutine that gathers the chat's other images. Both the callback and the
 * coroutine check that the widget and the container are still usable before they open anything.
 */
#include "app/features/chat/presentation/media/attachment_open.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/features/chat/logic/chat_image_gallery.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

namespace {

// Message and guard are taken by value so that they live in the coroutine frame across the
// co_await; references could outlast the caller's objects.
QCoro::Task<void> openStackImage(ProviderContainer* container, QPointer<QWidget> context, Message message, int index) {
    const QString origin = container->read(serviceEndpointsProvider)->apiOrigin();
    const QString tag = chatImageHeroTag(message.id, index);
    std::optional<ViewerContent> tapped;
    for (const ViewerContent& item : imageContentsOf(message, origin))
        if (item.heroTag == tag) tapped = item;
    // The tapped image is matched by hero tag, built from message id and index, so the index must
    // be the image's position within the message. Without a match nothing opens.
    if (!tapped) co_return;
    const QList<Message> loaded = container->read(messageProvider(message.chatId)).state().items;
    const std::shared_ptr<ChatMessageRepository> store = *container->read(chatMessageRepositoryProvider);
    // Stays empty when there is no repository; the tapped image then opens without a collection.
    std::optional<ViewerCollection> collection;
    if (store) {
        auto building = buildChatImageCollection(message.id, message.chatId, loaded, store, origin, index);
        collection = co_await std::move(building);
    }
    // The widget or the container may have gone while the collection was loading, so both are
    // checked again after the wait.
    if (!context || container->isDisposed()) co_return;
    openFileViewerOn(*container, PageContext{context.data(), context.data()}, *tapped, std::move(collection));
}

}  // namespace

AttachmentOpenAction attachmentViewerOpener(ProviderContainer& container, QWidget* context) {
    ProviderContainer* owner = &container;
    // The callback may be kept longer than the widget lives; the QPointer turns null then and the
    // tap does nothing.
    QPointer<QWidget> guard = context;
    return [owner, guard](const Message& message, const MediaFragment& media, int index) {
        if (!guard || owner->isDisposed()) return;
        if (media.kind == QLatin1String("image")) {
            fireAndForget(openStackImage(owner, guard, message, index), QStringLiteral("attachment stack open"));
            return;
        }
        const QString url = Env::resolveFileUrl(media.url);
        const QString local = media.localPath.value_or(QString());
        // Either a resolved URL or a local path is enough; with neither there is nothing to open.
        if (url.isEmpty() && local.isEmpty()) return;
        openFileViewerOn(*owner, PageContext{guard.data(), guard.data()},
                         ViewerContent{.type = ViewerContentType::file,
                                       .url = url,
                                       .localPath = local.isEmpty() ? std::nullopt : std::optional<QString>(local),
                                       .name = media.name,
                                       .size = media.size,
                                       .mime = media.mime});
    };
}

}  // namespace ostrel
