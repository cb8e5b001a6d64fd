// The chat list against the stand-in service over loopback: paging and the cache across an
// offline restart, live messages and read marks through the service, and the pinned, hidden and
// muted sets merged with the service's copies.
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/social/friendship_store.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/rest_user_fetcher.h"
#include "app/core/providers/user_cache.h"
#include "app/framework/time/clock.h"
#include "app/features/chat/logic/chat_search.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "tests/e2e/sending/sending_device.h"
#include "tests/e2e/chat_list/chat_list_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QString kMe = QStringLiteral("usr_me");

class ChatListE2E : public ::testing::Test {
protected:
    /// The user, `peers` other people and a direct chat with each; chat ids by peer.
    QHash<QString, QString> directChats(int peers) {
        service::createDevUser(fixture.service(), QStringLiteral("Me"), kMe);
        QHash<QString, QString> chats;
        for (int i = 0; i < peers; ++i) {
            const QString peer = QStringLiteral("usr_p%1").arg(i, 2, 10, QLatin1Char('0'));
            service::createDevUser(fixture.service(), QStringLiteral("Peer %1").arg(i), peer);
            chats.insert(peer, fixture.service().realtime().ensureDirectChat(kMe, peer));
            // Each chat changes a little later than the one before, so the service's order is known.
            fixture.fakeScheduler().advance(1s);
        }
        return chats;
    }
    QSet<QString> serviceSet(const QString& kind) {
        const HttpResult reply = fixture.get(QStringLiteral("/v1/conversations/") + kind, ServiceFixture::bearer(fixture.accessToken(kMe)));
        const Json data = reply.data();
        QSet<QString> ids;
        for (const Json& id : data["ids"]) ids.insert(id.get<QString>());
        return ids;
    }
    void changeServiceSet(const QString& kind, const QStringList& add) {
        const HttpResult reply = fixture.post(QStringLiteral("/v1/conversations/") + kind, Json{{"add", add}, {"remove", Json::array()}},
                                              ServiceFixture::bearer(fixture.accessToken(kMe)));
        ASSERT_EQ(reply.code(), 0) << reply.body.toStdString();
    }
    bool settled(ChatListNotifier& list, qsizetype rows) {
        return waitUntil(fixture, [&] { return list.state().items.size() == rows && !list.state().loading; });
    }

    TempRoots roots;
    ServiceFixture fixture;
};

TEST_F(ChatListE2E, the_list_pages_is_cached_and_opens_offline_after_a_restart) {
    const QHash<QString, QString> chats = directChats(35);
    ChatListClient app(fixture, kMe, QStringLiteral("dev-me"));
    app.start();
    ChatListNotifier& list = app.list();
    ASSERT_TRUE(settled(list, 30));
    EXPECT_TRUE(list.state().hasMore);
    // Newest first, each with its peer.
    EXPECT_EQ(list.state().items.front().id, chats.value("usr_p34"));
    EXPECT_EQ(list.state().items.front().peer->id, QStringLiteral("usr_p34"));

    runTask(list.loadMore());
    EXPECT_EQ(list.state().items.size(), 35);
    EXPECT_FALSE(list.state().hasMore);
    EXPECT_EQ(list.state().items.back().id, chats.value("usr_p00"));
    const auto cachedRows = [&] { return runTask((*app.container->read(chatListCacheRepositoryProvider))->loadAll()).size(); };
    ASSERT_TRUE(waitUntil(fixture, [&] { return cachedRows() == 30; }));  // older pages are not cached

    // The app restarts while the service cannot be reached: the first page comes from the cache.
    app.start(QStringLiteral("http://127.0.0.1:9"));
    ChatListNotifier& offline = app.list();
    ASSERT_TRUE(waitUntil(fixture, [&] { return offline.state().error.has_value(); }, 60s));
    EXPECT_EQ(offline.state().items.size(), 30);
    EXPECT_EQ(offline.state().items.front().id, chats.value("usr_p34"));
    EXPECT_FALSE(offline.state().loading);
}

/// Fetches users through the REST client of `device`'s running container.
class InstallationUserFetcher final : public UserFetcher {
public:
    explicit InstallationUserFetcher(SendingDevice& device) : m_device(device) {}
    QCoro::Task<JsonValue> fetchUser(QString userId) override {
        auto rest = std::make_shared<RestUserFetcher>(*m_device.container->read(apiClientProvider));
        auto fetching = rest->fetchUser(std::move(userId));
        co_return co_await std::move(fetching);
    }

private:
    SendingDevice& m_device;
};

