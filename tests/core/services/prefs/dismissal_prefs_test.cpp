/*
 * Tests how dismissals of group announcements and plugin updates are stored per user and held in
 * memory. The first tests drive the stores directly over the fixture's temporary preferences; the
 * next ones go through providers, with the same preferences seeded beforehand and read back
 * afterwards. The last two use a plugin store whose load waits at a gate, so that a dismissal, or
 * the end of the holder, falls between the start of the load and its result.
 */
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/prefs/agent_plugin_update_prefs_notifier.h"
#include "app/core/services/prefs/group_announcement_banner_provider.h"
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/services/prefs/shared_preferences_dismissal_prefs.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"
#include "tests/core/services/prefs/prefs_test_support.h"
#include "tests/core/services/prefs/test_gate.h"

#include <algorithm>
#include <cstring>

namespace ostrel {
namespace {

using namespace test;

class DismissalPrefsTest : public PrefsTest {
protected:
    // Overrides the preference store alone, so notifiers read and write the same object that the
    // test seeds and inspects.
    std::unique_ptr<ProviderContainer> container() {
        return std::make_unique<ProviderContainer>(
            std::vector<Override>{preferencesStoreProvider.overrideWithValue(preferences)});
    }
};

TEST_F(DismissalPrefsTest, announcement_revisions_load_leniently_but_fail_whole_on_a_foreign_value) {
    struct Case {
        std::optional<Json> stored;  // absent: no key
        QHash<QString, qint64> expected;
        bool debugLine;
    };
    // Numbers are cut toward zero, so 3.9 loads as 3 and -2.5 as -2, while null loads as 0. A
    // single string among the revisions discards the whole map: g1 is lost together with g2. A
    // JSON array counts as no dismissals and logs nothing.
    const Case cases[] = {
        {std::nullopt, {}, false},
        {Json(""), {}, false},
        {Json("[1,2]"), {}, false},
        {Json(R"({"g1":3.9,"g2":null,"g3":4,"g4":-2.5})"), {{"g1", 3}, {"g2", 0}, {"g3", 4}, {"g4", -2}}, false},
        {Json(R"({"g1":3,"g2":"4"})"), {}, true},
        {Json("{not json"), {}, true},
        {Json(12), {}, true},
    };
    SharedPreferencesGroupAnnouncementPrefs store(preferences);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->dump() : "absent");
        if (c.stored) {
            // Writes the raw value, so that a row can put a number such as 12 where the store
            // expects a string of JSON.
            preferences->setValue("group_announcement_dismissed:7", *c.stored);
        } else {
            // The rows share one key, so the absent case has to clear it and must not rely on its
            // place in the table.
            preferences->remove("group_announcement_dismissed:7");
        }
        // A new capture for each row keeps a line logged by an earlier row from counting for this
        // one.
        MessageCapture log;
        EXPECT_EQ(runTask(store.loadDismissed("7")), c.expected);
        EXPECT_EQ(log.text().startsWith("[ann_prefs] load failed for 7: "), c.debugLine) << log.text().toStdString();
    }
}

TEST_F(DismissalPrefsTest, set_dismissed_rewrites_the_whole_map_and_survives_a_broken_one) {
    SharedPreferencesGroupAnnouncementPrefs announcements(preferences);
    preferences->setString("group_announcement_dismissed:7", R"({"g1":2})");
    runTask(announcements.setDismissed("7", "g2", 5));
    EXPECT_EQ(runTask(announcements.loadDismissed("7")), (QHash<QString, qint64>{{"g1", 2}, {"g2", 5}}));
    preferences->setString("group_announcement_dismissed:7", R"({"g1":"broken"})");
    // The unreadable map counts as empty when the new entry is merged in, so g1 is gone and g3 is
    // the only entry written back.
    runTask(announcements.setDismissed("7", "g3", 1));
    EXPECT_EQ(runTask(announcements.loadDismissed("7")), (QHash<QString, qint64>{{"g3", 1}}));

    SharedPreferencesAgentPluginUpdatePrefs updates(preferences);
    // Unlike the announcement map, this one loses just the entries that are not strings: a2 and a3
    // drop out and a1 stays.
    preferences->setString("agent_plugin_update_dismissed:7", R"({"a1":"1.2","a2":3,"a3":null})");
    EXPECT_EQ(runTask(updates.load("7")), (QHash<QString, QString>{{"a1", "1.2"}}));
    runTask(updates.setDismissed("7", "a4", "2.0"));
    EXPECT_EQ(runTask(updates.load("7")), (QHash<QString, QString>{{"a1", "1.2"}, {"a4", "2.0"}}));
    EXPECT_TRUE(runTask(updates.load("8")).isEmpty());
}

