/*
 * Checks the smaller stores one after another: chat list, friends, profiles, reactions, recall
 * tombstones, recall notices and the history sync cursor. Each test builds its repository on the
 * fixture's fresh database, runs each call to its end and reads the result back through the
 * repository or with plain SQL. SQL also plants values that the repository would not write itself,
 * such as broken peers. Where a failure is expected in the log, the capture has to exist before
 * the call that logs it.
 */
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/friends_cache_repository.h"
#include "app/core/db/history_sync_dao.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/db/user_profile_cache_repository.h"
#include "tests/core/db/db_test_fixture.h"
#include "tests/support/message_capture.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace ostrel {
namespace {

using namespace test;

using RepositoryTest = DbTest;

// Only the id and the time are set; the rest keeps the defaults of Chat, so tests change just the
// fields they are about.
Chat chat(const QString& id, qint64 lastAt) {
    Chat c;
    c.id = id;
    c.lastMessageEmittedAt = lastAt;
    return c;
}

// Keeps the order of the rows, which makes it a check of the sorting as well as of the content.
QStringList ids(const ChatRows& chats) {
    QStringList out;
    for (const Chat& c : chats) out << c.id;
    return out;
}

TEST_F(RepositoryTest, ChatListRoundTripsAndKeepsItsOrder) {
    ChatListCacheRepository repo(db, clock);
    Chat direct = chat("c_direct", 50);
    direct.title = "Ann";
    direct.peer = ChatPeer{"usr_ann", "Ann", std::nullopt, "user"};
    direct.createdAt = 10;
    direct.updatedAt = 20;
    direct.updatedAtRaw = "2026-01-01T00:00:00Z";
    direct.unreadCount = 3;
    direct.lastMessagePreview = "hi";
    direct.avatarUrl = "a.png";
    // Set to true so that the flag differs from its default and the load can show that it is not
    // kept.
    direct.mentionedMe = true;
    Chat group = chat("c_group_a", 70);
    group.type = "group";
    // The two groups share the time 70 and are passed in ascending id order, the reverse of what
    // the load must return.
    runTask(repo.replaceAll({direct, group, chat("c_group_b", 70)}));

    const ChatRows loaded = runTask(repo.loadAll());
    EXPECT_EQ(ids(loaded), (QStringList{"c_group_b", "c_group_a", "c_direct"}));  // equal times: id descending
    Chat expected = direct;
    expected.mentionedMe = false;  // never stored
    EXPECT_EQ(loaded.at(2), expected);
    EXPECT_FALSE(loaded.at(0).peer.has_value());

    const auto peerJson = sql([](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT peer_json, cached_at FROM chats WHERE chat_id = 'c_direct'"), {},
                           [](const SqlRow& r) { return std::make_pair(r.text(0), r.integer(1)); });
    });
    // Pins the stored text itself, with its key order and an explicit null for the missing avatar.
    // Reading it back through the repository would not notice a change of format.
    EXPECT_EQ(peerJson->first, R"({"id":"usr_ann","nickname":"Ann","avatar_url":null,"type":"user"})");
    EXPECT_EQ(peerJson->second, clock->nowMs());
}

