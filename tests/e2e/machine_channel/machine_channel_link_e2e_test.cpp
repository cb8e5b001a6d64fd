// A label identity minted against the stand-in service and its link over loopback: the owner's
// messages reach the controller's callback once, queued ones after a reconnect, sends complete
// with the service's answer, and renewals keep the link and a second holder of the same account
// online.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/ws/agent_device_id.h"
#include "app/core/network/ws/agent_realtime_session.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/machine_channel/create_machine_identity.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "service/agents/agent_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Keeps what must outlast a single link: the signed-in owner, the credential store, the token
// refresher and the list of received owner texts. A test can dispose a link and build another from
// the same world, and its counts run on across them. Links call back into this object, so they
// must be destroyed before it, as locals declared after it are.
struct MachineLinkWorld {
    MachineLinkWorld() {
        ownerId = env.signIn()["user"]["id"].get<QString>();
        api = std::make_shared<AgentConnectApi>(env.scheduler, ServiceEndpoints(env.service.baseUrl()));
        // The vault sits on env.store, the same secure store the renewal test reads back to see
        // which pair was kept.
        refresher = std::make_shared<AgentTokenRefresher>(
            [api = api](QString refreshToken) { return api->refresh(std::move(refreshToken)); },
            AgentTokenRefresher::TokenVault::secureStore(env.store));
        store = std::make_unique<MachineChannelStore>(env.roots.path() + "/user", env.store);
        const QString wsUrl = env.service.wsUrl();
        // The URL is captured by value and each call opens a new channel, so the factory can serve
        // several links and the second holder, reconnects included.
        channelFactory = [wsUrl]() -> QCoro::Task<std::unique_ptr<WsChannelAdapter>> {
            co_return WsChannelAdapter::open(QUrl(wsUrl));
        };
    }

    // Makes a new label identity: the owner's REST client obtains a connect code,
    // createMachineIdentity turns it into credentials, and these are saved before any link uses
    // them. It blocks until both steps are done, and a failure in either surfaces from env.run.
    MachineChannelCreds mint() {
        auto repository = std::make_shared<RestAgentRepository>(env.client);
        // The coroutine still reads its captured `this` after the await, to set lastCode, so the
        // closure has to stay alive until the code has arrived.
        MachineConnectCodeSource codeOf = [this, repository]() -> QCoro::Task<QString> {
            auto asking = repository->createConnectCode();
            const JsonValue answer = co_await std::move(asking);
            lastCode = jsonString(*answer, "code");
            co_return lastCode;
        };
        MachineChannelCreds creds = env.run(createMachineIdentity(*api, codeOf, "Mac"));
        env.run(store->saveOne("", creds));
        return creds;
    }

    // Builds a link without connecting it; the caller runs connect(). Links made here share the
    // scheduler, channel factory and refresher, which is what lets two holders of one account
    // share a refresh.
    std::unique_ptr<MachineChannelLink> link(const MachineChannelCreds& creds) {
        MachineChannelLink::Deps deps;
        deps.scheduler = env.scheduler;
        deps.channelFactory = channelFactory;
        deps.refresher = refresher;
        // A raw pointer is handed to the save callback, so the store must still exist whenever a
        // link renews its tokens.
        MachineChannelStore* files = store.get();
        return std::make_unique<MachineChannelLink>(
            creds, deps,
            [files](MachineChannelCreds changed) -> QCoro::Task<void> {
                auto saving = files->saveOne(QString(), changed);
                co_await std::move(saving);
            },
            [this](MachineOwnerText text) { ownerTexts.push_back(text); });
    }

    service::RealtimeHub& hub() { return env.service.service().realtime(); }

    // Declared first and so destroyed last, after the API client, refresher and store that were
    // built on its scheduler and secure store.
    RestTestEnv env;
    QString ownerId;
    // The code spent by the latest mint(), kept so a test can try to spend it a second time.
    QString lastCode;
    std::shared_ptr<AgentConnectApi> api;
    std::shared_ptr<AgentTokenRefresher> refresher;
    std::unique_ptr<MachineChannelStore> store;
    WsV2Client::ChannelFactory channelFactory;
    // Grows across links and is not cleared: the first test sees 1 entry, then 3 after the
    // reconnect, and still 3 with a third link.
    QList<MachineOwnerText> ownerTexts;
};

// Gives back the envelope with its message marked as a reply to `replyTo`. The payload is copied
// into a mutable Json, changed and wrapped again; a reply entry already there is replaced.
Envelope quoting(Envelope envelope, const QString& replyTo) {
    Json payload = envelope.payload.get();
    payload["message"]["context"]["reply"] = Json{{"reply_to_msg_id", replyTo}};
    envelope.payload = JsonValue(std::move(payload));
    return envelope;
}