TEST_F(DismissalPrefsTest, announcement_dismissals_only_move_forward_and_follow_the_signed_in_user) {
    preferences->setString("group_announcement_dismissed:u7", R"({"g1":3})");
    auto c = container();
    setCurrentUserId(*c, "u7");
    auto& notifier = c->read(groupAnnouncementPrefsProvider);
    EXPECT_EQ(notifier.state(), (QHash<QString, qint64>{{"g1", 3}}));

    // The held revision can only grow: with 3 held, dismissing 3 or 2 changes nothing, and 4 then
    // replaces it.
    notifier.dismiss("g1", 3);
    notifier.dismiss("g1", 2);
    EXPECT_EQ(notifier.state().value("g1"), 3);
    notifier.dismiss("g1", 4);
    notifier.dismiss("g2", 1);
    EXPECT_EQ(notifier.state(), (QHash<QString, qint64>{{"g1", 4}, {"g2", 1}}));
    // A separate store reads the same preferences, so the state must have been written by now and
    // not just kept in the notifier.
    EXPECT_EQ(runTask(SharedPreferencesGroupAnnouncementPrefs(preferences).loadDismissed("u7")), notifier.state());

    setCurrentUserId(*c, "u8");
    // The notifier is read again after the switch, because its state belongs to the signed-in
    // user: what u7 dismissed must not show for u8.
    auto& other = c->read(groupAnnouncementPrefsProvider);
    EXPECT_TRUE(other.state().isEmpty());
    setCurrentUserId(*c, "");
    c->read(groupAnnouncementPrefsProvider).dismiss("g1", 9);
    EXPECT_TRUE(c->read(groupAnnouncementPrefsProvider).state().isEmpty());
    EXPECT_FALSE(preferences->contains("group_announcement_dismissed:"));
}

TEST_F(DismissalPrefsTest, the_banner_shows_an_undismissed_revision_of_a_group_with_announcements) {
    // Both groups start with dismissed revision 3, below the current 4, so the revisions alone
    // would show both banners. The list of announcements, which is empty for g_quiet, is what
    // tells them apart.
    preferences->setString("group_announcement_dismissed:u7", R"({"g_news":3,"g_quiet":3})");
    ProviderContainer c({preferencesStoreProvider.overrideWithValue(preferences),
                         groupAnnouncementsProvider.overrideWith(
                             [](Ref, QString groupId) -> QCoro::Task<QList<GroupAnnouncement>> {
                                 if (groupId == "g_quiet") co_return {};
                                 co_return {GroupAnnouncement{"ann_1", "Meeting at nine", "usr_a", std::nullopt}};
                             }),
                         conversationDetailsProvider.overrideWith(
                             [](Ref, QString groupId) -> QCoro::Task<ConversationDetails> {
                                 ConversationDetails details;
                                 details.id = groupId;
                                 details.type = QStringLiteral("group");
                                 details.announcementRevision = 4;
                                 co_return details;
                             })});
    setCurrentUserId(c, "u7");
    auto news = c.listen(groupAnnouncementBannerVisibleProvider("g_news"), [](auto) {});
    auto quiet = c.listen(groupAnnouncementBannerVisibleProvider("g_quiet"), [](auto) {});
    // The overridden announcements and details arrive through coroutines, so the loop is drained
    // before the banner values are read.
    drainEvents();
    EXPECT_TRUE(*c.read(groupAnnouncementBannerVisibleProvider("g_news")));
    EXPECT_FALSE(*c.read(groupAnnouncementBannerVisibleProvider("g_quiet"))) << "no announcements";

    // Revision 4 equals the current one, so the banner goes. No drain is needed here: the change
    // has to reach the banner by the next read.
    c.read(groupAnnouncementPrefsProvider).dismiss("g_news", 4);
    EXPECT_FALSE(*c.read(groupAnnouncementBannerVisibleProvider("g_news")));
}