// Whatever order a peer's new name reaches the app in, the chat is found by it (its pinyin keys
// included) and no longer by the name it replaced. The installation here runs the whole realtime
// side, so the service's rename signal reaches it as it reaches the app.
TEST_F(ChatListE2E, a_peer_s_new_name_finds_the_chat_whatever_order_it_arrives_in) {
    service::createDevUser(fixture.service(), QStringLiteral("Me"), kMe);
    enum class Order { whileOpen, whileClosed, afterTheChatWasMadeHere };
    struct Case {
        const char* name;
        Order order;
    };
    const Case cases[] = {
        {"renamed while the app runs", Order::whileOpen},
        {"renamed while the app was closed", Order::whileClosed},
        {"renamed after the app made the chat from what it knew of the peer", Order::afterTheChatWasMadeHere},
    };
    const QString newName = QStringLiteral("張縝");
    SendingDevice app{fixture, kMe, QStringLiteral("dev-me")};
    for (Override& o : friendsOverrides()) app.extraOverrides.push_back(std::move(o));
    // The installation's user cache asks the service through the app's own REST client, as the
    // app's does.
    app.users = UserCache::create(std::make_shared<InstallationUserFetcher>(app), nullptr, std::make_shared<SystemClock>());
    const auto startApp = [&] {
        app.start();
        EXPECT_TRUE(waitUntil(fixture, [&] { return app.connected(); }));
        ChatListNotifier& list = app.container->read(chatListProvider);
        EXPECT_TRUE(waitUntil(fixture, [&] { return !list.state().loading && !list.state().items.isEmpty(); }));
        return &list;
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString peer = QStringLiteral("usr_q%1").arg(index);
        const QString oldName = QStringLiteral("user800%1").arg(index++);
        service::createDevUser(fixture.service(), oldName, peer);
        service::makeFriends(fixture.service(), kMe, peer);
        QString chatId;
        if (c.order != Order::afterTheChatWasMadeHere) chatId = fixture.service().realtime().ensureDirectChat(kMe, peer);
        fixture.fakeScheduler().advance(1s);

        ChatListNotifier* list = startApp();
        if (c.order == Order::afterTheChatWasMadeHere) {
            // As the contact card does: the service makes the chat, the list takes it in at once.
            chatId = fixture.service().realtime().ensureDirectChat(kMe, peer);
            list->ensureChatPresent(chatId, false, oldName, peer);
        }
        if (c.order == Order::whileClosed) app.stop();

        const HttpResult renamed = fixture.request(
            "PATCH", QStringLiteral("/v1/users/me"), QJsonDocument(QJsonObject{{"nickname", newName}}).toJson(),
            ServiceFixture::Headers{{"Content-Type", "application/json"}} + ServiceFixture::bearer(fixture.accessToken(peer)));
        ASSERT_EQ(renamed.code(), 0) << renamed.body.toStdString();

        if (c.order == Order::whileClosed) list = startApp();
        const auto finds = [&](const QString& query) {
            const QList<Chat> found = matchingChats(list->state(), {}, query);
            return std::any_of(found.begin(), found.end(), [&](const Chat& chat) { return chat.id == chatId; });
        };
        EXPECT_TRUE(waitUntil(fixture, [&] { return finds(QStringLiteral("zz")); }, 30s)) << "by its initials";
        EXPECT_TRUE(finds(QStringLiteral("zhangzhen"))) << "by its full pinyin";
        EXPECT_TRUE(finds(QStringLiteral("zhang zhen")));
        EXPECT_TRUE(finds(newName));
        EXPECT_FALSE(finds(oldName)) << "the old name is gone from what is searched";
    }
}

