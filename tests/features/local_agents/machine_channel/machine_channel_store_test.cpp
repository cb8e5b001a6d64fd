/*
 * Checks how the machine channel store splits credentials between a JSON file in a user's folder
 * and a secure store that holds the tokens. The rig owns a temporary root, preferences and a
 * file-backed secure store, and hands out fresh store objects over the same folder and secrets, so
 * what one object saves another must find on disk. Tests write a creds file or save through a
 * store, run the coroutine to its end, then compare the raw file, the secrets and a new load. They
 * cover old layouts, file modes, token migration, broken files, stale token pairs and overlapping
 * saves.
 */
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/prefs/preferences.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

// Holds one isolated disk layout per test. The secure store opens in the constructor, so its keys
// can be read and written as soon as the rig exists.
struct CredsStoreRig {
    CredsStoreRig() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
    }

    QString folder() const { return roots.path() + "/user-1"; }
    QString path() const { return folder() + "/machine_channel_creds.json"; }
    // The folder is made first because QFile does not create parent directories. A failed ASSERT
    // here leaves only this helper; the calling test carries on.
    void writeFile(const QByteArray& text) const {
        QDir().mkpath(folder());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A file that cannot be opened reads as empty bytes, the same as an empty file.
    QByteArray readFile() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::optional<QString> secret(const QString& key) { return runTask(secrets->read(key)); }
    // Gives a new store object on each call, so a save followed by rig.store().loadAll() shows
    // what went through the file and the secrets, not what the saving object remembered.
    MachineChannelStore store() { return MachineChannelStore(folder(), secrets); }

    // Declared before preferences, whose initializer needs both the temporary path and the
    // scheduler; members are built in declaration order.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
};

// Derives the other ids from the agent id, so "a1" gives user "a1-user" and conversation "a1-dm".
// Two agents therefore differ in those fields, and a mix-up between labels fails the comparison.
MachineChannelCreds credsNamed(const QString& agentId, const QString& access, const QString& refresh) {
    MachineChannelCreds creds;
    creds.agentId = agentId;
    creds.userId = agentId + "-user";
    creds.ownerId = "owner-1";
    creds.conversationId = agentId + "-dm";
    creds.nickname = "Mac";
    creds.accessToken = access;
    creds.refreshToken = refresh;
    return creds;
}

TEST(MachineChannelStore, file_layouts_load_by_their_rules) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList labels;
    };
    // Each row gives the file's text and the labels that must survive loading. Bad input costs as
    // little as possible: a broken document yields no labels, while one bad entry is dropped and
    // its neighbour "mac" stays.
    const QList<Case> cases = {
        {"missing file", QByteArray(), {}},
        {"not an object", "[1,2]", {}},
        {"unparsable", "{\"version\": 2, \"agents\": {", {}},
        {"legacy single creds is the empty label",
         R"({"creds": {"agent_id": "a1", "user_id": "u1", "conversation_id": "c1"}})",
         {""}},
        {"entry without conversation_id is dropped",
         R"({"version": 2, "agents": {"mac": {"agent_id": "a1", "user_id": "u1", "conversation_id": "c1"},
             "bad": {"agent_id": "a2", "user_id": "u2"}, "text": "nope"}})",
         {"mac"}},
        {"agents wins over creds",
         R"({"agents": {"x": {"agent_id": "a1", "user_id": "u1", "conversation_id": "c1"}},
             "creds": {"agent_id": "a9", "user_id": "u9", "conversation_id": "c9"}})",
         {"x"}},
    };
    for (const Case& c : cases) {
        CredsStoreRig rig;
        // Null, not empty, marks the case without a file, so even the folder is not created there.
        if (!c.file.isNull()) rig.writeFile(c.file);
        const QHash<QString, MachineChannelCreds> loaded = runTask(rig.store().loadAll());
        QStringList labels = loaded.keys();
        // QHash gives its keys in no fixed order, so they are sorted before the comparison.
        labels.sort();
        EXPECT_EQ(labels, c.labels) << c.name;
        // This row's JSON has neither owner_id nor nickname, which shows that both are optional,
        // unlike conversation_id.
        if (c.labels == QStringList{""}) {
            EXPECT_EQ(loaded.value("").ownerId, "") << "a missing owner id reads as empty";
            EXPECT_EQ(loaded.value("").nickname, "");
        }
    }
}

