/*
 * Wires the conversation repositories to the REST client and offers the data of one conversation
 * as providers keyed by its id. Repositories are built from the watched client, and the async
 * providers watch the repositories or the client, so a replaced client carries through to the
 * lists and details. Loaded details are also put into a cache bound to the signed-in user, which
 * watchConversationDetails falls back on while a request is loading or has failed. The async
 * providers do all their watching before the first co_await and afterwards use only what they hold
 * in their own frame.
 */
#include "app/features/chat/data/conversation_providers.h"

#include "app/core/db/message_repository.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/features/chat/data/agent_group_settings_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/core/network/api_envelope.h"
#include "app/features/chat/data/group_repository.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

constexpr ProviderOptions kAutoDispose{.autoDispose = true};

// The watch is registered through the caller's ref, so each of the three set providers depends on
// the client itself. They differ only in the path.
std::shared_ptr<ConvPrefsSyncRepository> syncRepository(Ref& ref, const QString& path) {
    return std::make_shared<RestConvPrefsSyncRepository>(*ref.watch(apiClientProvider), path);
}

}  // namespace

const Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider{
    QStringLiteral("chatRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<ChatRepository> {
        return std::make_shared<RestChatRepository>(*ref.watch(apiClientProvider));
    }};

const Provider<std::shared_ptr<GroupRepository>> groupRepositoryProvider{
    QStringLiteral("groupRepositoryProvider"),
    [](Ref& ref) { return std::make_shared<GroupRepository>(*ref.watch(apiClientProvider)); }};

const Provider<std::shared_ptr<AgentGroupSettingsRepository>> agentGroupSettingsRepositoryProvider{
    QStringLiteral("agentGroupSettingsRepositoryProvider"),
    [](Ref& ref) { return std::make_shared<AgentGroupSettingsRepository>(*ref.watch(apiClientProvider)); }};

const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convPinnedSyncRepositoryProvider{
    QStringLiteral("convPinnedSyncRepositoryProvider"),
    [](Ref& ref) { return syncRepository(ref, QStringLiteral("/conversations/pinned")); }};

const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convHiddenSyncRepositoryProvider{
    QStringLiteral("convHiddenSyncRepositoryProvider"),
    [](Ref& ref) { return syncRepository(ref, QStringLiteral("/conversations/hidden")); }};

const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convMutedSyncRepositoryProvider{
    QStringLiteral("convMutedSyncRepositoryProvider"),
    [](Ref& ref) { return syncRepository(ref, QStringLiteral("/conversations/muted")); }};

// Member names and roles of one account must never name members for another, so the cache
// follows the signed-in user.
const Provider<std::shared_ptr<ConversationDetailsCache>> conversationDetailsCacheProvider{
    QStringLiteral("conversationDetailsCacheProvider"), [](Ref& ref) {
        (void)ref.watch(currentUserIdProvider);
        // The user id is watched only for the dependency; its value is not needed. Nothing is
        // cleared in place: whoever still holds the earlier pointer keeps the earlier user's
        // entries, and the new user starts with another object.
        return std::make_shared<ConversationDetailsCache>();
    }};

// The client pointer and the id are taken by value because they must outlive the suspension;
// references could dangle by the time the reply arrives.
QCoro::Task<ConversationDetails> fetchConversationDetails(std::shared_ptr<ApiClient> api, QString chatId) {
    auto request = api->get(apiPath({u"conversations", chatId}));
    const JsonValue reply = co_await std::move(request);
    co_return ConversationDetails::fromJson(requireEnvelopeMember(*reply, "conversation"));
}

const FutureProviderFamily<ConversationDetails, QString> conversationDetailsProvider{
    QStringLiteral("conversationDetailsProvider"),
    [](Ref ref, QString chatId) -> QCoro::Task<ConversationDetails> {
        const std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        // Taken before the request starts. If the account changes while the reply is pending, the
        // details go into the cache of the user who asked for them and not into the new user's.
        const std::shared_ptr<ConversationDetailsCache> cache = *ref.watch(conversationDetailsCacheProvider);
        auto fetching = fetchConversationDetails(api, chatId);
        ConversationDetails details = co_await std::move(fetching);
        // Runs only after a successful fetch, so a failure leaves the earlier entry for
        // watchConversationDetails to find. The entry is filed under the id from the reply,
        // whereas lookups use the requested chatId; the two have to be the same text for an entry
        // to be found.
        cache->put(details);
        co_return details;
    },
    kAutoDispose};

