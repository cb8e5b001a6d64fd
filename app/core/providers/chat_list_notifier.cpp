#include "app/core/providers/chat_list_notifier.h"

#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/network/api_exception.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/core/providers/chat_list_log.h"
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"

#include <algorithm>
#include <limits>

namespace ostrel {

using chat_list_detail::logFailure;

namespace {

constexpr int kConversationGone = 19001;

/// Rows still waiting for their metadata stay out of the cache: a restart would show them blank.
bool cacheable(const Chat& chat) {
    return chat.peer || !chat.title.isEmpty() || chat.type == QLatin1String("self");
}

/// Whether `a` comes before `b` in the list: pinned rows first, then the newest last message.
bool chatSortsBefore(bool aPinned, qint64 aLastAt, bool bPinned, qint64 bLastAt) {
    return aPinned != bPinned ? aPinned : aLastAt > bLastAt;
}

bool isPinnedChat(const Chat& chat, const OrderedIdSet& pinnedIds) {
    return !pinnedIds.isEmpty() && pinnedIds.contains(chat.id);
}

/// Whether a message at `emittedAt` is newer than the row's last one at `lastAt`. Times are whole
/// milliseconds: two messages sent or relayed within one share a time, and the one that arrives
/// live after the other is the later one (a replay brings old messages, which never are).
bool takesTheLine(qint64 emittedAt, qint64 lastAt, bool replay) {
    return emittedAt > lastAt || (emittedAt == lastAt && !replay);
}

/// The time a replayed message is weighed against. A row without a line (a page's row seeded
/// before the catch-up was stored here stands at the conversation's own time, which the service
/// may set a tick after the message) has none to keep: the catch-up is what it was waiting for.
qint64 lineTime(const Chat& row) {
    return row.lastMessagePreview.isEmpty() ? std::numeric_limits<qint64>::min() : row.lastMessageEmittedAt;
}

/// Whether `rows` is in the order sortChats gives.
bool inChatOrder(const ChatRows& rows, const OrderedIdSet& pinnedIds) {
    bool havePrevious = false;
    bool previousPinned = false;
    qint64 previousAt = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const bool pinned = isPinnedChat(rows[i], pinnedIds);
        const qint64 at = rows[i].lastMessageEmittedAt;
        if (havePrevious && chatSortsBefore(pinned, at, previousPinned, previousAt)) return false;
        havePrevious = true;
        previousPinned = pinned;
        previousAt = at;
    }
    return true;
}

/// Where the row of `chatId` is, looking at `hint` first. In a list known to be in order (and
/// without repeated ids) the row's sort key leads there: a binary search, then the rows that share
/// the key. Otherwise a scan.
qsizetype locateChat(const ChatListState& state, const QString& chatId, qsizetype hint = -1) {
    const ChatRows& rows = state.items;
    if (hint >= 0 && hint < rows.size() && rows[hint].id == chatId) return hint;
    const Chat* row = rows.find(chatId);
    if (!row) return -1;
    if (!state.itemsOrder.ordered || rows.idCount() != rows.size()) return rows.indexOf(chatId);
    const bool pinned = isPinnedChat(*row, state.pinnedIds);
    const qint64 lastAt = row->lastMessageEmittedAt;
    const auto sortsBefore = [&](const Chat& other) {
        return chatSortsBefore(isPinnedChat(other, state.pinnedIds), other.lastMessageEmittedAt, pinned, lastAt);
    };
    for (auto it = std::partition_point(rows.begin(), rows.end(), sortsBefore); it != rows.end(); ++it) {
        if (it->id == chatId) return it - rows.begin();
        if (chatSortsBefore(pinned, lastAt, isPinnedChat(*it, state.pinnedIds), it->lastMessageEmittedAt)) break;
    }
    return rows.indexOf(chatId);
}

/// Moves the row at `at` to where sortChats would put it (after the rows that sort before or
/// level with it); the other rows must be in that order.
void moveIntoChatOrder(ChatRows& rows, qsizetype at, const OrderedIdSet& pinnedIds) {
    const bool pinned = isPinnedChat(rows[at], pinnedIds);
    const qint64 lastAt = rows[at].lastMessageEmittedAt;
    // Binary search over the other rows, numbered as if the row were taken out.
    qsizetype low = 0;
    qsizetype high = rows.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        const Chat& other = rows[middle < at ? middle : middle + 1];
        if (chatSortsBefore(pinned, lastAt, isPinnedChat(other, pinnedIds), other.lastMessageEmittedAt)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    rows.move(at, low);
}

/// Whether the state's rows are in sortChats order; a full check only when no change since the
/// last one told.
bool itemsInOrder(const ChatListState& state) {
    return state.itemsOrder.ordered || inChatOrder(state.items, state.pinnedIds);
}

QCoro::Task<void> cacheWrite(QCoro::Task<void> write, QString failure) {
    try {
        co_await std::move(write);
    } catch (...) {
        logFailure(failure, std::current_exception());
    }
}

}  // namespace

ChatListNotifier::ChatListNotifier(Ref ref, Deps deps) : Notifier(std::move(ref)), m_deps(std::move(deps)) {
    if (!m_deps.scheduler) m_deps.scheduler = std::make_shared<QtScheduler>();
    fireAndForget(hydrateLocalPrefs(), QStringLiteral("chat_list_hydrate_prefs"));
    fireAndForget(hydrateFromCache(), QStringLiteral("chat_list_hydrate_cache"));
}

ChatListNotifier::~ChatListNotifier() {
    for (TimerHandle& timer : m_readTimers) timer.cancel();
    m_readTimers.clear();
    // The next start shows what this list showed.
    flushIncomingCache();
}

// ---- start ---------------------------------------------------------------------------------

QCoro::Task<void> ChatListNotifier::hydrateFromCache() {
    const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache;
    if (!cache) co_return;
    const AliveToken alive = aliveToken();
    ++m_hydrationsRunning;
    m_cacheRestLoading = true;
    try {
        // The first screen comes from the index alone; reading and decoding every cached row takes
        // far longer. Both reads are queued at once, so the rest is in the list before the
        // database answers anything asked after this.
        auto firstLoading = cache->loadNewest(firstScreenRows, state().pinnedIds.ids());
        auto restLoading = cache->loadAll();
        ChatRows first = co_await std::move(firstLoading);
        if (!alive) co_return;
        // A page that arrived first is fresher than the cache.
        const bool shown = !first.isEmpty() && state().items.isEmpty();
        if (shown) {
            for (const Chat& chat : first) m_cachedIds.insert(chat.id);
            setState(state().copyWith({.items = sortChats(std::move(first), state().pinnedIds), .loading = false}));
        }
        ChatRows rest = co_await std::move(restLoading);
        if (!alive) co_return;
        if (shown) {
            // Hashing 10,000 ids would hold up the list; only a load asks, so they wait for it.
            m_cachedAtStart = rest.ids();
            // Rows changed, added or removed since the first screen keep that change: removed ones
            // stay out, and the list's rows replace their cached copies (near the top, where the
            // first screen came from) or join them.
            if (!m_removedWhileHydrating.isEmpty())
                rest.removeIf([this](const Chat& chat) { return m_removedWhileHydrating.contains(chat.id); });
            ChatListState next = takeState();
            next.itemsById = ChatIndex();
            for (const Chat& chat : next.items) {
                if (rest.contains(chat.id)) {
                    rest.replace(rest.indexOf(chat.id), chat);
                } else {
                    rest.append(chat);
                }
            }
            setState(next.copyWith({.items = sortChats(std::move(rest), next.pinnedIds)}));
            fireAndForget(backfillPeerless(), QStringLiteral("chat_list_backfill"));
        }
    } catch (...) {
        logFailure(QStringLiteral("[chats] cache hydrate failed: "), std::current_exception());
    }
    if (!alive) co_return;
    m_cacheRestLoading = false;
    m_removedWhileHydrating.clear();
    --m_hydrationsRunning;
}

// ---- load ----------------------------------------------------------------------------------

QCoro::Task<QList<Chat>> ChatListNotifier::seedPage(QList<Chat> rows) {
    if (rows.isEmpty()) co_return rows;
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    const QString me = m_deps.userId;
    QHash<QString, qint64> unread;
    QSet<QString> mentioned;
    QHash<QString, ChatCursorRepository::LatestEntry> latest;
    if (cursors) {
        const QStringList ids = chatIds(rows);
        if (!me.isEmpty()) {
            try {
                auto counting = cursors->unreadCounts(ids, me);
                unread = co_await std::move(counting);
            } catch (...) {
                logFailure(QStringLiteral("[chats] unread seed failed: "), std::current_exception());
            }
            try {
                auto finding = cursors->mentionedChatIds(ids, me);
                mentioned = co_await std::move(finding);
            } catch (...) {
                logFailure(QStringLiteral("[chats] mention seed failed: "), std::current_exception());
            }
        }
        // Time and preview from one read: the newest item may be a recall notice, which stands at
        // the recalled message's time.
        try {
            auto reading = cursors->latestEntries(ids);
            latest = co_await std::move(reading);
        } catch (...) {
            logFailure(QStringLiteral("[chats] latest-message seed failed: "), std::current_exception());
        }
    }
    QList<Chat> seeded;
    seeded.reserve(rows.size());
    for (const Chat& chat : rows) {
        const auto entry = latest.constFind(chat.id);
        const qint64 emitted = entry != latest.cend()         ? entry->emittedAt
                               : chat.lastMessageEmittedAt != 0 ? chat.lastMessageEmittedAt
                                                                : chat.updatedAt;
        seeded.push_back(chat.copyWith({.lastMessageEmittedAt = emitted,
                                        .lastMessagePreview = entry != latest.cend() ? entry->preview : QString(),
                                        .mentionedMe = mentioned.contains(chat.id),
                                        .unreadCount = unread.value(chat.id, 0)}));
    }
    co_return seeded;
}

QCoro::Task<void> ChatListNotifier::load() {
    const AliveToken alive = aliveToken();
    if (!alive) co_return;
    setState(state().copyWith({.loading = state().items.isEmpty()}));
    const std::shared_ptr<ChatRepository> remote = m_deps.chats;
    try {
        if (!remote) throw AppException(QStringLiteral("no conversation service"));
        auto fetching = remote->listChats(QString(), pageSize);
        const ChatListPage page = co_await std::move(fetching);
        if (!alive) co_return;
        const quint64 seedFrom = m_liveChanges;
        auto seeding = seedPage(page.chats);
        const QList<Chat> seeded = co_await std::move(seeding);
        if (!alive) co_return;

        ChatRows merged;
        const ChatRows& current = state().items;
        if (current.isEmpty()) {
            merged = dedupeChats(seeded);
        } else {
            QList<Chat> pageRows;
            pageRows.reserve(seeded.size());
            for (const Chat& chat : seeded) {
                const Chat* known = current.find(chat.id);
                if (!known) {
                    pageRows.push_back(chat);
                    continue;
                }
                Chat::Changes kept;
                // The own-notes chat may come back as a plain direct chat before its repair; keep it.
                if (known->type == QLatin1String("self")) kept.type = QStringLiteral("self");
                // A message, recall or read that reached the row while the database was being read
                // is newer than what the reads found.
                if (m_lastLiveChange.value(chat.id) > seedFrom) {
                    kept.lastMessageEmittedAt = known->lastMessageEmittedAt;
                    kept.lastMessagePreview = known->lastMessagePreview;
                    kept.mentionedMe = known->mentionedMe;
                    kept.unreadCount = known->unreadCount;
                }
                pageRows.push_back(chat.copyWith(kept));
            }
            ChatRows combined(std::move(pageRows));
            combined.append(current);
            merged = dedupeChats(combined);
        }
        merged = sortChats(std::move(merged), state().pinnedIds);
        ChatListState::Changes changes{.items = merged, .loading = false, .hasMore = page.hasMore()};
        if (page.nextBefore) changes.nextBefore = page.nextBefore;
        setState(state().copyWith(std::move(changes)));

        QSet<QString> expired;
        for (const Chat& chat : seeded) {
            if (!chat.peer || chat.peer->id.isEmpty() || expired.contains(chat.peer->id)) continue;
            expired.insert(chat.peer->id);
            if (m_deps.expireProfile) m_deps.expireProfile(chat.peer->id);
        }

        if (const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache) {
            // Rows the cache already holds had their later changes written as they happened: the
            // page and the rows made since are written, not the whole list.
            if (!m_cachedAtStart.isEmpty()) {
                m_cachedIds.reserve(m_cachedIds.size() + m_cachedAtStart.size());
                for (const QString& id : std::as_const(m_cachedAtStart)) m_cachedIds.insert(id);
                m_cachedAtStart.clear();
            }
            const bool rewrite = m_cachedIds.isEmpty();
            QSet<QString> pageIds;
            for (const Chat& chat : seeded) pageIds.insert(chat.id);
            QList<Chat> rows;
            for (const Chat& chat : merged) {
                if (cacheable(chat) && (rewrite || pageIds.contains(chat.id) || !m_cachedIds.contains(chat.id)))
                    rows.push_back(chat);
            }
            try {
                flushIncomingCache();
                auto writing = rewrite ? cache->replaceAll(rows) : cache->upsertMany(rows);
                co_await std::move(writing);
                // The notifier may be gone by the time the database answers.
                if (!alive) co_return;
                for (const Chat& chat : rows) m_cachedIds.insert(chat.id);
            } catch (...) {
                logFailure(QStringLiteral("[chats] cache persist failed: "), std::current_exception());
            }
            if (!alive) co_return;
        }
        fireAndForget(backfillPeerless(), QStringLiteral("chat_list_backfill"));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure(QStringLiteral("[chats] load failed: "), error);
        if (alive) setState(state().copyWith({.loading = false, .error = describeException(error)}));
    }
}

QCoro::Task<void> ChatListNotifier::loadMore() {
    const AliveToken alive = aliveToken();
    if (!alive) co_return;
    if (state().loadingMore || !state().hasMore || !state().nextBefore || state().nextBefore->isEmpty()) co_return;
    const QString before = *state().nextBefore;
    setState(state().copyWith({.loadingMore = true}));
    const std::shared_ptr<ChatRepository> remote = m_deps.chats;
    try {
        if (!remote) throw AppException(QStringLiteral("no conversation service"));
        auto fetching = remote->listChats(before, pageSize);
        const ChatListPage page = co_await std::move(fetching);
        if (!alive) co_return;
        auto seeding = seedPage(page.chats);
        const QList<Chat> seeded = co_await std::move(seeding);
        if (!alive) co_return;
        ChatRows rows = state().items;
        rows.append(ChatRows(seeded));
        ChatListState::Changes changes{
            .items = sortChats(dedupeChats(rows), state().pinnedIds), .loadingMore = false, .hasMore = page.hasMore()};
        if (page.nextBefore) changes.nextBefore = page.nextBefore;
        setState(state().copyWith(std::move(changes)));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure(QStringLiteral("[chats] loadMore failed: "), error);
        if (alive) setState(state().copyWith({.loadingMore = false, .error = describeException(error)}));
    }
}

QCoro::Task<void> ChatListNotifier::backfillPeerless() {
    const AliveToken alive = aliveToken();
    const ChatRows rows = state().items;
    for (const Chat& chat : rows) {
        if (!alive) co_return;
        if (chat.peer || chat.type == QLatin1String("group") || m_backfillAttempted.contains(chat.id)) continue;
        m_backfillAttempted.insert(chat.id);
        auto refreshing = refreshChatMetadata(chat.id);
        co_await std::move(refreshing);
    }
}

QCoro::Task<void> ChatListNotifier::refreshChatMetadata(QString chatId) {
    if (chatId.isEmpty() || !state().hasRow(chatId)) co_return;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ChatRepository> remote = m_deps.chats;
    std::exception_ptr error;
    try {
        if (!remote) co_return;
        auto fetching = remote->fetchConversation(chatId, m_deps.userId);
        const std::optional<Chat> fetched = co_await std::move(fetching);
        if (!fetched || !alive) co_return;
        if (state().deletedChatIds.contains(chatId)) {
            auto undeleting = undeleteChat(chatId);
            co_await std::move(undeleting);
            if (!alive) co_return;
        }
        const std::optional<Chat> row = state().row(chatId);
        if (!row) co_return;
        Chat::Changes changes{.avatarUrl = fetched->avatarUrl,
                              .title = fetched->title,
                              .type = fetched->type,
                              .updatedAt = fetched->updatedAt};
        if (fetched->peer) changes.peer = fetched->peer;
        if (fetched->updatedAtRaw) changes.updatedAtRaw = fetched->updatedAtRaw;
        const Chat updated = row->copyWith(changes);
        replaceRow(updated);
        cacheUpsert(updated, QStringLiteral("[chats] cache upsert after metadata refresh failed: "));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    bool gone = false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        if (api.code() == kConversationGone) {
            gone = true;
        } else {
            qDebug().noquote() << QStringLiteral("[chats] refreshChatMetadata api error: ") + api.toString();
        }
    } catch (...) {
        logFailure(QStringLiteral("[chats] refreshChatMetadata failed: "), error);
    }
    if (gone && alive) {
        auto deleting = markChatDeleted(chatId);
        co_await std::move(deleting);
    }
}

// ---- removal ---------------------------------------------------------------------------------

QCoro::Task<void> ChatListNotifier::markChatDeleted(QString chatId) {
    if (chatId.isEmpty()) co_return;
    removeChat(chatId);
    clearAsks(chatId);
    if (state().deletedChatIds.contains(chatId)) co_return;
    OrderedIdSet deleted = state().deletedChatIds.with(chatId);
    while (deleted.size() > deletedChatsCap) deleted.removeOldest();
    setState(state().copyWith({.deletedChatIds = deleted}));
    persistDeleted();
    if (m_deps.deleteChatMessages) {
        fireAndForget(cacheWrite(m_deps.deleteChatMessages(chatId), QStringLiteral("[chats] purge messages failed: ")),
                      QStringLiteral("chat_list_purge_messages"));
    }
}

void ChatListNotifier::removeChat(const QString& chatId) {
    const bool listed = state().hasRow(chatId);
    // While the cache is still being read the row may be among the rest: it goes all the same.
    if (!listed && !m_cacheRestLoading) return;
    if (m_cacheRestLoading) m_removedWhileHydrating.insert(chatId);
    if (listed) {
        editItems([&chatId](ChatRows& rows) {
            for (qsizetype at = rows.indexOf(chatId); at >= 0; at = rows.indexOf(chatId, at)) rows.removeAt(at);
        });
    }
    if (const auto cache = m_deps.cache) {
        // A gathered change of this chat must not bring its row back after the delete.
        m_cacheIncoming.remove(chatId);
        m_cacheIncomingOrder.removeOne(chatId);
        flushIncomingCache();
        fireAndForget(cacheWrite(cache->deleteByIds({chatId}), QStringLiteral("[chats] cache delete failed: ")),
                      QStringLiteral("chat_list_cache_delete"));
    }
}

// ---- live changes ----------------------------------------------------------------------------

QCoro::Task<void> ChatListNotifier::onIncomingMessage(QString chatId, qint64 emittedAtMs, QString preview,
                                                      QString senderId, QList<MentionFragment> mentions,
                                                      std::optional<QString> chatType, bool isReplay) {
    const AliveToken alive = aliveToken();
    const QString me = m_deps.userId;
    const bool fromMe = senderId == me;
    bool mentionHit = false;
    if (!fromMe) {
        for (const MentionFragment& mention : mentions) {
            if (mention.mentionsEveryone() || (!me.isEmpty() && mention.userId == me)) mentionHit = true;
        }
    }
    if (!isReplay && state().hiddenIds.contains(chatId)) {
        fireAndForget(unhideChat(chatId), QStringLiteral("chat_list_unhide"));
    }

    qsizetype at = locateChat(state(), chatId);
    if (at < 0 && m_cacheRestLoading && m_deps.cache) {
        // The chat may be among the cached rows still being read: the database answers in order,
        // so they are in the list once this comes back.
        auto draining = m_deps.cache->drained();
        co_await std::move(draining);
        if (!alive) co_return;
        at = locateChat(state(), chatId);
    }
    std::optional<Chat> row = at < 0 ? std::nullopt : std::optional<Chat>(state().items[at]);
    // A chat new to the list is counted as any row is: it may be open, and read up to this message
    // already (a group just made, opened before its first message came in).
    auto counting = unreadAfterArrival(chatId, isReplay, fromMe, row ? row->unreadCount : fromMe ? 0 : 1);
    const qint64 unread = co_await std::move(counting);
    if (!alive) co_return;
    const bool wasListed = row.has_value();
    at = locateChat(state(), chatId, at);
    if (at < 0 && wasListed) co_return;
    if (at < 0) {
        Chat placeholder;
        placeholder.id = chatId;
        placeholder.type = chatType.value_or(QStringLiteral("direct"));
        if (!senderId.isEmpty() && !fromMe && m_deps.peekUser) {
            if (const std::optional<SessionPeer> user = m_deps.peekUser(senderId)) {
                ChatPeer peer;
                peer.id = user->id.isEmpty() ? senderId : user->id;
                peer.nickname = user->nickname;
                if (!user->avatarUrl.isEmpty()) peer.avatarUrl = user->avatarUrl;
                peer.type = user->type == QLatin1String("agent") ? QStringLiteral("agent") : QStringLiteral("user");
                placeholder.peer = peer;
            }
        }
        placeholder.updatedAt = emittedAtMs;
        placeholder.lastMessageEmittedAt = emittedAtMs;
        placeholder.unreadCount = unread;
        placeholder.lastMessagePreview = preview;
        placeholder.mentionedMe = unread > 0 && mentionHit;
        editItems([&placeholder](ChatRows& rows) { rows.prepend(placeholder); });
        noteLiveChange(chatId);
        if (const auto cache = m_deps.cache) {
            flushIncomingCache();
            auto writing = cacheWrite(cache->upsertOne(placeholder), QStringLiteral("[chats] cache placeholder upsert failed: "));
            co_await std::move(writing);
            if (!alive) co_return;
        }
        auto refreshing = refreshChatMetadata(chatId);
        co_await std::move(refreshing);
        co_return;
    }
    row = state().items[at];

    const bool newer = takesTheLine(emittedAtMs, isReplay ? lineTime(*row) : row->lastMessageEmittedAt, isReplay);
    const qint64 time = std::max(emittedAtMs, row->lastMessageEmittedAt);
    const QString nextPreview = newer && !preview.isEmpty() ? preview : row->lastMessagePreview;
    const bool mentioned = unread == 0 ? false : (row->mentionedMe || mentionHit);
    const Chat updated = row->copyWith(
        {.lastMessageEmittedAt = time, .lastMessagePreview = nextPreview, .mentionedMe = mentioned, .unreadCount = unread});

    const bool rowChanged = updated.unreadCount != row->unreadCount || updated.lastMessageEmittedAt != row->lastMessageEmittedAt ||
                            updated.lastMessagePreview != row->lastMessagePreview || updated.mentionedMe != row->mentionedMe;
    if (rowChanged || !itemsInOrder(state())) publishChangedRows({updated}, at);
    cacheIncomingLater(updated);
}

QCoro::Task<qint64> ChatListNotifier::unreadAfterArrival(QString chatId, bool replay, bool mineOnly, qint64 current) {
    // A replay marks nothing unread: the count taken before it began stands.
    if (replay) {
        m_replayTouched.insert(chatId);
        if (m_replayUnreadSnapshot && m_replayUnreadSnapshot->contains(chatId)) co_return m_replayUnreadSnapshot->value(chatId);
        co_return current;
    }
    // The user's own messages are never unread: they leave the database's count as the row has it.
    if (mineOnly) co_return current;
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    const QString me = m_deps.userId;
    if (!cursors || me.isEmpty()) co_return current;
    try {
        auto counting = cursors->unreadCountFor(chatId, me);
        co_return co_await std::move(counting);
    } catch (...) {
        logFailure(QStringLiteral("[chats] unread refresh failed: "), std::current_exception());
    }
    co_return current;
}

QCoro::Task<void> ChatListNotifier::onIncomingMessages(QList<IncomingChatMessage> messages) {
    const AliveToken alive = aliveToken();
    const QString me = m_deps.userId;
    // A chat's messages in arrival order; chats in the order of their first message.
    QStringList order;
    QHash<QString, QList<IncomingChatMessage>> byChat;
    for (IncomingChatMessage& m : messages) {
        auto entry = byChat.find(m.chatId);
        if (entry == byChat.end()) {
            order.push_back(m.chatId);
            entry = byChat.insert(m.chatId, {});
        }
        entry->push_back(std::move(m));
    }
    if (m_cacheRestLoading && m_deps.cache) {
        // As in onIncomingMessage: the cached rows still being read are in the list after this.
        auto draining = m_deps.cache->drained();
        co_await std::move(draining);
        if (!alive) co_return;
    }
    QStringList known;
    QSet<QString> toCount;
    for (const QString& chatId : order) {
        QList<IncomingChatMessage>& list = byChat[chatId];
        if (!state().hasRow(chatId)) {
            // A chat the list does not know yet gets its placeholder and details one by one.
            for (IncomingChatMessage& m : list) {
                auto task = onIncomingMessage(m.chatId, m.emittedAtMs, m.preview, m.senderId, m.mentions, m.chatType,
                                              m.isReplay);
                co_await std::move(task);
                if (!alive) co_return;
            }
            continue;
        }
        known.push_back(chatId);
        const bool replay = std::all_of(list.cbegin(), list.cend(), [](const IncomingChatMessage& m) { return m.isReplay; });
        const bool mineOnly =
            std::all_of(list.cbegin(), list.cend(), [&me](const IncomingChatMessage& m) { return m.senderId == me; });
        if (!replay && !mineOnly) toCount.insert(chatId);
    }

    // One read of the database's counts for every chat that received someone else's message live.
    QHash<QString, qint64> counted;
    if (!toCount.isEmpty() && m_deps.cursors && !me.isEmpty()) {
        try {
            auto counting = m_deps.cursors->unreadCounts(QStringList(toCount.cbegin(), toCount.cend()), me);
            counted = co_await std::move(counting);
            // Chats without unread messages are not in the answer.
            for (const QString& chatId : toCount) {
                if (!counted.contains(chatId)) counted.insert(chatId, 0);
            }
        } catch (...) {
            logFailure(QStringLiteral("[chats] unread refresh failed: "), std::current_exception());
        }
        if (!alive) co_return;
    }

    QList<Chat> changes;
    for (const QString& chatId : known) {
        const QList<IncomingChatMessage>& list = byChat[chatId];
        const bool replay = std::all_of(list.cbegin(), list.cend(), [](const IncomingChatMessage& m) { return m.isReplay; });
        if (!replay && state().hiddenIds.contains(chatId)) fireAndForget(unhideChat(chatId), QStringLiteral("chat_list_unhide"));
        const std::optional<Chat> row = state().row(chatId);
        if (!row) continue;
        qint64 unread = counted.value(chatId, row->unreadCount);
        if (replay) {
            auto counting = unreadAfterArrival(chatId, true, false, row->unreadCount);
            unread = co_await std::move(counting);
        }
        qint64 time = row->lastMessageEmittedAt;
        qint64 lineAt = lineTime(*row);
        QString preview = row->lastMessagePreview;
        bool mentionHit = false;
        for (const IncomingChatMessage& m : list) {
            if (takesTheLine(m.emittedAtMs, m.isReplay ? lineAt : time, m.isReplay) && !m.preview.isEmpty()) preview = m.preview;
            lineAt = std::max(lineAt, m.emittedAtMs);
            time = std::max(time, m.emittedAtMs);
            if (m.senderId == me) continue;
            for (const MentionFragment& mention : m.mentions) {
                if (mention.mentionsEveryone() || (!me.isEmpty() && mention.userId == me)) mentionHit = true;
            }
        }
        const bool mentioned = unread == 0 ? false : (row->mentionedMe || mentionHit);
        changes.push_back(row->copyWith(
            {.lastMessageEmittedAt = time, .lastMessagePreview = preview, .mentionedMe = mentioned, .unreadCount = unread}));
    }
    if (changes.isEmpty()) co_return;

    publishChangedRows(changes);
    for (const Chat& row : changes) cacheIncomingLater(row);
}

void ChatListNotifier::setLastMessage(const QString& chatId, qint64 emittedAtMs, const QString& preview) {
    const std::optional<Chat> row = state().row(chatId);
    if (!row) return;
    const Chat updated = row->copyWith({.lastMessageEmittedAt = emittedAtMs, .lastMessagePreview = preview});
    publishChangedRows({updated});
    cacheUpsert(updated, QStringLiteral("[chats] cache upsert after delete failed: "));
}

QCoro::Task<void> ChatListNotifier::recomputeAfterRecall(QString chatId) {
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    if (!cursors || chatId.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    const QString me = m_deps.userId;
    const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache;
    const quint64 readFrom = m_liveChanges;
    try {
        qint64 unread = 0;
        if (!me.isEmpty()) {
            auto counting = cursors->unreadCountFor(chatId, me);
            unread = co_await std::move(counting);
        }
        bool mentioned = false;
        if (unread > 0) {
            auto finding = cursors->mentionedChatIds({chatId}, me);
            mentioned = (co_await std::move(finding)).contains(chatId);
        }
        // The user's own recall leaves its notice as the newest item: "You recalled a message" in
        // the recalled message's place.
        auto reading = cursors->latestEntries({chatId});
        const ChatCursorRepository::LatestEntry latest = (co_await std::move(reading)).value(chatId);
        // A message or read that reached the row while the database was read (an own send still
        // being stored, say) is newer than these reads and already counted the recall: it stays,
        // in the list and in the cache it wrote, as a load keeps it.
        if (alive && m_lastLiveChange.value(chatId) > readFrom) co_return;
        const QString preview = latest.preview;
        const qint64 time = latest.emittedAt;
        if (alive) {
            if (const std::optional<Chat> row = state().row(chatId)) {
                publishChangedRows({row->copyWith({.lastMessageEmittedAt = time,
                                                   .lastMessagePreview = preview,
                                                   .mentionedMe = mentioned,
                                                   .unreadCount = unread})});
            }
        }
        if (cache) {
            flushIncomingCache();
            auto writing = cacheWrite(cache->applyIncoming(chatId, time, preview, unread),
                                      QStringLiteral("[chats] cache applyIncoming after recall failed: "));
            co_await std::move(writing);
        }
    } catch (...) {
        logFailure(QStringLiteral("[chats] recall recompute failed for ") + chatId + QStringLiteral(": "),
                   std::current_exception());
    }
}

QCoro::Task<void> ChatListNotifier::recomputePreviews() {
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    if (!cursors || state().items.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache;
    try {
        auto reading = cursors->latestPreviews(chatIds(state().items));
        const QHash<QString, QString> previews = co_await std::move(reading);
        if (!alive) co_return;
        QList<qsizetype> changedAt;
        QList<Chat> changed;
        for (qsizetype i = 0; i < state().items.size(); ++i) {
            const Chat& chat = state().items[i];
            const QString preview = previews.value(chat.id);
            if (preview.isEmpty() || preview == chat.lastMessagePreview) continue;
            changedAt.push_back(i);
            changed.push_back(chat.copyWith({.lastMessagePreview = preview}));
        }
        if (changed.isEmpty()) co_return;
        editItems([&changedAt, &changed](ChatRows& rows) {
            for (qsizetype k = 0; k < changed.size(); ++k) rows.replace(changedAt[k], changed[k]);
        });
        if (!cache) co_return;
        flushIncomingCache();
        for (const Chat& chat : changed) {
            auto writing = cacheWrite(cache->upsertOne(chat), QStringLiteral("[chats] preview re-localize persist failed: "));
            co_await std::move(writing);
        }
    } catch (...) {
        logFailure(QStringLiteral("[chats] preview re-localize failed: "), std::current_exception());
    }
}

QCoro::Task<void> ChatListNotifier::reconcileGroupMembership(QString chatId) {
    const std::optional<Chat> row = state().row(chatId);
    if (chatId.isEmpty() || !row || row->type != QLatin1String("group")) co_return;
    auto refreshing = refreshChatMetadata(chatId);
    co_await std::move(refreshing);
}

void ChatListNotifier::onReplayDone() { fireAndForget(replayDone(), QStringLiteral("chat_list_replay_done")); }

QCoro::Task<void> ChatListNotifier::replayDone() {
    if (m_replayTouched.isEmpty()) co_return;
    const QSet<QString> touched = std::exchange(m_replayTouched, {});
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    const QString me = m_deps.userId;
    if (!cursors || me.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    QHash<QString, qint64> counts;
    try {
        auto counting = cursors->unreadCounts(QStringList(touched.begin(), touched.end()), me);
        counts = co_await std::move(counting);
    } catch (...) {
        logFailure(QStringLiteral("[chats] replay unread batch failed: "), std::current_exception());
        co_return;
    }
    if (!alive) co_return;
    m_replayUnreadSnapshot = counts;

    ChatRows rows = state().items;
    QList<Chat> changed;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Chat& chat = rows[i];
        if (!touched.contains(chat.id)) continue;
        const qint64 count = counts.value(chat.id, 0);
        if (count == chat.unreadCount) continue;
        changed.push_back(chat.copyWith({.mentionedMe = count == 0 ? false : chat.mentionedMe, .unreadCount = count}));
        rows.replace(i, changed.back());
    }
    rows = sortChats(std::move(rows), state().pinnedIds);
    if (!changed.isEmpty() || !sameOrder(rows, state().items)) setState(state().copyWith({.items = std::move(rows)}));

    if (const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache) {
        if (!changed.isEmpty()) flushIncomingCache();
        for (const Chat& chat : changed) {
            auto writing = cacheWrite(cache->upsertOne(chat), QStringLiteral("[chats] replay unread cache upsert failed: "));
            co_await std::move(writing);
        }
    }
    if (alive) m_replayUnreadSnapshot.reset();
}

// ---- placeholders ----------------------------------------------------------------------------

void ChatListNotifier::ensureChatPresent(const QString& chatId, bool isAgent, const QString& name,
                                         const std::optional<QString>& peerId) {
    if (chatId.isEmpty()) return;
    if (state().hiddenIds.contains(chatId)) fireAndForget(unhideChat(chatId), QStringLiteral("chat_list_unhide"));
    if (state().hasRow(chatId)) return;
    Chat chat;
    chat.id = chatId;
    chat.type = QStringLiteral("direct");
    if (peerId && !peerId->isEmpty()) {
        ChatPeer peer;
        peer.id = *peerId;
        peer.nickname = name;
        peer.type = isAgent ? QStringLiteral("agent") : QStringLiteral("user");
        chat.peer = peer;
    }
    chat.lastMessageEmittedAt = m_deps.scheduler->nowMs();
    editItems([&chat](ChatRows& rows) { rows.prepend(std::move(chat)); });
}

void ChatListNotifier::followPeer(const QString& userId, const SessionPeer& peer) {
    // An answer without a name says nothing about the name: the row keeps the one it has.
    if (userId.isEmpty() || peer.nickname.isEmpty()) return;
    QList<Chat> changed;
    for (const Chat& chat : state().items) {
        if (chat.type == QLatin1String("group") || !chat.peer || chat.peer->id != userId) continue;
        ChatPeer next = *chat.peer;
        next.nickname = peer.nickname;
        if (peer.avatarUrl != chat.peer->avatarUrl.value_or(QString())) next.avatarUrl = peer.avatarUrl;
        if (next != *chat.peer) changed.append(chat.copyWith({.peer = next}));
    }
    if (changed.isEmpty()) return;
    editItems([&changed](ChatRows& rows) {
        for (const Chat& row : changed) {
            for (qsizetype at = 0; at < rows.size(); ++at) {
                if (rows[at].id != row.id) continue;
                rows.replace(at, row);
                break;
            }
        }
    });
    for (const Chat& row : changed) cacheUpsert(row, QStringLiteral("[chats] cache upsert after a profile change failed: "));
}

std::optional<QString> ChatListNotifier::findChatIdByPeer(const QString& peerUserId) const {
    if (peerUserId.isEmpty()) return std::nullopt;
    for (const Chat& chat : state().items) {
        if (chat.type == QLatin1String("direct") && chat.peer && chat.peer->id == peerUserId) return chat.id;
    }
    return std::nullopt;
}

// ---- helpers ---------------------------------------------------------------------------------

void ChatListNotifier::editItems(const std::function<void(ChatRows&)>& edit) {
    ChatListState next = takeState();
    // The index holds the rows too: let go of it, so they change in place instead of the whole
    // list being copied.
    next.itemsById = ChatIndex();
    edit(next.items);
    ChatRows rows = std::move(next.items);
    setState(next.copyWith({.items = std::move(rows)}));
}

void ChatListNotifier::publishChangedRows(const QList<Chat>& changed, qsizetype hint) {
    for (const Chat& row : changed) noteLiveChange(row.id);
    ChatListState next = takeState();
    // The index holds the list too: let go of it, so the rows move in place instead of the whole
    // list being copied.
    next.itemsById = ChatIndex();
    const bool inOrder = itemsInOrder(next);
    next.itemsOrder.ordered = inOrder;
    for (const Chat& row : changed) {
        const qsizetype at = locateChat(next, row.id, changed.size() == 1 ? hint : -1);
        if (at < 0) continue;
        next.items.replace(at, row);
        if (inOrder) moveIntoChatOrder(next.items, at, next.pinnedIds);
    }
    // A list that was out of order before is sorted as a whole, as any change of it would.
    if (!inOrder) next.items = sortChats(std::move(next.items), next.pinnedIds);
    next.itemsById = ChatIndex(next.items);
    next.itemsOrder.ordered = true;
    setState(std::move(next));
}

void ChatListNotifier::cacheIncomingLater(const Chat& row) {
    if (!m_deps.cache) return;
    if (!m_cacheIncoming.contains(row.id)) m_cacheIncomingOrder.push_back(row.id);
    m_cacheIncoming.insert(row.id, row);
    if (m_cacheFlushTimer.isActive()) return;
    m_cacheFlushTimer = m_deps.scheduler->singleShot(cacheWriteDelay, this, [this] { flushIncomingCache(); });
}

void ChatListNotifier::flushIncomingCache() {
    m_cacheFlushTimer.cancel();
    const std::shared_ptr<ChatListCacheRepository> cache = m_deps.cache;
    if (!cache || m_cacheIncomingOrder.isEmpty()) return;
    QList<Chat> rows;
    rows.reserve(m_cacheIncomingOrder.size());
    for (const QString& id : std::exchange(m_cacheIncomingOrder, {})) rows.push_back(m_cacheIncoming.value(id));
    m_cacheIncoming.clear();
    // One transaction for all of them (a whole catch-up when it comes in batches).
    fireAndForget(cacheWrite(cache->applyIncomingMany(std::move(rows)), QStringLiteral("[chats] cache applyIncoming failed: ")),
                  QStringLiteral("chat_list_cache_incoming"));
}

void ChatListNotifier::replaceRow(const Chat& row) {
    const qsizetype at = locateChat(state(), row.id);
    if (at < 0) return;
    editItems([at, &row](ChatRows& rows) { rows.replace(at, row); });
}

void ChatListNotifier::noteLiveChange(const QString& chatId) { m_lastLiveChange.insert(chatId, ++m_liveChanges); }

void ChatListNotifier::cacheUpsert(const Chat& row, const QString& failure) {
    const auto cache = m_deps.cache;
    if (!cache) return;
    flushIncomingCache();
    fireAndForget(cacheWrite(cache->upsertOne(row), failure), QStringLiteral("chat_list_cache_upsert"));
}

void ChatListNotifier::cacheMarkRead(const QString& chatId, const QString& failure) {
    const auto cache = m_deps.cache;
    if (!cache) return;
    flushIncomingCache();
    fireAndForget(cacheWrite(cache->applyMarkRead(chatId), failure), QStringLiteral("chat_list_cache_mark_read"));
}

void ChatListNotifier::clearAsks(const QString& chatId) {
    if (m_deps.clearPendingAsks) m_deps.clearPendingAsks(chatId);
}

}  // namespace ostrel