TEST_F(RepositoryTest, ChatListLargeCacheLoadsEveryRowWithItsOwnFields) {
    // Thousands of rows are decoded in parts on several threads; each must land on its own row.
    ChatListCacheRepository repo(db, clock);
    QList<Chat> chats;
    for (int i = 0; i < 2500; ++i) {
        // Padding to four digits makes the text order of the ids equal to their numeric order.
        // Dividing by 3 gives three neighbours the same time: 0, 1 and 2 get 1000 and 3 gets 1001,
        // so the tie rule is at work throughout the list.
        Chat c = chat(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')), 1000 + i / 3);
        c.title = QStringLiteral("Chat %1").arg(i);
        c.lastMessagePreview = QStringLiteral("Message %1 \u00e9").arg(i);
        // Unread count, peer and raw update time vary with periods of 4, 2 and 5, so values that
        // slip to a neighbouring row show up in the comparison.
        c.unreadCount = i % 4;
        if (i % 2) c.peer = ChatPeer{QStringLiteral("usr_%1").arg(i), QStringLiteral("Peer %1").arg(i), std::nullopt, "user"};
        if (i % 5 == 0) c.updatedAtRaw = QStringLiteral("raw %1").arg(i);
        chats << c;
    }
    runTask(repo.replaceAll(chats));

    QList<Chat> expected = chats;
    // The order the repository promises: newest first, and equal times by descending id.
    std::sort(expected.begin(), expected.end(), [](const Chat& a, const Chat& b) {
        return a.lastMessageEmittedAt != b.lastMessageEmittedAt ? a.lastMessageEmittedAt > b.lastMessageEmittedAt
                                                                : a.id > b.id;
    });
    const ChatRows loaded = runTask(repo.loadAll());
    EXPECT_EQ(loaded, expected);
    // Lookup by id has to return the very entry that sits at this position, not an equal copy, so
    // the pointers are compared. The assert ends the loop at the first mismatch instead of
    // reporting thousands.
    for (qsizetype i = 0; i < expected.size(); ++i) ASSERT_EQ(loaded.find(expected[i].id), &loaded.at(i)) << i;
}

TEST_F(RepositoryTest, ChatListReplaceAllKeepsTheCacheOnEmptyOrBrokenInput) {
    ChatListCacheRepository repo(db, clock);
    runTask(repo.replaceAll({chat("c1", 1), chat("c2", 2)}));
    // An empty list leaves the cache as it is, so an empty answer cannot wipe the list. A caller
    // that wants rows gone has to use deleteByIds.
    runTask(repo.replaceAll({}));
    EXPECT_EQ(ids(runTask(repo.loadAll())), (QStringList{"c2", "c1"}));
    // The second c3 violates the key in the middle of the replacement. The old rows must still be
    // there afterwards and no c3 among them, which requires deleting and inserting to happen in
    // one transaction.
    EXPECT_THROW(runTask(repo.replaceAll({chat("c3", 3), chat("c3", 4)})), DatabaseException);
    EXPECT_EQ(ids(runTask(repo.loadAll())), (QStringList{"c2", "c1"}));
    runTask(repo.replaceAll({chat("c9", 9)}));
    EXPECT_EQ(ids(runTask(repo.loadAll())), (QStringList{"c9"}));
}

TEST_F(RepositoryTest, ChatListPeerThatCannotBeDecodedIsDropped) {
    ChatListCacheRepository repo(db, clock);
    runTask(repo.replaceAll({chat("c_bad", 2), chat("c_wrong_type", 1)}));
    // Two ways to fail: text that is not JSON at all, and valid JSON whose id is a number where a
    // string is needed.
    sql([](Conn& c) {
        c.exec(QStringLiteral("UPDATE chats SET peer_json = '{not json' WHERE chat_id = 'c_bad'"));
        c.exec(QStringLiteral("UPDATE chats SET peer_json = '{\"id\": 5}' WHERE chat_id = 'c_wrong_type'"));
    });
    MessageCapture capture;
    const ChatRows loaded = runTask(repo.loadAll());
    // A broken peer costs the row only its peer; the chat itself stays in the list, in its place.
    EXPECT_EQ(ids(loaded), (QStringList{"c_bad", "c_wrong_type"}));
    EXPECT_FALSE(loaded.at(0).peer.has_value());
    EXPECT_FALSE(loaded.at(1).peer.has_value());
    EXPECT_TRUE(capture.text().contains("[chats-cache] peer decode failed for c_bad: "));
    EXPECT_TRUE(capture.text().contains("[chats-cache] peer decode failed for c_wrong_type: "));
}

// Stored peers are read without building a JSON tree; whatever the text, the row must carry the
// peer the full decoder would give (or none where it refuses), as rows written by any release are.
TEST_F(RepositoryTest, ChatListStoredPeersReadAsTheFullDecoderReadsThem) {
    ChatListCacheRepository repo(db, clock);
    // Seventy nested arrays, placed below in a field that the peer does not use. Whether such
    // depth is accepted is decided by the full decoder, as for the other texts.
    const QByteArray deep = QByteArray(70, '[') + QByteArray(70, ']');
    // The list holds no expected results, since these are computed below. It mixes plain rows with
    // invalid UTF-8, a raw tab, escapes, text after the end, missing, null, repeated and reordered
    // fields, wrong types, a top level that is no object, and a text cut short. A new odd case can
    // be added as one more line.
    const QList<QByteArray> texts{
        // As the cache writes them.
        R"({"id":"usr_a","nickname":"Ann","avatar_url":"https://x/a.png","type":"agent"})",
        QByteArray(R"({"id":"usr_q","nickname":")") + QStringLiteral(u"Zo\u00eb \u674e").toUtf8() +
            R"(","avatar_url":null,"type":"user"})",
        "{\"id\":\"usr_r\",\"nickname\":\"\xff\xfe\",\"avatar_url\":null,\"type\":\"user\"}",
        "{\"id\":\"usr_s\",\"nickname\":\"tab\there\",\"avatar_url\":null,\"type\":\"user\"}",
        R"({"id":"usr_t","nickname":"a\"b","avatar_url":null,"type":"user"})",
        R"({"id":"usr_u","nickname":"x","avatar_url":null,"type":"user"}x)",
        // Written some other way.
        R"({"id":"usr_b"})",
        R"({"id":"usr_c","nickname":null,"avatar_url":null,"type":null})",
        R"({"type":"user","extra":{"list":[1,{"id":"inner"}],"n":2.5},"id":"usr_d","nickname":"Dee"})",
        R"({"id":"usr_e","nickname":"first","nickname":"second"})",
        R"({"id":"usr_f", "nickname":" Bo\u202eb \u0001","avatar_url":""})",
        QByteArray(R"({"id":"usr_g","nickname":")") + QStringLiteral(u"\u674e\u56db \u00e9l\u00e8ve e\u0301").toUtf8() + R"("})",
        QByteArray(R"({"id":"usr_h","nickname":")") + QByteArray(80, 'n') + R"("})",
        R"({"id":"usr_i","nickname":5})",
        R"({"id":"usr_j","avatar_url":{}})",
        R"({"id":"usr_k","type":true})",
        R"({"id":7,"nickname":"x"})",
        R"({"nickname":"no id"})",
        R"(["usr_l"])",
        R"("usr_m")",
        R"({"id":"usr_n")",
        QByteArray(R"({"id":"usr_o","deep":)") + deep + "}",
        R"({"id":"usr_p","id":5})",
    };
    QList<Chat> rows;
    // Falling times make the load return the rows in the order of the texts, so loaded[i] belongs
    // to texts[i] below.
    for (qsizetype i = 0; i < texts.size(); ++i) rows << chat(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), 100 - i);
    runTask(repo.replaceAll(rows));
    sql([&texts](Conn& c) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The cast stores a text value made of exactly these bytes, invalid UTF-8 included.
            // Passing them through a QString would replace the invalid bytes and hide the case.
            c.exec(QStringLiteral("UPDATE chats SET peer_json = CAST(? AS TEXT) WHERE chat_id = ?"),
                   {texts[i], QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'))});
        }
    });
    MessageCapture capture;
    const ChatRows loaded = runTask(repo.loadAll());
    ASSERT_EQ(loaded.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        std::optional<ChatPeer> expected;
        // The full decoder can refuse in two ways, with an empty result from parseJson or with an
        // exception from fromJson. Both leave expected empty.
        try {
            if (const auto json = parseJson(texts[i])) expected = ChatPeer::fromJson(*json);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(loaded[i].peer, expected);
        // Peer and log have to agree: a failure is logged for this row exactly when it has no
        // peer, so nothing is dropped silently and no good row is reported.
        EXPECT_EQ(capture.text().contains(QStringLiteral("peer decode failed for ") + loaded[i].id + QStringLiteral(":")),
                  !expected);
    }
}