TEST_F(ChatListE2E, a_message_moves_its_chat_up_with_its_unread_count_and_reads_reach_the_other_device) {
    const QHash<QString, QString> chats = directChats(3);
    const QString chat = chats.value("usr_p00");
    ChatListClient app(fixture, kMe, QStringLiteral("dev-me"));
    RealtimeDevice peer(fixture, QStringLiteral("usr_p00"), QStringLiteral("dev-peer"));
    RealtimeDevice otherDevice(fixture, kMe, QStringLiteral("dev-me-2"));
    app.start();
    app.connect();
    peer.start();
    otherDevice.start();
    ChatListNotifier& list = app.list();
    ASSERT_TRUE(settled(list, 3));
    ASSERT_NE(list.state().items.front().id, chat);
    ASSERT_TRUE(waitUntil(fixture, [&] { return peer.ws().isConnected() && otherDevice.ws().isConnected(); }));

    const auto say = [&](const QString& id, const QString& text) {
        peer.ws().sendUplink(frame(QStringLiteral("message.send"),
                                   {{"message_id", id},
                                    {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}},
                                   {{"trace_id", "trace-" + id.toStdString()},
                                    {"emitted_at", fixture.scheduler().nowMs()},
                                    {"chat_id", chat},
                                    {"chat_type", "direct"},
                                    {"to", {{"id", chat}, {"type", "direct"}}}}));
    };
    say(QStringLiteral("m-1"), QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return list.state().items.front().id == chat && list.state().items.front().unreadCount == 1; }));
    EXPECT_EQ(list.state().items.front().lastMessagePreview, QStringLiteral("hello"));
    say(QStringLiteral("m-2"), QStringLiteral("are you there"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return list.state().items.front().unreadCount == 2; }));
    EXPECT_EQ(list.state().items.front().lastMessagePreview, QStringLiteral("are you there"));

    // Three reads within one window: the first goes out at once, the highest of the rest at its end.
    const auto readTimes = [&] {
        QList<qint64> times;
        for (const Envelope& e : otherDevice.received(QStringLiteral("message.read")))
            times.push_back(jsonInt(e.payload.get(), "last_read_emitted_at").value_or(0));
        return times;
    };
    runTask(list.markChatRead(chat));
    EXPECT_EQ(list.state().row(chat)->unreadCount, 0);
    for (const QString& id : {QStringLiteral("m-3"), QStringLiteral("m-4")}) {
        say(id, id);
        ASSERT_TRUE(waitUntil(fixture, [&] { return list.state().row(chat)->unreadCount == 1; }, 500ms));
        runTask(list.markChatRead(chat));
    }
    EXPECT_EQ(app.sent(QStringLiteral("message.read")).size(), 1);
    ASSERT_TRUE(waitUntil(fixture, [&] { return readTimes().size() == 2; }, 3s));
    fixture.fakeScheduler().advance(5s);
    EXPECT_EQ(app.sent(QStringLiteral("message.read")).size(), 2);
    const QList<qint64> times = readTimes();
    EXPECT_LT(times[0], times[1]);
    const std::optional<Message> newest = runTask(app.messages()->latestMessage(chat));
    ASSERT_TRUE(newest);
    EXPECT_EQ(times[1], newest->emittedAt);
}

TEST_F(ChatListE2E, pins_hides_and_mutes_merge_with_the_service_and_changes_reach_it) {
    const QHash<QString, QString> chats = directChats(4);
    const QString a = chats.value("usr_p00"), b = chats.value("usr_p01"), c = chats.value("usr_p02"), d = chats.value("usr_p03");
    // Another device pinned a and muted b; this device had pinned c before.
    changeServiceSet("pinned", {a});
    changeServiceSet("muted", {b});
    ChatListClient app(fixture, kMe, QStringLiteral("dev-me"));
    app.start();
    runTask((*app.container->read(chatLocalPrefsProvider))->setPinned(kMe, {c}));
    app.start();
    ChatListNotifier& list = app.list();
    ASSERT_TRUE(settled(list, 4));

    EXPECT_EQ(list.state().pinnedIds, (OrderedIdSet{a, c}));
    EXPECT_EQ(chatIds(list.state().items).mid(0, 2), (QStringList{c, a}));
    EXPECT_TRUE(list.isChatMuted(b));
    EXPECT_EQ(serviceSet("pinned"), (QSet<QString>{a, c}));

    // Hiding a pinned chat unpins it on both sides; muting and purging stay consistent.
    runTask(list.hideChat(a));
    runTask(list.toggleMute(d));
    ASSERT_TRUE(waitUntil(fixture, [&] { return serviceSet("hidden") == QSet<QString>{a} && serviceSet("muted").contains(d); }));
    EXPECT_EQ(serviceSet("pinned"), QSet<QString>{c});
    EXPECT_EQ(chatIds(list.state().deletedChats()), QStringList{a});
    EXPECT_TRUE(runTask(list.purgeChat(a)));
    EXPECT_TRUE(list.state().deletedChats().isEmpty());

    // The next start keeps all of it.
    app.start();
    ChatListNotifier& again = app.list();
    ASSERT_TRUE(settled(again, 4));
    EXPECT_EQ(again.state().pinnedIds, OrderedIdSet{c});
    EXPECT_EQ(again.state().hiddenIds, OrderedIdSet{a});
    EXPECT_EQ(again.state().purgedIds, OrderedIdSet{a});
    EXPECT_EQ(again.state().mutedIds, (OrderedIdSet{b, d}));
}

}  // namespace
}  // namespace ostrel::test
