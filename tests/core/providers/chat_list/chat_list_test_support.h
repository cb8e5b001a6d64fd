/*
 * Joins a ChatListNotifier to fakes that a test scripts beforehand and inspects afterwards. deps()
 * hands the fixture's shared objects to the notifier, start() builds it and waits for hydration,
 * run() drives one coroutine to its end, and settle() lets unawaited work finish. The fixture owns
 * the fakes and repositories, so they outlive a notifier and a second start() finds the data the
 * first one left.
 */
#pragma once

// A chat list over a real per-user database in a temporary folder, with the service side
// (conversation pages, the three id sets) and the realtime uplink as scripted fakes, on fake time.
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/framework/async/run_task.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/ui_helpers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace ostrel::test {

// Without a peer id the row has no peer at all, which is how tests build group rows. Both times
// are set to lastAt.
inline Chat chatRow(const QString& id, qint64 lastAt, const QString& peerId = {}, const QString& type = "direct") {
    Chat chat;
    chat.id = id;
    chat.type = type;
    chat.title = QStringLiteral("title ") + id;
    chat.updatedAt = lastAt;
    chat.lastMessageEmittedAt = lastAt;
    if (!peerId.isEmpty()) chat.peer = ChatPeer{peerId, QStringLiteral("nick ") + peerId, std::nullopt, "user"};
    return chat;
}

/// Pages by cursor: "" is the first page. Conversations answer fetchConversation.
class FakeChatRepository final : public ChatRepository {
public:
    QCoro::Task<ChatListPage> listChats(QString before, int limit) override {
        // Recorded before the failure and the gate, so failed and held requests are listed too.
        requests.push_back({before, limit});
        if (failure) std::rethrow_exception(failure);
        if (hold) co_await gate;
        // Looked up after the gate, so a page changed during the hold is the one returned. A
        // cursor without a page gives a default-constructed one.
        co_return pages.value(before);
    }
    // Has three outcomes: an id in gone throws, an id in conversations gives its row, and any
    // other id gives nullopt.
    QCoro::Task<std::optional<Chat>> fetchConversation(QString chatId, QString) override {
        fetched.push_back(chatId);
        if (gone.contains(chatId)) throw ApiException(19001, QStringLiteral("conversation not found"));
        co_return conversations.contains(chatId) ? std::optional<Chat>(conversations.value(chatId)) : std::nullopt;
    }

    QHash<QString, ChatListPage> pages;
    QHash<QString, Chat> conversations;
    QSet<QString> gone;
    std::exception_ptr failure;
    bool hold = false;
    Gate gate;
    QList<std::pair<QString, int>> requests;
    QStringList fetched;
};

/// The service's copy of one set; applies pushes and records them.
class FakeSetSync final : public ConvPrefsSyncRepository {
public:
    QCoro::Task<QSet<QString>> fetch() override {
        // Taken before the gate, so a push that arrives during the hold does not show in this
        // answer.
        const QSet<QString> answer = remote;
        if (hold) co_await gate;
        co_return answer;
    }
    QCoro::Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove) override {
        pushes.push_back({add, remove});
        // Removal comes last, so an id in both arguments ends up absent.
        remote.unite(add).subtract(remove);
        // A copy: QCoro 0.8 moves from any non-const lvalue given to co_return, members included.
        QSet<QString> after = remote;
        co_return after;
    }
    QSet<QString> remote;
    bool hold = false;
    Gate gate;
    QList<std::pair<QSet<QString>, QSet<QString>>> pushes;
};

class FakeUplink final : public ChatListUplink {
public:
    bool isConnected() const override { return connected; }
    UplinkOutcome send(const Envelope& envelope) override {
        // A failed send leaves no trace in frames, which therefore holds just what went out.
        if (!connected) return UplinkOutcome::failed;
        frames.push_back(envelope);
        return UplinkOutcome::sent;
    }
    /// The read times of the frames sent for `chatId`, in order.
    QList<qint64> readTimes(const QString& chatId) const {
        QList<qint64> times;
        for (const Envelope& e : frames) {
            // The payload is dereferenced unchecked: a message.read frame has to carry one with
            // last_read_emitted_at, or the helper itself breaks.
            if (e.event == QLatin1String("message.read") && e.chatId == chatId) times.push_back((*e.payload)["last_read_emitted_at"].get<qint64>());
        }
        return times;
    }
    bool connected = true;
    QList<Envelope> frames;
};

