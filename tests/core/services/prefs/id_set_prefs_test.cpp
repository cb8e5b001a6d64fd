#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "tests/core/services/prefs/prefs_test_support.h"

#include <functional>

namespace ostrel {
namespace {

using namespace test;

using IdSetPrefsTest = PrefsTest;

struct IdSetStore {
    const char* prefix;
    std::function<QCoro::Task<QSet<QString>>(const QString&)> load;
    std::function<QCoro::Task<void>(const QString&, const QSet<QString>&)> save;
    const char* tag;
};

QList<IdSetStore> everyIdSet(std::shared_ptr<Preferences> preferences) {
    auto chats = std::make_shared<SharedPreferencesChatLocalPrefs>(preferences);
    auto blocks = std::make_shared<SharedPreferencesUserBlockPrefs>(preferences);
    auto moments = std::make_shared<SharedPreferencesMomentAuthorPrefs>(preferences);
    using C = SharedPreferencesChatLocalPrefs;
    auto load = [](auto store, auto fn) { return [store, fn](const QString& u) { return ((*store).*fn)(u); }; };
    auto save = [](auto store, auto fn) {
        return [store, fn](const QString& u, const QSet<QString>& ids) { return ((*store).*fn)(u, ids); };
    };
    return {
        {"chat_deleted_ids:", load(chats, &C::loadDeleted), save(chats, &C::setDeleted), "chat_prefs"},
        {"chat_purged_ids:", load(chats, &C::loadPurged), save(chats, &C::setPurged), "chat_prefs"},
        {"chat_hidden_ids:", load(chats, &C::loadHidden), save(chats, &C::setHidden), "chat_prefs"},
        {"chat_muted_ids:", load(chats, &C::loadMuted), save(chats, &C::setMuted), "chat_prefs"},
        {"chat_pinned_ids:", load(chats, &C::loadPinned), save(chats, &C::setPinned), "chat_prefs"},
        {"blocked_user_ids:", load(blocks, &SharedPreferencesUserBlockPrefs::loadBlocked),
         save(blocks, &SharedPreferencesUserBlockPrefs::setBlocked), "user_block_prefs"},
        {"moment_ignored_ids:", load(moments, &SharedPreferencesMomentAuthorPrefs::loadIgnored),
         save(moments, &SharedPreferencesMomentAuthorPrefs::setIgnored), "moment_prefs"},
    };
}

TEST_F(IdSetPrefsTest, each_set_lives_under_its_own_key_per_user) {
    const QList<IdSetStore> stores = everyIdSet(preferences);
    for (const IdSetStore& s : stores) runTask(s.save("7", {QStringLiteral("x_") + s.prefix, "shared"}));
    for (const IdSetStore& s : stores) {
        SCOPED_TRACE(s.prefix);
        const QString key = QString::fromLatin1(s.prefix) + "7";
        EXPECT_EQ(runTask(s.load("7")), (QSet<QString>{QStringLiteral("x_") + s.prefix, "shared"}));
        EXPECT_TRUE(runTask(s.load("8")).isEmpty());
        EXPECT_EQ(preferences->getStringList(key)->size(), 2) << "stored as a string list";
        runTask(s.save("7", {}));
        EXPECT_TRUE(runTask(s.load("7")).isEmpty());
    }
}

TEST_F(IdSetPrefsTest, unreadable_values_load_as_empty_with_a_debug_line) {
    preferences->setValue("chat_muted_ids:7", Json(R"(["a","a","b"])"));  // a string, not a list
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
    ASSERT_EQ(log.lines().size(), 2) << log.text().toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith("[chat_prefs] load failed for chat_muted_ids:7: "));
    EXPECT_TRUE(log.lines()[1].startsWith("[user_block_prefs] load failed for blocked_user_ids:7: "));
}

}  // namespace
}  // namespace ostrel
