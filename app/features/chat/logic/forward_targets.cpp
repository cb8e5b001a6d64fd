/*
 * Turns the chat list, the friends and the cached users into one picker list, and the picked ids
 * back into conversations that can be sent to. buildForwardTargetOffer filters and names the
 * candidates without any I/O; pickForwardTargets gathers its inputs, waits for the picker and
 * looks each returned id up in that same offer, among the chats first and then the contacts. The
 * self placeholder and the contacts have no session id yet, so they are resolved through the chat
 * list before they become targets.
 */
#include "app/features/chat/logic/forward_targets.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/profile/data/profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"


namespace ostrel {

// One shared instance, built on first use. Its id is a marker and not a session id, so it has to
// be exchanged for a resolved one before a target is built from it, as pickForwardTargets does.
const Chat& selfChatPlaceholder() {
    static const Chat placeholder = [] {
        Chat chat;
        chat.id = QString::fromLatin1(selfChatPlaceholderId);
        chat.type = QStringLiteral("self");
        return chat;
    }();
    return placeholder;
}

// For a direct chat the remark wins, then the last known nickname, then the general naming rule:
// remark "Boss" with nickname "bob92" gives "Boss", and an empty remark gives "bob92". Other chat
// types ignore `lastKnown`.
QString conversationDisplayName(const Chat& chat, const QString& defaultName, const std::optional<SessionPeer>& lastKnown,
                                const QString& remark, const QString& selfTitle) {
    if (chat.type == QLatin1String("direct")) {
        if (!remark.isEmpty()) return remark;
        if (lastKnown && !lastKnown->nickname.isEmpty()) return lastKnown->nickname;
    }
    return chatDisplayNameRaw(chat, defaultName, remark, selfTitle);
}

// An empty result means there is no picture to show. An empty cached URL falls through to the one
// stored with the chat's peer instead of hiding it.
QString conversationAvatarUrl(const Chat& chat, const std::optional<SessionPeer>& lastKnown) {
    if (chat.type == QLatin1String("self") || chat.type == QLatin1String("group")) return {};
    if (lastKnown && !lastKnown->avatarUrl.isEmpty()) return lastKnown->avatarUrl;
    if (chat.peer && chat.peer->avatarUrl && !chat.peer->avatarUrl->isEmpty()) return *chat.peer->avatarUrl;
    return {};
}

// For a self chat the peer is taken from `names.ownUserId`, so the caller must fill that in; the
// default `names` would leave the target without a peer.
ForwardTarget forwardTargetFor(const Chat& chat, const QString& defaultName, const ForwardTargetNames& names) {
    const QString title = conversationDisplayName(chat, defaultName, names.lastKnown, names.remark, names.selfTitle);
    if (chat.type == QLatin1String("self")) return {chat.id, names.ownUserId, QStringLiteral("direct"), title};
    if (chat.type == QLatin1String("group")) return {chat.id, chat.id, QStringLiteral("group"), title};
    return {chat.id, chat.peer ? chat.peer->id : QString(), QStringLiteral("direct"), title};
}

// Two passes keep the input order within each part: a list of group, self, direct comes out as
// self, group, direct.
QList<Chat> forwardableChats(const QList<Chat>& chats, const QSet<QString>& hiddenIds) {
    QList<Chat> out;
    for (const Chat& chat : chats) {
        if (chat.type == QLatin1String("self")) out.append(chat);
    }
    for (const Chat& chat : chats) {
        if (chat.type == QLatin1String("self") || hiddenIds.contains(chat.id)) continue;
        if (chat.isDirect() && !chat.peer) continue;
        out.append(chat);
    }
    return out;
}

QList<Friendship> forwardableContacts(const QList<Friendship>& friends, const QList<Chat>& chats) {
    QSet<QString> peers;
    for (const Chat& chat : chats) {
        if (chat.isDirect() && chat.peer) peers.insert(chat.peer->id);
    }
    QList<Friendship> out;
    for (const Friendship& f : friends) {
        if (!f.id.isEmpty() && !peers.contains(f.id)) out.append(f);
    }
    return out;
}

namespace {

// No value is returned for groups, missing peers and empty ids, so the naming falls back to what
// the chat itself holds.
std::optional<SessionPeer> lastKnownFor(const Chat& chat, const QHash<QString, SessionPeer>& knownUsers) {
    if (!chat.isDirect() || !chat.peer || chat.peer->id.isEmpty()) return std::nullopt;
    const auto it = knownUsers.constFind(chat.peer->id);
    if (it == knownUsers.cend()) return std::nullopt;
    return *it;
}

}  // namespace

ForwardTargetOffer buildForwardTargetOffer(const QList<Chat>& chats, const QSet<QString>& hiddenIds,
                                           const QList<Friendship>& friends, const QString& ownUserId,
                                           const QHash<QString, SessionPeer>& knownUsers, const QString& defaultName,
                                           const QString& selfTitle) {
    ForwardTargetOffer offer;
    offer.chats = forwardableChats(chats, hiddenIds);
    // Looked up in the filtered list, which keeps hidden self chats too, so the placeholder never
    // stands next to a real notes chat.
    const bool hasSelf = std::any_of(offer.chats.cbegin(), offer.chats.cend(),
                                     [](const Chat& c) { return c.type == QLatin1String("self"); });
    if (!ownUserId.isEmpty() && !hasSelf) offer.chats.prepend(selfChatPlaceholder());
    // Compared with the offered chats and not with the full list: a friend whose direct chat is
    // hidden has no entry there and so stays reachable as a contact.
    offer.contacts = forwardableContacts(friends, offer.chats);
    QHash<QString, QString> remarks;
    for (const Friendship& f : friends) {
        if (!f.remark.isEmpty()) remarks.insert(f.id, f.remark);
    }
    for (const Chat& chat : offer.chats) {
        const auto lastKnown = lastKnownFor(chat, knownUsers);
        const QString remark = chat.isDirect() && chat.peer ? remarks.value(chat.peer->id) : QString();
        const QString avatar = conversationAvatarUrl(chat, lastKnown);
        const QString kind = chat.type == QLatin1String("self")    ? QStringLiteral("self")
                             : chat.type == QLatin1String("group") ? QStringLiteral("group")
                                                                   : QStringLiteral("friend");
        // Entries carry the chat id here and the friend's own id for contacts below. The picker
        // hands back bare ids, so this is what ties a choice to its source.
        offer.entries.append(PickerEntry{chat.id, conversationDisplayName(chat, defaultName, lastKnown, remark, selfTitle),
                                         avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), kind});
    }
    for (const Friendship& f : offer.contacts) {
        const QString name = !f.remark.isEmpty() ? f.remark : !f.nickname.isEmpty() ? f.nickname : defaultName;
        offer.entries.append(PickerEntry{f.id, name,
                                         f.avatarUrl.isEmpty() ? std::nullopt : std::optional<QString>(f.avatarUrl),
                                         QStringLiteral("friend")});
    }
    return offer;
}