TEST_F(RepositoryTest, ChatListIncomingMessagesAndReads) {
    ChatListCacheRepository repo(db, clock);
    Chat known = chat("c_known", 1);
    known.title = "Team";
    known.type = "group";
    runTask(repo.upsertOne(known));

    runTask(repo.applyIncoming("c_known", 500, "hello", 4));
    // c_new is not in the cache yet, so the message itself creates the row, with type direct and
    // an empty title as checked below.
    runTask(repo.applyIncoming("c_new", 400, "first", 1));
    ChatRows loaded = runTask(repo.loadAll());
    ASSERT_EQ(ids(loaded), (QStringList{"c_known", "c_new"}));
    // For a known chat only the fields that come with the message change; the title and type saved
    // before must survive.
    EXPECT_EQ(loaded[0].title, "Team");
    EXPECT_EQ(loaded[0].type, "group");
    EXPECT_EQ(loaded[0].updatedAt, 500);
    EXPECT_EQ(loaded[0].lastMessagePreview, "hello");
    EXPECT_EQ(loaded[0].unreadCount, 4);
    EXPECT_EQ(loaded[1].type, "direct");
    EXPECT_EQ(loaded[1].title, "");
    EXPECT_EQ(loaded[1].unreadCount, 1);

    runTask(repo.applyMarkRead("c_known"));
    // An id that is not in the cache is passed over without an error.
    runTask(repo.deleteByIds({"c_new", "c_unknown"}));
    loaded = runTask(repo.loadAll());
    ASSERT_EQ(ids(loaded), QStringList{"c_known"});
    // Marking as read clears the count only; the preview and the row stay.
    EXPECT_EQ(loaded[0].unreadCount, 0);
    EXPECT_EQ(loaded[0].lastMessagePreview, "hello");
}