/// A store whose load waits for the test.
class GatedPluginUpdatePrefs final : public AgentPluginUpdatePrefs {
public:
    QCoro::Task<QHash<QString, QString>> load(const QString&) override {
        co_await gate;
        // Read after the gate opens, so a load also returns what setDismissed has written in the
        // meantime.
        co_return stored;
    }
    QCoro::Task<void> setDismissed(const QString&, const QString& agentId, const QString& version) override {
        stored.insert(agentId, version);
        ++writes;
        co_return;
    }
    Gate gate;
    QHash<QString, QString> stored;
    // Counts the calls that reached the store, which tells a dismissal that was written from one
    // the notifier refused.
    int writes = 0;
};

TEST_F(DismissalPrefsTest, a_plugin_update_dismissed_while_loading_wins_over_the_stored_entry) {
    auto store = std::make_shared<GatedPluginUpdatePrefs>();
    store->stored = {{"a1", "1.0"}, {"a2", "0.9"}};
    // The load starts with the notifier and stops at the closed gate, so the dismissals below run
    // before it has returned.
    AgentPluginUpdatePrefsNotifier notifier(Ref(), store, QStringLiteral("u7"));
    runTask(notifier.dismiss("a1", "2.0"));
    // A version that is already held is not written a second time, which keeps the count of writes
    // at 1.
    runTask(notifier.dismiss("a1", "2.0"));
    runTask(notifier.dismiss("a3", ""));
    EXPECT_EQ(store->writes, 1);
    store->gate.release();
    EXPECT_EQ(notifier.state(), (QHash<QString, QString>{{"a1", "2.0"}, {"a2", "0.9"}}));

    // Without a user a dismissal changes neither the state nor the store: the count stays at 1
    // from the notifier above, which shares this store.
    AgentPluginUpdatePrefsNotifier signedOut(Ref(), store, std::nullopt);
    runTask(signedOut.dismiss("a9", "1.0"));
    EXPECT_TRUE(signedOut.state().isEmpty());
    EXPECT_EQ(store->writes, 1);
}

TEST_F(DismissalPrefsTest, a_disposed_holder_drops_its_late_load) {
    auto store = std::make_shared<GatedPluginUpdatePrefs>();
    store->stored = {{"a1", "1.0"}};
    // The holder lives in memory the test owns, so what the late load does to it after its end
    // shows: a dropped load leaves the marked bytes as they are.
    alignas(AgentPluginUpdatePrefsNotifier) unsigned char storage[sizeof(AgentPluginUpdatePrefsNotifier)];
    // With placement new the test has to call the destructor itself, and the bytes stay readable
    // after the object has ended.
    auto* notifier = new (storage) AgentPluginUpdatePrefsNotifier(Ref(), store, QStringLiteral("u7"));
    ASSERT_TRUE(store->gate.hasWaiters()) << "the load is in flight when the holder goes";
    notifier->~AgentPluginUpdatePrefsNotifier();
    constexpr unsigned char kMark = 0xA5;
    // The order matters: the bytes are filled after the destructor, since a live object must not
    // be overwritten, and before the release, so that a late write shows as a byte other than
    // 0xA5.
    std::memset(storage, kMark, sizeof storage);

    store->gate.release();
    // Also runs whatever the release has merely queued, so that a deferred write would have
    // happened before the bytes are checked.
    drainEvents();

    EXPECT_FALSE(store->gate.hasWaiters()) << "the load finished";
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == kMark; }))
        << "the late load wrote into the destroyed holder";
    EXPECT_EQ(store->writes, 0);
}

}  // namespace
}  // namespace ostrel
