#pragma once

// Files waiting below the composer until the message is sent, at most ten at a time, and dropped
// folders packed into zip archives one batch after another per chat.
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/services/shell/page_navigator.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

inline constexpr int attachmentStagingCap = 10;

struct AttachmentStagePlan {
    bool truncated = false;
    QList<PickedFileHandle> next;
    friend bool operator==(const AttachmentStagePlan&, const AttachmentStagePlan&) = default;
};

/// Appends what fits under the cap; truncated when some incoming file had no room.
AttachmentStagePlan planAttachmentStage(const QList<PickedFileHandle>& current, const QList<PickedFileHandle>& incoming);

/// Adds to the chat's staged files; true when the cap cut some off.
bool stageComposerAttachments(ProviderContainer& container, const QString& chatId, const QList<PickedFileHandle>& incoming);

/// Stages and, when the cap cut some off and the page is still shown, says so in a snack.
void stageAttachmentsWithNotice(ProviderContainer& container, const PageContext& page, const QString& chatId,
                                const QList<PickedFileHandle>& incoming);

/// Packs each folder into its own archive and stages it, reporting progress in the chat's zip
/// progress; batches of one chat run one after another, chats side by side. Completes when this
/// batch is done; never fails.
QCoro::Task<void> zipAndStageFolders(ProviderContainer& container, PageContext page, QString chatId,
                                     QList<PickedFileHandle> folders);

}  // namespace ostrel
