#pragma once

// Where a forward goes: the user's chats (notes to self first) and the friends without a direct
// chat yet, offered in one multi-select picker and resolved into conversations to send into.
#include "app/core/models/chat.h"
#include "app/core/models/friendship.h"
#include "app/core/models/picker_entry.h"
#include "app/core/models/user.h"
#include "app/core/services/shell/page_navigator.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// One chosen destination. The self chat is addressed as "direct" with the own user id as peer;
/// a group is addressed by its own id.
struct ForwardTarget {
    QString chatId;
    QString peerId;
    QString chatType;
    QString title;
    friend bool operator==(const ForwardTarget&, const ForwardTarget&) = default;
};

/// Stands for the notes-to-self chat while the chat list holds none.
const Chat& selfChatPlaceholder();
inline constexpr char selfChatPlaceholderId[] = "__self_note_placeholder__";

QString conversationDisplayName(const Chat& chat, const QString& defaultName, const std::optional<SessionPeer>& lastKnown,
                                const QString& remark, const QString& selfTitle);
QString conversationAvatarUrl(const Chat& chat, const std::optional<SessionPeer>& lastKnown);

struct ForwardTargetNames {
    std::optional<SessionPeer> lastKnown;
    QString ownUserId;
    QString remark;
    QString selfTitle;
};
ForwardTarget forwardTargetFor(const Chat& chat, const QString& defaultName, const ForwardTargetNames& names = {});

/// Self chats first (even hidden ones), then the other visible chats; direct chats without a
/// peer are dropped.
QList<Chat> forwardableChats(const QList<Chat>& chats, const QSet<QString>& hiddenIds);
/// Friends with an id who are not the peer of one of the direct chats.
QList<Friendship> forwardableContacts(const QList<Friendship>& friends, const QList<Chat>& chats);

/// The chats offered (with the placeholder in front when signed in and no self chat is listed),
/// then the contacts, each as a picker entry.
struct ForwardTargetOffer {
    QList<Chat> chats;
    QList<Friendship> contacts;
    QList<PickerEntry> entries;
};
ForwardTargetOffer buildForwardTargetOffer(const QList<Chat>& chats, const QSet<QString>& hiddenIds,
                                           const QList<Friendship>& friends, const QString& ownUserId,
                                           const QHash<QString, SessionPeer>& knownUsers, const QString& defaultName,
                                           const QString& selfTitle);

/// The group whose members the caption may mention: the only target when it is a group.
std::optional<QString> mentionSessionForTargets(const QList<ForwardTarget>& targets);

/// Shows the picker and resolves the choice; none when cancelled, nothing chosen or nothing to
/// offer. Creates the notes chat or a direct chat when a choice needs it.
QCoro::Task<std::optional<QList<ForwardTarget>>> pickForwardTargets(PageContext page, ProviderContainer* container);

}  // namespace ostrel
