/*
 * Finds a group's avatar URL and produces its composed image file, choosing the members to draw
 * from the conversation details. The file build has two paths: minimal tiles are put together from
 * the members and their tones on each build, while a photo collage is reused if a file exists and
 * composed only otherwise. Both paths order members by role, keep the first few and leave the
 * drawing and storing to the group avatar cache.
 */
#include "app/core/providers/group_avatar_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/avatar_tone_providers.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/group_avatar/folder_group_avatar_cache.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

// The order matters beyond looks: when a group has too many members, it decides who is shown.
QStringList orderedMemberIds(const ConversationDetails& details) {
    QStringList ids;
    for (const ConversationParticipant& participant : sortParticipantsByRole(details.participants))
        ids.push_back(participant.userId);
    return ids;
}

std::optional<ConversationDetails> cachedDetails(Ref& ref, const QString& conversationId) {
    // Read without watching, so a later change in the details cache does not by itself rebuild the
    // caller.
    const std::shared_ptr<ConversationDetailsCache> cache = *ref.read(conversationDetailsCacheProvider);
    return cache ? cache->get(conversationId) : std::nullopt;
}

QCoro::Task<std::optional<QString>> buildGroupAvatarFile(Ref ref, GroupAvatarFileKey key) {
    const std::shared_ptr<GroupAvatarCache> cache = *ref.watch(groupAvatarCacheProvider);
    if (!cache) co_return std::nullopt;
    const auto& detailsProvider = conversationDetailsProvider(key.conversationId);

    if (key.minimal) {
        // The tones reference is used only before this path first suspends. Keep it so: after a
        // co_await the notifier behind the reference might be gone.
        const AvatarToneNotifier& tones = ref.watch(avatarToneProvider);
        const AsyncValue<ConversationDetails> watched = ref.watch(detailsProvider);
        // The details are watched, not awaited: while they load or after they failed, the cached
        // ones stand in, and their arrival runs this build again.
        std::optional<ConversationDetails> details =
            watched.hasValue() ? std::optional<ConversationDetails>(watched.value()) : cachedDetails(ref, key.conversationId);
        if (!details) {
            // With no members known at all, a minimal file composed earlier is better than none.
            auto existing = cache->existingMinimalFile(key.conversationId, key.brightness);
            co_return co_await std::move(existing);
        }
        const GroupAvatarMembers members = groupAvatarMembers(orderedMemberIds(*details));
        if (members.userIds.isEmpty()) co_return std::nullopt;
        QList<MinimalAvatarTile> tiles;
        for (const QString& userId : members.userIds) {
            const std::optional<AvatarTone> tone = tones.toneFor(userId);
            // A member without a tone, or whose tone has no color, gets colors derived from the
            // user id instead.
            const std::optional<QColor> color = tone ? tone->color() : std::nullopt;
            const MinimalAvatarPair pair = color ? MinimalAvatarColors::forTone(*color, key.brightness)
                                                 : MinimalAvatarColors::forSeed(userId, key.brightness);
            tiles.push_back({userId, pair.background, pair.foreground});
        }
        auto building = cache->ensureMinimal(key.conversationId, tiles, key.brightness, members.overflow);
        co_return co_await std::move(building);
    }

    // Cheapest source first: a file known at once, then an asynchronous lookup, and only then the
    // details. A file found by either ends the build, so members are loaded only for a group
    // without a collage. If that loading fails, the error becomes the provider's.
    if (auto ready = cache->readyFile(key.conversationId, key.brightness)) co_return ready;
    auto lookingUp = cache->existingFile(key.conversationId, key.brightness);
    if (auto existing = co_await std::move(lookingUp)) co_return existing;
    auto loading = ref.future(detailsProvider);
    const ConversationDetails details = co_await std::move(loading);
    const GroupAvatarMembers members = groupAvatarMembers(orderedMemberIds(details));
    if (members.userIds.isEmpty()) co_return std::nullopt;
    auto building = cache->ensure(key.conversationId, members.userIds, key.brightness, members.overflow);
    co_return co_await std::move(building);
}

}  // namespace

GroupAvatarMembers groupAvatarMembers(const QStringList& orderedUserIds) {
    // Four ids all fit and give no overflow; five give the first three and overflow, which leaves
    // the fourth place for the mark.
    if (orderedUserIds.size() > 4) return {orderedUserIds.mid(0, 3), true};
    return {orderedUserIds, false};
}

const Provider<std::shared_ptr<GroupAvatarCache>> groupAvatarCacheProvider{
    QStringLiteral("groupAvatarCacheProvider"), [](Ref& ref) -> std::shared_ptr<GroupAvatarCache> {
        return std::make_shared<FolderGroupAvatarCache>(*ref.watch(apiClientProvider), *ref.watch(fileCacheProvider));
    }};

const ProviderFamily<QString, QString> groupAvatarUrlProvider{
    QStringLiteral("groupAvatarUrlProvider"), [](Ref& ref, const QString& conversationId) {
        const ChatListNotifier& chats = ref.watch(chatListProvider);
        const auto row = chats.state().itemsById.constFind(conversationId);
        // A row settles the matter even when its URL is empty; the details are consulted only if
        // the chat has no row.
        if (row != chats.state().itemsById.constEnd()) return row->avatarUrl;
        const std::optional<ConversationDetails> details = cachedDetails(ref, conversationId);
        return details ? details->avatarUrl : QString();
    }};

// The build function takes the Ref and the key by value, so both live in its coroutine frame
// across every wait. Brightness and style are part of the key, so each combination is built
// separately.
const FutureProviderFamily<std::optional<QString>, GroupAvatarFileKey> groupAvatarFileProvider{
    QStringLiteral("groupAvatarFileProvider"), buildGroupAvatarFile};

}  // namespace ostrel