// Runs three links in turn over one identity: the first filters live messages, the second collects
// what was queued while offline, the third shows that nothing is repeated and then sends.
TEST(MachineChannelLinkEndToEnd, a_minted_label_receives_the_owners_messages_once_and_sends_with_answers) {
    MachineLinkWorld world;
    const MachineChannelCreds creds = world.mint();
    const std::optional<QVariantMap> row = service::findAgentRow(world.env.service.service(), creds.agentId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("platform").toString(), "claudecode");
    EXPECT_EQ(row->value("nickname").toString(), "Mac");
    EXPECT_EQ(creds.ownerId, world.ownerId);
    // mint() has already used this code, so connecting with it again must be refused rather than
    // yield a second identity.
    EXPECT_THROW(world.env.run(world.api->connect(world.lastCode, "claudecode")), AgentConnectException)
        << "the connect code was consumed";

    auto link = world.link(creds);
    // Before connect() a send fails at once with an exception; it is not held back for later.
    EXPECT_THROW(world.env.run(link->sendText("too early")), MachineChannelSendException);
    world.env.run(link->connect());
    // Must be derived from the same three values as the link's own device id, since the hub's
    // queue and online state are looked up by it.
    const QString deviceId = deriveWsDeviceId(creds.userId, creds.ownerId, "machine-channel");
    ASSERT_TRUE(world.hub().isOnline(creds.userId, deviceId));

    // Three messages, of which one qualifies. The group message comes from the owner but in
    // another chat, and the last is in the right chat but from someone else.
    world.hub().enqueue(creds.userId, deviceId,
                        {quoting(chatMessage("msg-owner-1", creds.conversationId, world.ownerId, "first"), "msg-card"),
                         chatMessage("msg-group-1", "group-9", world.ownerId, "to the group", true),
                         chatMessage("msg-other-1", creds.conversationId, "someone-else", "not the owner")});
    // Waits until the two unwanted messages have left the queue as well, so the count of 1 below
    // means they were filtered out and not that they are still on their way.
    ASSERT_TRUE(world.env.waitFor([&] { return world.hub().queuedCount(creds.userId, deviceId) == 0; }));
    ASSERT_EQ(world.ownerTexts.size(), 1);
    EXPECT_EQ(world.ownerTexts[0].messageId, "msg-owner-1");
    EXPECT_EQ(world.ownerTexts[0].replyToId, QString("msg-card"));
    EXPECT_EQ(world.ownerTexts[0].text, "first");
    EXPECT_FALSE(world.ownerTexts[0].senderName.isEmpty());
    // The group message did not reach the owner callback, yet the link keeps it in its retention
    // under the group's chat id.
    EXPECT_EQ(link->retention().recent("group-9", 10).size(), 1);

    // Offline: what the owner writes meanwhile waits in the service's queue for this device.
    link->dispose();
    // The service has to notice the disconnect first; otherwise the next messages could go to the
    // old connection instead of waiting in the queue.
    ASSERT_TRUE(world.env.waitFor([&] { return !world.hub().isOnline(creds.userId, deviceId); }));
    world.hub().enqueue(creds.userId, deviceId,
                        {chatMessage("msg-owner-2", creds.conversationId, world.ownerId, "while away"),
                         chatMessage("msg-owner-3", creds.conversationId, world.ownerId, "and more")});
    auto again = world.link(creds);
    world.env.run(again->connect());
    // One text from the first link plus the two queued ones makes 3, and the checks below expect
    // them in the order they were queued.
    ASSERT_TRUE(world.env.waitFor([&] { return world.ownerTexts.size() == 3; }));
    EXPECT_EQ(world.ownerTexts[1].messageId, "msg-owner-2");
    EXPECT_EQ(world.ownerTexts[2].messageId, "msg-owner-3");
    // Disposing before the queue is empty could leave a message to be delivered again to the third
    // link, which would break the count below.
    ASSERT_TRUE(world.env.waitFor([&] { return world.hub().queuedCount(creds.userId, deviceId) == 0; }));
    again->dispose();
    auto third = world.link(creds);
    world.env.run(third->connect());
    // The condition is never true, so this simply runs the loop for waitFor's whole bound and
    // gives a repeated message time to show up. The result is ignored on purpose.
    world.env.waitFor([] { return false; });
    EXPECT_EQ(world.ownerTexts.size(), 3) << "nothing handled comes back";

    const QString sent = world.env.run(third->sendText("hello owner"));
    EXPECT_TRUE(sent.startsWith("msg-"));
    Json fragments = Json::array({Json{{"kind", "text"}, {"text", "psst"}}});
    try {
        // A refusal by the service arrives as an exception carrying its text. The try block is
        // used instead of EXPECT_THROW so that the text can be compared.
        world.env.run(third->sendTo("chat-it-is-not-in", JsonValue(fragments)));
        ADD_FAILURE() << "a send into a foreign chat completed";
    } catch (const MachineChannelSendException& error) {
        EXPECT_EQ(error.message(), "no such chat");
    }
    third->dispose();
}