TEST(MachineChannelStore, saved_file_is_owner_only_and_keeps_tokens_in_the_secure_store) {
    CredsStoreRig rig;
    runTask(rig.store().saveOne("mac", credsNamed("a1", "access-1", "refresh-1")));
    runTask(rig.store().saveOne("", credsNamed("a2", "access-2", "refresh-2")));

    const QByteArray text = rig.readFile();
    EXPECT_FALSE(text.contains("access-")) << text.toStdString();
    EXPECT_FALSE(text.contains("refresh-"));
    const Json root = *parseJson(text);
    EXPECT_EQ(root["version"], 2);
    ASSERT_EQ(root["agents"].size(), 2u) << "saveOne keeps the other labels";
    std::vector<std::string> keys;
    // Compares the whole key list, so an added token field would fail here under any name. The
    // expected order is not alphabetical, so the written order is checked as well.
    for (auto it = root["agents"]["mac"].begin(); it != root["agents"]["mac"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "user_id", "owner_id", "conversation_id", "nickname"}));

    struct stat info {};
    ASSERT_EQ(::stat(rig.path().toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. The folder needs 0700, not
    // 0600, because its owner must have the execute bit to enter it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(rig.folder().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Tokens are keyed by agent id, not by label: the creds saved as "mac" are found under "a1",
    // those of the empty label under "a2".
    EXPECT_EQ(rig.secret(LocalAgentStore::accessTokenKey("a1")), "access-1");
    EXPECT_EQ(rig.secret(LocalAgentStore::refreshTokenKey("a2")), "refresh-2");
    const QHash<QString, MachineChannelCreds> loaded = runTask(rig.store().loadAll());
    EXPECT_EQ(loaded.value("mac"), credsNamed("a1", "access-1", "refresh-1"));
    EXPECT_EQ(loaded.value(""), credsNamed("a2", "access-2", "refresh-2"));
}

TEST(MachineChannelStore, tokens_in_an_old_file_move_to_the_secure_store) {
    CredsStoreRig rig;
    // An older file that still has both tokens inline. Loading it has to return them, store them
    // as secrets and rewrite the file, all in one call.
    rig.writeFile(R"({"version": 2, "agents": {"mac": {"agent_id": "a1", "user_id": "u1", "owner_id": "o",
        "conversation_id": "c1", "nickname": "Mac", "access_token": "old-access", "refresh_token": "old-refresh"}}})");
    const QHash<QString, MachineChannelCreds> loaded = runTask(rig.store().loadAll());
    EXPECT_EQ(loaded.value("mac").accessToken, "old-access");
    EXPECT_EQ(loaded.value("mac").refreshToken, "old-refresh");
    EXPECT_EQ(rig.secret(LocalAgentStore::refreshTokenKey("a1")), "old-refresh");
    EXPECT_FALSE(rig.readFile().contains("old-")) << "the file is written again without them";
    // By now the file has no tokens, so this second load can get the value only from the secure
    // store.
    EXPECT_EQ(runTask(rig.store().loadAll()).value("mac").refreshToken, "old-refresh");
}

TEST(MachineChannelStore, an_unparsable_file_is_set_aside_before_anything_is_written) {
    CredsStoreRig rig;
    // JSON cut off in the middle, as an interrupted write could leave it.
    const QByteArray broken = "{\"version\": 2, \"agents\": {\"mac\": ";
    rig.writeFile(broken);
    EXPECT_TRUE(runTask(rig.store().loadAll()).isEmpty());
    EXPECT_EQ(rig.readFile(), broken) << "reading alone changes nothing";

    runTask(rig.store().saveOne("mac", credsNamed("a1", "access-1", "refresh-1")));
    // The save, not the load, moved the broken file away. The glob covers the varying end of the
    // name, and exactly one copy with the old bytes must exist.
    const QStringList aside =
        QDir(rig.folder()).entryList({"machine_channel_creds.json.undecodable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(rig.folder() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);
    EXPECT_EQ(runTask(rig.store().loadAll()).keys(), QStringList{"mac"});
}

TEST(MachineChannelStore, a_save_never_puts_an_older_pair_over_a_newer_one) {
    CredsStoreRig rig;
    // One object is kept for the whole test, because what it last saw decides which pairs it may
    // write. After saving A it meets C in the secrets: A and B are both held back, loadAll() shows
    // it C, and only then does D go through.
    MachineChannelStore store = rig.store();
    runTask(store.saveOne("mac", credsNamed("a1", "access-A", "refresh-A")));
    // The main agent bound to the same account renewed it meanwhile.
    runTask(rig.secrets->write(LocalAgentStore::accessTokenKey("a1"), "access-C"));
    runTask(rig.secrets->write(LocalAgentStore::refreshTokenKey("a1"), "refresh-C"));

    runTask(store.saveOne("mac", credsNamed("a1", "access-A", "refresh-A")));
    EXPECT_EQ(rig.secret(LocalAgentStore::refreshTokenKey("a1")), "refresh-C");
    runTask(store.saveAll({{"mac", credsNamed("a1", "access-B", "refresh-B")}}));
    EXPECT_EQ(rig.secret(LocalAgentStore::refreshTokenKey("a1")), "refresh-C") << "B was built on A, not on C";
    EXPECT_EQ(runTask(store.loadAll()).value("mac").refreshToken, "refresh-C");

    // Once this store saw C, a pair renewed from it is written.
    runTask(store.saveOne("mac", credsNamed("a1", "access-D", "refresh-D")));
    EXPECT_EQ(rig.secret(LocalAgentStore::refreshTokenKey("a1")), "refresh-D");
}

TEST(MachineChannelStore, overlapping_saves_of_two_labels_both_land) {
    CredsStoreRig rig;
    MachineChannelStore first = rig.store();
    MachineChannelStore second = rig.store();
    // Takes the stores by value, so the coroutine frame owns them across its suspensions. QCoro
    // tasks start when they are created, so both saves are under way before the first co_await; a
    // store that read and rewrote the file without coordination could lose one label.
    auto both = [](MachineChannelStore a, MachineChannelStore b) -> QCoro::Task<void> {
        auto one = a.saveOne("one", credsNamed("a1", "x1", "y1"));
        auto two = b.saveOne("two", credsNamed("a2", "x2", "y2"));
        co_await std::move(one);
        co_await std::move(two);
    };
    runTask(both(first, second));
    QStringList labels = runTask(rig.store().loadAll()).keys();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"one", "two"}));
}

}  // namespace
}  // namespace ostrel
