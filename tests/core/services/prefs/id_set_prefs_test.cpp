/*
 * Tests the stores that keep sets of ids per user: five lists of the chat store, the blocked users
 * and the ignored moment authors. One test wraps all seven in a common pair of load and save
 * functions and compares them as sets. The others call the stores directly, to check the order of
 * the chat lists and what happens to values that cannot be read. Keys are the store's prefix
 * followed by the user id, and several checks look at the preferences under that key.
 */
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "tests/core/services/prefs/prefs_test_support.h"

#include <functional>

namespace ostrel {
namespace {

using namespace test;

using IdSetPrefsTest = PrefsTest;

// Common shape of one stored set, so that a single loop can check stores whose methods take and
// return different containers.
struct IdSetStore {
    const char* prefix;
    std::function<QCoro::Task<QSet<QString>>(const QString&)> load;
    std::function<QCoro::Task<void>(const QString&, const QStringList&)> save;
    const char* tag;
};

// Drops the order so that chat lists compare like the other stores. The task is taken by value and
// thus lives in this coroutine's frame until the list has arrived.
QCoro::Task<QSet<QString>> storedIdMembers(QCoro::Task<QStringList> loading) {
    const QStringList ids = co_await std::move(loading);
    co_return QSet<QString>(ids.begin(), ids.end());
}

using ChatListLoad = QCoro::Task<QStringList> (SharedPreferencesChatLocalPrefs::*)(const QString&);
using ChatListSave = QCoro::Task<void> (SharedPreferencesChatLocalPrefs::*)(const QString&, const QStringList&);

// Holds member pointers and not bound functions, because one test binds them to a shared store and
// another calls them on its own local one.
struct ChatIdList {
    const char* prefix;
    ChatListLoad load;
    ChatListSave save;
};

const ChatIdList kChatIdLists[] = {
    {"chat_deleted_ids:", &SharedPreferencesChatLocalPrefs::loadDeleted, &SharedPreferencesChatLocalPrefs::setDeleted},
    {"chat_purged_ids:", &SharedPreferencesChatLocalPrefs::loadPurged, &SharedPreferencesChatLocalPrefs::setPurged},
    {"chat_hidden_ids:", &SharedPreferencesChatLocalPrefs::loadHidden, &SharedPreferencesChatLocalPrefs::setHidden},
    {"chat_muted_ids:", &SharedPreferencesChatLocalPrefs::loadMuted, &SharedPreferencesChatLocalPrefs::setMuted},
    {"chat_pinned_ids:", &SharedPreferencesChatLocalPrefs::loadPinned, &SharedPreferencesChatLocalPrefs::setPinned},
};

QList<IdSetStore> everyIdSet(std::shared_ptr<Preferences> preferences) {
    // The functions returned below capture these shared pointers, which keep the stores alive
    // after this function has returned.
    auto chats = std::make_shared<SharedPreferencesChatLocalPrefs>(preferences);
    auto blocks = std::make_shared<SharedPreferencesUserBlockPrefs>(preferences);
    auto moments = std::make_shared<SharedPreferencesMomentAuthorPrefs>(preferences);
    QList<IdSetStore> stores;
    for (const ChatIdList& list : kChatIdLists) {
        stores.push_back({list.prefix,
                          [chats, fn = list.load](const QString& u) { return storedIdMembers(((*chats).*fn)(u)); },
                          [chats, fn = list.save](const QString& u, const QStringList& ids) { return ((*chats).*fn)(u, ids); },
                          "chat_prefs"});
    }
    // The block and moment stores save a set while the chat store saves a list, so the list of the
    // common signature is converted for them.
    const auto asSet = [](const QStringList& ids) { return QSet<QString>(ids.begin(), ids.end()); };
    stores.push_back({"blocked_user_ids:", [blocks](const QString& u) { return blocks->loadBlocked(u); },
                      [blocks, asSet](const QString& u, const QStringList& ids) { return blocks->setBlocked(u, asSet(ids)); },
                      "user_block_prefs"});
    stores.push_back({"moment_ignored_ids:", [moments](const QString& u) { return moments->loadIgnored(u); },
                      [moments, asSet](const QString& u, const QStringList& ids) { return moments->setIgnored(u, asSet(ids)); },
                      "moment_prefs"});
    return stores;
}

TEST_F(IdSetPrefsTest, each_set_lives_under_its_own_key_per_user) {
    const QList<IdSetStore> stores = everyIdSet(preferences);
    // Everything is saved before anything is loaded. If two stores used the same key, the later
    // save would replace the earlier one, and the member built from the prefix would give it away.
    // The id "shared" shows that one id can be in all sets at once.
    for (const IdSetStore& s : stores) runTask(s.save("7", {QStringLiteral("x_") + s.prefix, "shared"}));
    for (const IdSetStore& s : stores) {
        SCOPED_TRACE(s.prefix);
        const QString key = QString::fromLatin1(s.prefix) + "7";
        EXPECT_EQ(runTask(s.load("7")), (QSet<QString>{QStringLiteral("x_") + s.prefix, "shared"}));
        EXPECT_TRUE(runTask(s.load("8")).isEmpty());
        EXPECT_EQ(preferences->getStringList(key)->size(), 2) << "stored as a string list";
        // Emptied inside the loop on purpose: the stores that come later must still find their two
        // ids after this one has been cleared.
        runTask(s.save("7", {}));
        EXPECT_TRUE(runTask(s.load("7")).isEmpty());
    }
}

TEST_F(IdSetPrefsTest, chat_id_sets_come_back_in_their_saved_order_with_repeats_kept_where_first_seen) {
    SharedPreferencesChatLocalPrefs chats(preferences);
    // Enough ids that a hash order would almost surely differ from the saved one.
    QStringList saved;
    // 37 and 64 have no common factor, so the 64 ids are distinct and each number from 0 to 63
    // appears once, in a scrambled order that starts 0, 37, 10, 47.
    for (int i = 0; i < 64; ++i) saved << QStringLiteral("cnv_%1").arg((i * 37) % 64);
    for (const ChatIdList& list : kChatIdLists) {
        SCOPED_TRACE(list.prefix);
        runTask((chats.*list.save)("7", saved));
        EXPECT_EQ(*preferences->getStringList(QString::fromLatin1(list.prefix) + "7"), saved);
        EXPECT_EQ(runTask((chats.*list.load)("7")), saved);

        // Written directly to the preferences, so that it is the load that has to remove the
        // repeats: b, a, b, c, a comes back as b, a, c.
        preferences->setStringList(QString::fromLatin1(list.prefix) + "7", {"b", "a", "b", "c", "a"});
        EXPECT_EQ(runTask((chats.*list.load)("7")), (QStringList{"b", "a", "c"}));
    }
}

TEST_F(IdSetPrefsTest, unreadable_values_load_as_empty_with_a_debug_line) {
    preferences->setValue("chat_muted_ids:7", Json(R"(["a","a","b"])"));  // a string, not a list
    // One number among the strings makes the whole list unreadable, so "a" is not kept either.
    preferences->setValue("blocked_user_ids:7", Json::parse(R"(["a", 3])"));
    preferences->setValue("moment_ignored_ids:7", Json::parse(R"(["a","a","b"])"));
    SharedPreferencesChatLocalPrefs chats(preferences);
    SharedPreferencesUserBlockPrefs blocks(preferences);
    SharedPreferencesMomentAuthorPrefs moments(preferences);

    MessageCapture log;
    EXPECT_TRUE(runTask(chats.loadMuted("7")).isEmpty());
    EXPECT_TRUE(runTask(blocks.loadBlocked("7")).isEmpty());
    EXPECT_EQ(runTask(moments.loadIgnored("7")), (QSet<QString>{"a", "b"})) << "duplicates collapse";
    EXPECT_TRUE(runTask(chats.loadPinned("7")).isEmpty()) << "absent: no line";
    // Two of the four loads log, in the order in which they were called, so the lines can be
    // checked by index.
    ASSERT_EQ(log.lines().size(), 2) << log.text().toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith("[chat_prefs] load failed for chat_muted_ids:7: "));
    EXPECT_TRUE(log.lines()[1].startsWith("[user_block_prefs] load failed for blocked_user_ids:7: "));
}

}  // namespace
}  // namespace ostrel