TEST_F(RepositoryTest, ChatListDeletesLongIdListsInParts) {
    ChatListCacheRepository repo(db, clock);
    QList<Chat> chats;
    QStringList doomed;
    // SQLite limits the number of bound parameters in one statement, 999 being a common limit. The
    // 1199 ids collected here exceed that, so the delete has to be split. c0000 is spared to show
    // that only listed rows go.
    for (int i = 0; i < 1200; ++i) {
        chats << chat(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')), i);
        if (i > 0) doomed << chats.last().id;
    }
    runTask(repo.replaceAll(chats));
    runTask(repo.deleteByIds(doomed));
    EXPECT_EQ(ids(runTask(repo.loadAll())), QStringList{"c0000"});
}

TEST_F(RepositoryTest, FriendsRoundTripAndEmptyReplaceKeeps) {
    FriendsCacheRepository repo(db, clock);
    const Friendship ann{"usr_ann", "Ann", "ann.png", "agent", "bio", "online", "Annie", "usr_owner"};
    runTask(repo.replaceAll({ann, Friendship{.id = "usr_bob", .nickname = "Bob"}}));
    // As with the chat list, an empty list changes nothing, so both friends are still there.
    runTask(repo.replaceAll({}));
    QList<Friendship> loaded = runTask(repo.loadAll());
    ASSERT_EQ(loaded.size(), 2);
    // No order is promised for friends, so the test sorts by id before it compares by position.
    std::sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(loaded[0], ann);
    // Bob was given without a status and reads back as offline.
    EXPECT_EQ(loaded[1].status, "offline");
}

TEST_F(RepositoryTest, ProfilesUpsertIgnoreEmptyIdsAndDelete) {
    UserProfileCacheRepository repo(db, clock);
    // The last field holds a value that the cache does not keep, so that the comparison below can
    // show it gone.
    UserProfile p{"usr_1", "One", "agent", "1.png", "bio", "agt_1", "usr_owner", "mac", "market", "ignored"};
    runTask(repo.upsert(p));
    p.nickname = "Renamed";
    runTask(repo.upsert(p));
    // A profile without an id is skipped without an error; stored under an empty key it would make
    // the size below 2.
    runTask(repo.upsert(UserProfile{.nickname = "nobody"}));
    QList<UserProfile> loaded = runTask(repo.loadAll());
    ASSERT_EQ(loaded.size(), 1);
    UserProfile expected = p;
    // thirdPartyAgentId is not stored and comes back empty; the other fields must match the second
    // upsert, the new nickname included.
    expected.thirdPartyAgentId.clear();
    EXPECT_EQ(loaded[0], expected);
    runTask(repo.deleteById("usr_1"));
    EXPECT_TRUE(runTask(repo.loadAll()).isEmpty());
}

TEST_F(RepositoryTest, ReactionsNeverGoBackInTime) {
    ReactionRepository repo(db);
    const auto reaction = [](const char* emoji, qint64 at, bool removed = false) {
        return MessageReaction{"m1", "usr_1", "c1", emoji, removed, at};
    };
    runTask(repo.upsert(reaction("👍", 5)));
    // Its time 3 lies before the stored 5, so it is dropped although it arrives later.
    runTask(repo.upsert(reaction("😂", 3)));
    EXPECT_EQ(runTask(repo.forChat("c1")), QList<MessageReaction>{reaction("👍", 5)});
    // With equal times the later arrival wins, so a removal at 5 replaces the reaction at 5. The
    // row is kept with its removed flag rather than deleted; without it, a late reaction from time
    // 3 would be taken for a new one.
    runTask(repo.upsert(reaction("", 5, true)));
    // forChat also returns removed reactions, so whoever displays them has to look at the flag.
    EXPECT_EQ(runTask(repo.forChat("c1")), QList<MessageReaction>{reaction("", 5, true)});

    // Time is compared per message and user: usr_2 has no earlier row on m1, so time 1 is accepted
    // there.
    runTask(repo.upsert(MessageReaction{"m1", "usr_2", "c1", "❤", false, 1}));
    runTask(repo.upsert(MessageReaction{"m2", "usr_2", "c1", "❤", false, 1}));
    EXPECT_EQ(runTask(repo.deleteForMessage("")), 0);
    // Counts the rows of both users on m1, the removed one included; the reaction on m2 is not
    // touched.
    EXPECT_EQ(runTask(repo.deleteForMessage("m1")), 2);
    EXPECT_EQ(runTask(repo.forChat("c1")).size(), 1);
}

// Creates all three tasks before awaiting the first. A QCoro task starts running when it is
// created, so the questions overlap while the index may still be loading. Each must get its own
// answer, in the order asked. The tasks are moved into co_await because they cannot be copied, and
// the repository has to outlive them.
QCoro::Task<QList<bool>> askTogether(RecallTombstoneRepository& repo) {
    auto first = repo.contains("m_old");
    auto second = repo.contains("m_other");
    auto third = repo.contains("m_old");
    QList<bool> answers;
    answers << co_await std::move(first);
    answers << co_await std::move(second);
    answers << co_await std::move(third);
    co_return answers;
}

TEST_F(RepositoryTest, TombstonesLoadOnceAndLearnNewRecalls) {
    {
        // A separate instance writes the tombstone and is gone before the test proper, so the next
        // one can know m_old only from the database.
        RecallTombstoneRepository earlier(db, clock);
        runTask(earlier.insert("m_old", "c1"));
        // An empty id is not stored, as the final list of the table shows.
        runTask(earlier.insert("", "c1"));
    }
    RecallTombstoneRepository repo(db, clock);
    EXPECT_FALSE(runTask(repo.contains("")));
    EXPECT_EQ(runTask(askTogether(repo)), (QList<bool>{true, false, true}));
    // Inserted after the index was loaded: contains must see it at once, and the query below shows
    // that it also reached the table, where a later instance will find it.
    runTask(repo.insert("m_new", "c1"));
    EXPECT_TRUE(runTask(repo.contains("m_new")));
    EXPECT_EQ(sql([](Conn& c) {
                  return c.select(QStringLiteral("SELECT message_id FROM recall_tombstones ORDER BY 1"), {},
                                  [](const SqlRow& r) { return r.text(0); });
              }),
              (QList<QString>{"m_new", "m_old"}));
}

TEST_F(RepositoryTest, TombstoneLoadFailureCountsAsEmpty) {
    RecallTombstoneRepository repo(db, clock);
    // Closed before the first question, so that loading the index is what fails. The answer is
    // then false, which means that a recalled message may pass for a normal one, and the log entry
    // is the only trace of it.
    closeNow(*db);
    MessageCapture capture;
    EXPECT_FALSE(runTask(repo.contains("m1")));
    EXPECT_TRUE(capture.text().contains("[db.recall_tombstones] E tombstone index load failed — treating as empty"));
}

TEST_F(RepositoryTest, RecallNoticeTextIsKeptForTwoMinutes) {
    RecallNoticeRepository repo(db, clock);
    const qint64 t = clock->nowMs();
    // Recorded before m1 although its message is later (200 against 100); the rows must come back
    // by message time, not in the order of recording.
    runTask(repo.record("m2", "c1", 200, t, QStringLiteral("second")));
    runTask(repo.record("m1", "c1", 100, t, QStringLiteral("first")));
    // A notice without a chat id is not kept, and asking for the empty chat below finds nothing.
    runTask(repo.record("m3", "", 300, t, QStringLiteral("no chat")));

    // 119 seconds after the recall, one second inside the two minutes, the texts are still there.
    clock->setNowMs(t + 119000);
    QList<RecallNoticeRow> rows = runTask(repo.forChat("c1"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (RecallNoticeRow{"m1", "c1", 100, t, QStringLiteral("first")}));
    EXPECT_EQ(rows[1].originalText, "second");

    // At 121 seconds both texts are gone, but the rows remain, so the chat can still show that
    // something was recalled.
    clock->setNowMs(t + 121000);
    rows = runTask(repo.forChat("c1"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].originalText, std::nullopt);
    EXPECT_EQ(rows[1].originalText, std::nullopt);
    EXPECT_TRUE(runTask(repo.forChat("")).isEmpty());
}

TEST_F(RepositoryTest, RecallNoticeFailuresAreLoggedNotThrown) {
    RecallNoticeRepository repo(db, clock);
    closeNow(*db);
    MessageCapture capture;
    // Both calls must survive a closed database: record only logs, and forChat answers with an
    // empty list. A caller therefore cannot tell a failure from a chat without notices except by
    // the log.
    EXPECT_NO_THROW(runTask(repo.record("m1", "c1", 1, 1, std::nullopt)));
    EXPECT_TRUE(runTask(repo.forChat("c1")).isEmpty());
    EXPECT_TRUE(capture.text().contains("[db.recall_notices] E record failed msg=m1"));
    EXPECT_TRUE(capture.text().contains("[db.recall_notices] E forChat failed chat=c1"));
}

TEST_F(RepositoryTest, HistorySyncCursorKeepsItsCountUnlessGiven) {
    HistorySyncDao dao(db, clock);
    // Reads the one cursor row as text and spells out NULL, so that a missing value differs from
    // an empty string or a 0.
    const auto cursor = [&] {
        return sql([](Conn& c) {
            return c.selectOne(QStringLiteral("SELECT last_pushed_message_id, total_count, pushed_count, state "
                                              "FROM history_sync_cursors"),
                               {}, [](const SqlRow& r) {
                                   return QStringList{r.optText(0).value_or("NULL"),
                                                      r.isNull(1) ? "NULL" : QString::number(r.integer(1)),
                                                      QString::number(r.integer(2)), r.text(3)};
                               });
        });
    };
    // No pushed count is given and no row exists yet, so the count starts at 0.
    runTask(dao.upsertCursor({"dev_2", "c1", "pushing", "m5", 50, 100, std::nullopt}));
    EXPECT_EQ(cursor(), (QStringList{"m5", "100", "0", "pushing"}));
    runTask(dao.upsertCursor({"dev_2", "c1", "pushing", "m9", 90, 100, 40}));
    EXPECT_EQ(cursor(), (QStringList{"m9", "100", "40", "pushing"}));
    // Only the pushed count survives being left out: 40 stays, while the last message id and the
    // total are overwritten with NULL. A caller that wants to keep those two has to pass them
    // again on each update.
    runTask(dao.upsertCursor({"dev_2", "c1", "done"}));
    EXPECT_EQ(cursor(), (QStringList{"NULL", "NULL", "40", "done"}));
}

}  // namespace
}  // namespace ostrel