// With several targets, even if all are groups, there is no single member list a mention could
// refer to, so none is returned.
std::optional<QString> mentionSessionForTargets(const QList<ForwardTarget>& targets) {
    if (targets.size() == 1 && targets.first().chatType == QLatin1String("group")) return targets.first().chatId;
    return std::nullopt;
}

// ---- picking ------------------------------------------------------------------------------------

namespace {

// The signed-in user comes first, the separate id provider second. The result can still be empty,
// and callers have to test for that.
QString ownUserIdOf(ProviderContainer* container) {
    const AuthState& auth = container->read(authProvider).state();
    if (auth.user && !auth.user->id.isEmpty()) return auth.user->id;
    return *container->read(currentUserIdProvider);
}

}  // namespace

// Choices are resolved one after the other in the order the picker returned them. The list can
// come back empty, when each choice was skipped or failed, which differs from the missing value of
// a cancel.
QCoro::Task<std::optional<QList<ForwardTarget>>> pickForwardTargets(PageContext page, ProviderContainer* container) {
    const AppLocalizations& texts = activeAppLocalizations();
    ChatListNotifier& chatList = container->read(chatListProvider);
    const ChatListState listState = chatList.state();
    const QString ownId = ownUserIdOf(container);

    QList<Friendship> friends;
    if (const auto source = *container->read(forwardFriendsProvider)) {
        // The load is started but not awaited, so the picker opens without delay; friends that are
        // still loading may be absent from this offer.
        if (!source->friends()) fireAndForget(source->load(), QStringLiteral("forward friends"));
        friends = source->visibleFriends().value_or(QList<Friendship>{});
    }
    QHash<QString, SessionPeer> known;
    const auto users = *container->read(userCacheProvider);
    // Only peers of direct chats are collected, and peek() may have nothing for them; those chats
    // are then named from their own data.
    for (const Chat& chat : listState.items) {
        if (!users || !chat.isDirect() || !chat.peer || chat.peer->id.isEmpty()) continue;
        if (auto peer = users->peek(chat.peer->id)) known.insert(chat.peer->id, *peer);
    }
    // Kept by value in the coroutine for its whole run: the iterators taken from it in the loop
    // below are still read after later waits, so it must not be changed or rebuilt.
    const ForwardTargetOffer offer = buildForwardTargetOffer(listState.items.toList(), listState.hiddenIds.toSet(), friends, ownId,
                                                             known, texts.chatDefaultSessionName(), texts.chatSelfChatTitle());
    // Can only happen without an own user id, because with one there is at least the self entry.
    if (offer.entries.isEmpty()) {
        showPageSnack(*container, page, texts.forwardNoConversations(), AppSnackType::warning);
        co_return std::nullopt;
    }
    const auto picker = *container->read(forwardContactPickerProvider);
    if (!picker) co_return std::nullopt;
    auto picking = picker->pick(page, offer.entries, texts.forwardTo(), texts.forwardSectionConversations(),
                                texts.archiveSearchHint(), false);
    const std::optional<QStringList> chosen = co_await picking;
    // The page may be gone once a wait ends, so it is tested before it is used again; the later
    // waits repeat this test.
    if (!page.mounted() || !chosen || chosen->isEmpty()) co_return std::nullopt;

    QHash<QString, QString> remarks;
    for (const Friendship& f : friends) {
        if (!f.remark.isEmpty()) remarks.insert(f.id, f.remark);
    }
    const auto profiles = *container->read(forwardProfileRepositoryProvider);
    const auto agents = *container->read(agentRepositoryProvider);
    QList<ForwardTarget> targets;
    for (const QString& id : *chosen) {
        const auto chat = std::find_if(offer.chats.cbegin(), offer.chats.cend(), [&](const Chat& c) { return c.id == id; });
        const auto contact =
            std::find_if(offer.contacts.cbegin(), offer.contacts.cend(), [&](const Friendship& f) { return f.id == id; });
        // Caught per choice, so one failed resolve shows a snack and the remaining choices still
        // go through.
        try {
            if (chat != offer.chats.cend()) {
                if (chat->type == QLatin1String("self")) {
                    // A self target is addressed by the own id; without one it would have no peer,
                    // so the choice is dropped.
                    if (ownId.isEmpty()) continue;
                    Chat self = *chat;
                    // Only the placeholder needs resolving; a notes chat from the list already has
                    // its session id. The change is made on a copy, as the offer is const.
                    if (self.id == QLatin1String(selfChatPlaceholderId)) {
                        auto resolving = resolveSelfChatId(&chatList, profiles.get());
                        self.id = co_await resolving;
                        if (!page.mounted()) co_return std::nullopt;
                    }
                    targets.append(forwardTargetFor(self, texts.chatDefaultSessionName(),
                                                    {std::nullopt, ownId, {}, texts.chatSelfChatTitle()}));
                } else {
                    const QString peerId = chat->isDirect() && chat->peer ? chat->peer->id : QString();
                    std::optional<SessionPeer> lastKnown;
                    // `peerId` is empty for a group, and empty ids were never put into `known`, so
                    // a group finds nothing here.
                    if (known.contains(peerId)) lastKnown = known.value(peerId);
                    // The own id stays empty because only a self chat reads it.
                    targets.append(forwardTargetFor(*chat, texts.chatDefaultSessionName(),
                                                    {lastKnown, {}, remarks.value(peerId), {}}));
                }
            } else if (contact != offer.contacts.cend()) {
                auto resolving = resolveDirectChat(&chatList, agents.get(), profiles.get(), contact->id);
                const DirectChat direct = co_await resolving;
                if (!page.mounted()) co_return std::nullopt;
                // Thrown so that an empty id ends in the same handler as a failed resolve, and no
                // target without a conversation is added.
                if (direct.chatId.isEmpty()) throw AppException(QStringLiteral("resolveDirectChat returned an empty session id"));
                targets.append(ForwardTarget{direct.chatId, direct.peerId, QStringLiteral("direct"),
                                             contact->remark.isEmpty() ? contact->nickname : contact->remark});
            }
        } catch (...) {
            // Without the page there is nowhere to show the error, so the whole pick ends and
            // targets resolved so far are discarded.
            if (!page.mounted()) co_return std::nullopt;
            showPageSnack(*container, page, texts.forwardFailed(), AppSnackType::error);
        }
    }
    co_return targets;
}

}  // namespace ostrel