/// Turns the event loop until `done` holds or two seconds passed.
inline bool spinUntil(const std::function<bool()>& done) { return test::waitUntil(done, std::chrono::seconds(2)); }

class ChatListTest : public MessageDbTest {
protected:
    void TearDown() override {
        // The notifier goes before the base class tears down, since it holds repositories built
        // over the base's db.
        notifier.reset();
        MessageDbTest::TearDown();
    }

    ChatListNotifier::Deps deps(const QString& userId = QStringLiteral("usr_me")) {
        ChatListNotifier::Deps d;
        d.userId = userId;
        d.chats = chats;
        d.cursors = cursors;
        d.cache = cache;
        d.pinnedSync = pinnedSync;
        d.hiddenSync = hiddenSync;
        d.mutedSync = mutedSync;
        d.localPrefs = prefs;
        d.uplink = uplink;
        d.scheduler = scheduler;
        // The callbacks capture the fixture by pointer, so a notifier made from these deps must
        // not outlive it.
        d.expireProfile = [this](const QString& id) { expired.push_back(id); };
        d.peekUser = [this](const QString& id) -> std::optional<SessionPeer> {
            if (!knownUsers.contains(id)) return std::nullopt;
            return knownUsers.value(id);
        };
        d.deleteChatMessages = [this](QString chatId) { return deleteMessages(&repo, std::move(chatId)); };
        d.clearPendingAsks = [this](const QString& chatId) { asksCleared.push_back(chatId); };
        return d;
    }

    /// A new notifier (a fresh start of the app), once its start-up hydration finished.
    ChatListNotifier& start(ChatListNotifier::Deps d) {
        // Destroys the old notifier first. The assignment alone would construct the new one while
        // the old one still lived, with both on the same fakes.
        notifier.reset();
        notifier = std::make_unique<ChatListNotifier>(Ref(), std::move(d));
        EXPECT_TRUE(spinUntil([this] { return !notifier->hydrating(); }));
        return *notifier;
    }
    ChatListNotifier& start() { return start(deps()); }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return runTask(std::move(task));
    }
    /// Lets fire-and-forget work (cache writes, gathered ones included, and pushes) finish.
    void settle() {
        // Fake time releases the delayed cache writes; the loop below then gives the work they
        // start real time to run. It takes the full 100 ms on each call, as there is no signal to
        // stop on.
        scheduler->advance(ChatListNotifier::cacheWriteDelay);
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Taking chatId by value keeps it in the coroutine frame across the suspension. The repository
    // is a plain pointer and must stay alive until the task ends.
    static QCoro::Task<void> deleteMessages(ChatMessageRepository* messages, QString chatId) {
        auto deleting = messages->deleteByChatId(chatId);
        co_await std::move(deleting);
    }

    QStringList order() const { return chatIds(notifier->state().items); }
    // Dereferences the lookup unchecked, so the chat must be in the list.
    Chat rowOf(const QString& id) const { return *notifier->state().row(id); }

    std::shared_ptr<FakeChatRepository> chats = std::make_shared<FakeChatRepository>();
    // Default initialisers run once the base class is constructed, so its db and clock can be used
    // here.
    std::shared_ptr<ChatCursorRepository> cursors = std::make_shared<ChatCursorRepository>(db);
    std::shared_ptr<ChatListCacheRepository> cache = std::make_shared<ChatListCacheRepository>(db, clock);
    std::shared_ptr<FakeSetSync> pinnedSync = std::make_shared<FakeSetSync>();
    std::shared_ptr<FakeSetSync> hiddenSync = std::make_shared<FakeSetSync>();
    std::shared_ptr<FakeSetSync> mutedSync = std::make_shared<FakeSetSync>();
    std::shared_ptr<fakes::FakeChatLocalPrefs> prefs = std::make_shared<fakes::FakeChatLocalPrefs>();
    std::shared_ptr<FakeUplink> uplink = std::make_shared<FakeUplink>();
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QStringList expired;
    QStringList asksCleared;
    QHash<QString, SessionPeer> knownUsers;
    // Declared last and so destroyed first, before the fakes and the lists its callbacks write to.
    std::unique_ptr<ChatListNotifier> notifier;
};

}  // namespace ostrel::test
