// Group changes reaching the other members while their apps run: a new group and an added member
// in the chat lists at once, an announcement's banner and the rows that say who did what, with
// the inbound handlers and sinks wired as the running app wires them.
#include "app/core/providers/message_repository_providers.h"
#include "app/core/services/prefs/group_announcement_banner_provider.h"
#include "app/features/chat/data/conversation_providers.h"
#include "service/accounts/dev_accounts.h"
#include "tests/e2e/live_state/live_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class GroupEventsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        service::createDevUser(fixture.service(), QStringLiteral("Alice"), alice.userId);
        service::createDevUser(fixture.service(), QStringLiteral("Bob"), bob.userId);
        service::createDevUser(fixture.service(), QStringLiteral("Carol"), carol.userId);
        for (LiveDevice* device : {&alice, &bob, &carol}) device->start();
        ASSERT_TRUE(waitUntil(fixture, [&] {
            for (LiveDevice* device : {&alice, &bob, &carol})
                if (!device->connected() || !listReady(*device)) return false;
            return true;
        }));
    }

    static bool listReady(LiveDevice& device) {
        return *device.container->read(chatCursorRepositoryProvider) && !device.list().hydrating() &&
               !device.list().state().loading;
    }
    HttpResult asAlice(const QByteArray& method, const QString& path, const Json& body) {
        return fixture.request(method, path, dumpJson(body), ServiceFixture::bearer(fixture.accessToken(alice.userId)));
    }
    /// The kinds of the group rows in the open chat, oldest first.
    static QStringList rowKinds(MessageNotifier& timeline) {
        QStringList kinds;
        for (const Message& m : timeline.state().items) kinds.push_back(m.metaKind().value_or(QStringLiteral("text")));
        return kinds;
    }
    static QString describe(LiveDevice& device, const QString& chatId) {
        const std::optional<Chat> row = device.row(chatId);
        if (!row) return QStringLiteral("<no row>");
        return row->type + QStringLiteral(" '") + row->title + QStringLiteral("': ") + row->lastMessagePreview;
    }

    ServiceFixture fixture;
    LiveDevice alice{fixture, QStringLiteral("usr_alice"), QStringLiteral("dev-alice")};
    LiveDevice bob{fixture, QStringLiteral("usr_bob"), QStringLiteral("dev-bob")};
    LiveDevice carol{fixture, QStringLiteral("usr_carol"), QStringLiteral("dev-carol")};
};

TEST_F(GroupEventsE2e, a_new_group_its_announcement_and_a_new_member_reach_the_members_live) {
    const HttpResult created = asAlice("POST", QStringLiteral("/v1/conversations"),
                                       Json{{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({bob.userId})}});
    ASSERT_EQ(created.code(), 0) << created.body.toStdString();
    const QString group = jsonString(created.data()["conversation"], "id");

    // Bob's list shows the group before anyone wrote in it, named and introduced.
    ASSERT_TRUE(waitUntil(fixture, [&] { return describe(bob, group) == QStringLiteral("group 'Team': Alice created the group"); }))
        << describe(bob, group).toStdString();
    EXPECT_FALSE(carol.row(group)) << "not a member yet";

    // Bob has the group open, as its page does: the banner's inputs watched.
    MessageNotifier& open = bob.open(group);
    ASSERT_TRUE(waitUntil(fixture, [&] { return open.state().seeded; }));
    ProviderSubscription banner =
        bob.container->listen(groupAnnouncementBannerVisibleProvider(group), [](const auto&) {});
    for (int i = 0; i < 5; ++i) fixture.fakeScheduler().advance(200ms);
    ASSERT_FALSE(*bob.container->read(groupAnnouncementBannerVisibleProvider(group)));

    ASSERT_EQ(asAlice("POST", QStringLiteral("/v1/conversations/") + group + QStringLiteral("/announcements"),
                      Json{{"content", "Lunch at **noon**"}})
                  .code(),
              0);
    EXPECT_TRUE(waitUntil(fixture, [&] { return *bob.container->read(groupAnnouncementBannerVisibleProvider(group)); }, 5s))
        << "the banner shows without a restart";
    EXPECT_TRUE(waitUntil(fixture, [&] { return rowKinds(open).contains(QStringLiteral("announcement_added")); }, 5s))
        << rowKinds(open).join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(waitUntil(fixture, [&] { return describe(bob, group).endsWith(QStringLiteral("Alice posted a new announcement")); }));

    // Carol, added now, finds the group in her list at once; Bob sees her row and her in the group.
    ASSERT_EQ(asAlice("POST", QStringLiteral("/v1/conversations/") + group + QStringLiteral("/members"), Json{{"user_id", carol.userId}})
                  .code(),
              0);
    EXPECT_TRUE(waitUntil(fixture, [&] { return describe(carol, group) == QStringLiteral("group 'Team': Carol joined the group"); }, 5s))
        << describe(carol, group).toStdString();
    EXPECT_TRUE(waitUntil(fixture, [&] { return rowKinds(open).contains(QStringLiteral("member_joined")); }, 5s));
    ProviderSubscription details =
        bob.container->listen(conversationDetailsProvider(group), [](const auto&) {});
    EXPECT_TRUE(waitUntil(fixture, [&] {
        const std::shared_ptr<const ConversationDetails> known =
            bob.container->read(conversationDetailsProvider(group)).valueOrNull();
        return known && known->participants.size() == 3;
    }, 5s));
}

}  // namespace
}  // namespace ostrel::test