const ProviderFamily<bool, QString> conversationGoneProvider{
    QStringLiteral("conversationGoneProvider"),
    [](Ref& ref, const QString& chatId) {
        const AsyncValue<ConversationDetails> details = ref.watch(conversationDetailsProvider(chatId));
        // A request still loading is no evidence that the conversation is gone.
        if (!details.hasError()) return false;
        try {
            // The error is stored as an exception pointer, so throwing it again is how its type is
            // learned. Any other exception, such as one for a lost connection, is swallowed here
            // and answers false; it remains available from conversationDetailsProvider.
            std::rethrow_exception(details.error());
        } catch (const ApiException& error) {
            return error.code() == conversationGoneCode;
        } catch (...) {
        }
        return false;
    },
    kAutoDispose};

// Prefers the watched value and returns a copy, so the result stays valid whatever the cache does
// later. It is empty only when the details have no value and the cache has no entry for the chat.
std::optional<ConversationDetails> watchConversationDetails(const Ref& ref, const QString& chatId) {
    const AsyncValue<ConversationDetails> details = ref.watch(conversationDetailsProvider(chatId));
    if (details.hasValue()) return details.value();
    // A plain read is enough: conversationDetailsProvider, watched above, itself depends on the
    // cache provider. Putting an entry changes the object behind the pointer and not the
    // provider's value, so watching the cache would not report new entries.
    return (*ref.read(conversationDetailsCacheProvider))->get(chatId);
}

QString watchGroupNickname(const Ref& ref, const QString& chatId, const QString& userId) {
    const std::optional<ConversationDetails> details = watchConversationDetails(ref, chatId);
    if (!details) return {};
    // Points into the local details, so the nickname is copied out before they go away. It is
    // returned untrimmed; effectiveGroupName does the trimming and the fallback to the display
    // name.
    const ConversationParticipant* participant = details->participant(userId);
    return participant ? participant->groupNickname : QString();
}

const FutureProviderFamily<QList<GroupAnnouncement>, QString> groupAnnouncementsProvider{
    QStringLiteral("groupAnnouncementsProvider"),
    [](Ref ref, QString chatId) -> QCoro::Task<QList<GroupAnnouncement>> {
        // The shared pointer stays in the coroutine frame and keeps the repository alive until the
        // listing is complete.
        const std::shared_ptr<GroupRepository> groups = *ref.watch(groupRepositoryProvider);
        auto listing = groups->listAnnouncements(chatId);
        co_return co_await std::move(listing);
    },
    kAutoDispose};

const FutureProviderFamily<QList<OwnerAgentSettings>, QString> agentGroupSettingsProvider{
    QStringLiteral("agentGroupSettingsProvider"),
    [](Ref ref, QString chatId) -> QCoro::Task<QList<OwnerAgentSettings>> {
        const std::shared_ptr<AgentGroupSettingsRepository> settings = *ref.watch(agentGroupSettingsRepositoryProvider);
        auto listing = settings->listForGroup(chatId);
        co_return co_await std::move(listing);
    },
    kAutoDispose};

const FutureProviderFamily<QList<ConversationFile>, QString> conversationFilesProvider{
    QStringLiteral("conversationFilesProvider"),
    [](Ref ref, QString chatId) -> QCoro::Task<QList<ConversationFile>> {
        // The watch covers the repository, not the messages in it: the list is a snapshot from the
        // time of loading.
        const std::shared_ptr<ChatMessageRepository> messages = *ref.watch(chatMessageRepositoryProvider);
        // The repository pointer can be null, and then there is nothing stored to list.
        if (!messages) co_return QList<ConversationFile>();
        auto loading = messages->loadMediaMessages(chatId);
        const QList<Message> media = co_await std::move(loading);
        QList<ConversationFile> files;
        for (const Message& message : media) {
            for (const Fragment& fragment : message.fragments) {
                // Null for a fragment of another kind. One message can give several entries that
                // share its id and time: a text, an image with a URL and an image without one give
                // a single entry, two images with URLs give two.
                const MediaFragment* file = fragment.as<MediaFragment>();
                if (file && !file->url.isEmpty())
                    files.append(ConversationFile{.fragment = *file, .messageId = message.id, .emittedAt = message.emittedAt});
            }
        }
        co_return files;
    },
    kAutoDispose};

}  // namespace ostrel