// Two holders share one account and one refresher. First both renew at the same time and must end
// with the same pair; then the label renews alone and the holder must adopt that newer pair.
TEST(MachineChannelLinkEndToEnd, renewals_keep_the_label_and_a_second_holder_of_the_account_online) {
    MachineLinkWorld world;
    const MachineChannelCreds creds = world.mint();
    auto link = world.link(creds);
    world.env.run(link->connect());
    const QString deviceId = deriveWsDeviceId(creds.userId, creds.ownerId, "machine-channel");
    ASSERT_TRUE(link->isConnected());

    // The main agent bound to the label's account: its own device, the same tokens, the same
    // refresher, reading its pair from the secure store.
    AgentTokens held{creds.accessToken, creds.refreshToken};
    AgentRealtimeSession::Options options;
    options.channelFactory = world.channelFactory;
    // Reads `held` on each call, so a renewed token is picked up by the next connect without
    // rebuilding the session.
    options.currentToken = [&held] { return held.accessToken; };
    // The holder passes in the pair it has and stores the one it gets back. If the refresh throws,
    // `held` keeps its old value. `held` is captured by reference and is declared before the
    // session, so it outlives it.
    options.renewToken = [&world, &held, agentId = creds.agentId]() -> QCoro::Task<bool> {
        auto refreshing = world.refresher->refresh(agentId, held);
        held = co_await std::move(refreshing);
        co_return true;
    };
    // Derived without the "machine-channel" argument the link's id uses, so the hub can drop one
    // of the two devices and leave the other.
    options.deviceId = deriveWsDeviceId(creds.userId, creds.ownerId);
    AgentRealtimeSession holder(std::move(options), *world.env.scheduler);
    world.env.run(holder.connect());
    ASSERT_EQ(holder.status(), WsConnStatus::connected);

    // Past the access token's lifetime both sockets are dropped; each reconnect renews first.
    const QString holderDevice = deriveWsDeviceId(creds.userId, creds.ownerId);
    // The clock moves before the sockets are dropped, so the tokens are already out of date when
    // the reconnects begin.
    world.env.scheduler->advance(16min);
    world.hub().dropDevice(creds.userId, deviceId);
    world.hub().dropDevice(creds.userId, holderDevice);
    // Waits for new refresh tokens as well as live connections; being connected alone could still
    // be the state from before the drop.
    ASSERT_TRUE(world.env.waitFor([&] {
        return link->creds().refreshToken != creds.refreshToken && held.refreshToken != creds.refreshToken &&
               link->isConnected() && holder.status() == WsConnStatus::connected;
    }));
    EXPECT_EQ(held.refreshToken, link->creds().refreshToken) << "one refresh served both holders";
    // The renewed pair has to reach the secure store, from which the refresher serves other
    // holders, and below also the label's own saved credentials, from which it would start next
    // time.
    EXPECT_EQ(world.env.run(world.env.store->read(LocalAgentStore::refreshTokenKey(creds.agentId))),
              link->creds().refreshToken);
    EXPECT_EQ(world.env.run(world.store->loadAll()).value("").refreshToken, link->creds().refreshToken);

    // The label renews on its own; the holder's next renewal takes that pair instead of spending
    // its own refresh token, which the service would refuse.
    world.env.scheduler->advance(5min);
    // Renews the label alone. The two refresh tokens must differ afterwards, or the adoption
    // checked below would prove nothing.
    world.env.run(link->refreshTokens());
    ASSERT_NE(link->creds().refreshToken, held.refreshToken);
    // The holder's access token is due (four fifths of its lifetime), the label's newer one is not.
    world.env.scheduler->advance(8min);
    // By now the holder's token is about 5 + 8 = 13 minutes old and the label's about 8. Dropping
    // just the holder makes it renew while the label's connection is left alone.
    world.hub().dropDevice(creds.userId, holderDevice);
    // Equality with the label's current token shows that the holder took the existing pair; a
    // refresh of its own would have given it a different one.
    ASSERT_TRUE(world.env.waitFor([&] {
        return held.refreshToken == link->creds().refreshToken && holder.status() == WsConnStatus::connected;
    }));
    EXPECT_TRUE(link->isConnected());
    holder.close();
    link->dispose();
}

}  // namespace
}  // namespace ostrel::test
