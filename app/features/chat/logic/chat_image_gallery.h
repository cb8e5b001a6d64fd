#pragma once

// The images of a chat as the image viewer shows them.
#include "app/core/models/message.h"
#include "app/core/models/viewer_content.h"
#include "app/core/network/service_endpoints.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ChatMessageRepository;

/// "chat-image-<message id>-<index>": ties a bubble's image to its place in the viewer.
QString chatImageHeroTag(const QString& messageId, qsizetype imageIndex);

/// The viewer items of the images a message shows: every image of an attachment set, else the
/// first media fragment when it is an image. An image without an address is skipped but keeps its
/// index, so hero tags stay stable.
QList<ViewerContent> imageContentsOf(const Message& message, const QString& serviceOrigin = Env::apiOrigin());

/// Every image of the chat (stored media messages, overlaid by the loaded ones), by time then id,
/// opened at the tapped image; none when the tapped image is not among them.
QCoro::Task<std::optional<ViewerCollection>> buildChatImageCollection(QString anchorMessageId, QString chatId,
                                                                      QList<Message> loadedMessages,
                                                                      std::shared_ptr<ChatMessageRepository> store,
                                                                      QString serviceOrigin = Env::apiOrigin(),
                                                                      qsizetype anchorImageIndex = 0);

}  // namespace ostrel
