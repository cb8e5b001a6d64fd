/*
 * Exercises the message repository against a real database: paging, round trips, the rules for
 * replacing a stored message, batches, search, deletes, archived media and quarantined frames.
 * Most tests write messages with store or an upsert, then read them back through the repository
 * and compare ids or whole messages. Where the stored form matters, a raw SQL job looks at the row
 * itself. Two rules recur: an upsert reports whether it stored, kept out or skipped the message,
 * and the static delete functions take a transaction so that they commit or roll back with the
 * caller's other steps.
 */
#include "app/core/db/message_row.h"
#include "app/core/db/quarantined_frame_repository.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_roots.h"

#include <QDir>

namespace ostrel {
namespace {

using namespace test;

using MessageRepositoryTest = MessageDbTest;

TEST_F(MessageRepositoryTest, keyset_pages_cross_runs_of_equal_times_without_loss_or_repeat) {
    // 125 messages in runs of 7 sharing one millisecond, so page boundaries fall inside runs; ids
    // are not in time order, so only the (time, id) cursor can keep the walk straight.
    QList<Message> all;
    for (int i = 0; i < 125; ++i) {
        // 37 and 125 share no factor, so the 125 ids are all different: i = 4 gives 148 % 125 =
        // 23, or msg-023. Padding to three digits makes text order equal number order.
        const QString id = QStringLiteral("msg-%1").arg((i * 37) % 125, 3, 10, QLatin1Char('0'));
        all << textMessage(id, "cnv_a", "usr_b", 1000 + i / 7);
    }
    // Its time lies inside the range 1000 to 1017 of the other chat, so a page that ignored the
    // chat would pick it up.
    all << textMessage("msg-other-chat", "cnv_b", "usr_b", 1010);
    store(all);
    all.removeLast();
    // The same (time, id) order the cursor uses; sorting by time alone would leave the order
    // inside a run undefined.
    std::sort(all.begin(), all.end(), [](const Message& a, const Message& b) {
        return std::pair(a.emittedAt, a.id) < std::pair(b.emittedAt, b.id);
    });

    QList<Message> walked;
    QList<qsizetype> sizes;
    QList<Message> page = runTask(repo.loadPage("cnv_a"));
    // The limit of ten pages ends the test if a cursor fails to advance and keeps returning the
    // same page.
    while (!page.isEmpty() && sizes.size() < 10) {
        sizes << page.size();
        // Pages run from newest to oldest, but each is sorted oldest first, so an older page goes
        // in front.
        walked = page + walked;
        // The oldest message of the page is the cursor for the next one; both its time and its id
        // are passed, since up to seven messages share the time.
        page = runTask(repo.loadPage("cnv_a", page.first().emittedAt, page.first().id));
    }
    EXPECT_EQ(sizes, (QList<qsizetype>{50, 50, 25}));
    EXPECT_EQ(idsOf(walked), idsOf(all)) << "every message once, oldest first";

    // One cursor part alone is no cursor: the newest page.
    EXPECT_EQ(idsOf(runTask(repo.loadPage("cnv_a", 1005, std::nullopt))), idsOf(all.mid(75)));
    EXPECT_TRUE(runTask(repo.loadPage("")).isEmpty());
}

TEST_F(MessageRepositoryTest, a_stored_message_reads_back_as_it_was_written) {
    Message m = textMessage("msg-1", "cnv_a", "usr_b", 5000, "look");
    m.fragments << MediaFragment{"image",
                                 "https://cdn.example/p.png",
                                 std::nullopt,
                                 QStringLiteral("p.png"),
                                 QStringLiteral("image/png"),
                                 1234,
                                 640,
                                 480,
                                 std::nullopt};
    // One mention has a display name and one does not, to cover both forms in the stored JSON
    // checked below.
    m.mentions = {MentionFragment{QStringLiteral("usr_c"), QStringLiteral("Cee")},
                  MentionFragment{QStringLiteral("all"), std::nullopt}};
    m.replyTo = ReplyRef{"msg-0", QStringLiteral("usr_c"), QStringLiteral("Cee"), {TextFragment{"earlier"}}};
    m.senderDisplayName = QStringLiteral("Bee");
    m.mode = MessageMode::thinking;
    m.clientMsgId = QStringLiteral("cm-1");
    m.metadata = JsonValue(Json{{"kind", "member_joined"}, {"member_name", "Dee"}});
    store({m});

    const QList<Message> page = runTask(repo.loadPage("cnv_a"));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page.first(), m);
    EXPECT_EQ(runTask(repo.latestMessage("cnv_a")), m);

    // Reads the columns directly, because a writer and reader that shared a mistake would still
    // pass the round trip above. The dereference relies on the one row stored here.
    const MessageRow row = sql([](Conn& c) {
        return *c.selectOne(QStringLiteral("SELECT ") + messageRowColumns() + QStringLiteral(" FROM messages"), {},
                            MessageRow::read);
    });
    EXPECT_EQ(row.mode, "thinking");
    // The mention without a display name has no "display" key at all, rather than a null value.
    EXPECT_EQ(row.mentionsJson,
              R"([{"kind":"mention","user_id":"usr_c","display":"Cee"},{"kind":"mention","user_id":"all"}])");
    EXPECT_FALSE(row.revoked);

    const MessageRow bare = toMessageRow(textMessage("msg-2", "cnv_a", "usr_b", 1));
    // Fields without content must become null columns; the condition is true as soon as one of the
    // four holds a value.
    EXPECT_FALSE(bare.mentionsJson || bare.replyJson || bare.metadataJson || bare.senderDisplayName) << "null, not []";
}

TEST_F(MessageRepositoryTest, a_stored_row_is_replaced_only_by_a_same_chat_same_sender_copy_that_is_not_older) {
    Message stored = textMessage("msg-1", "cnv_a", "usr_b", 1000, "the real text");
    stored.clientMsgId = QStringLiteral("cm-1");

    // Keeps the id, chat, sender and time of the stored message, so only the metadata can be the
    // reason for keeping it out.
    auto placeholder = [&](Json metadata) {
        Message m = stored.copyWith({.fragments = QList<Fragment>{TextFragment{"🔒 Encrypted message"}},
                                     .metadata = std::optional<JsonValue>(JsonValue(std::move(metadata)))});
        m.clientMsgId.reset();
        return m;
    };
    // Each of these three copies differs from the stored message in a single field, so each case
    // tests one rule. The older copy is one millisecond behind, 999 against 1000.
    Message otherChat = stored;
    otherChat.chatId = QStringLiteral("cnv_x");
    Message otherSender = stored;
    otherSender.senderId = QStringLiteral("usr_mallory");
    Message older = stored;
    older.emittedAt = 999;

    struct Case {
        const char* name;
        Message incoming;
    };
    const Case keptOut[] = {
        {"another chat", otherChat},
        {"another sender", otherSender},
        {"an older copy", older},
        {"a sync-pending placeholder", placeholder({{"kind", "encrypted_undelivered"}})},
        {"an unsupported-version placeholder", placeholder({{"kind", "encrypted_unsupported"}})},
        {"a failed decryption", placeholder({{"decrypt_failed", true}})},
    };
    store({stored});
    for (const Case& c : keptOut) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a log line from an earlier case cannot satisfy the
        // check.
        MessageCapture log;
        EXPECT_EQ(runTask(repo.upsertFinalized(c.incoming)), UpsertOutcome::keptOut);
        EXPECT_TRUE(log.text().contains("kept out id=msg-1")) << log.text().toStdString();
        const QList<Message> page = runTask(repo.loadPage("cnv_a"));
        ASSERT_EQ(page.size(), 1);
        // Compares the whole message, so a partial overwrite, such as a lost client id, would show
        // as well.
        EXPECT_EQ(page.first(), stored);
    }

    // The same message again, or a later copy, replaces it; a copy without client id keeps it.
    Message edited = stored.copyWith({.fragments = QList<Fragment>{TextFragment{"edited"}}});
    edited.clientMsgId.reset();
    // Equal to the stored time: a copy of the same age counts as not older and replaces the row.
    edited.emittedAt = 1000;
    EXPECT_EQ(runTask(repo.upsertFinalized(edited)), UpsertOutcome::stored);
    Message expected = edited;
    // The incoming copy had no client id, so the stored one survives while the text changes.
    expected.clientMsgId = QStringLiteral("cm-1");
    EXPECT_EQ(runTask(repo.loadPage("cnv_a")), QList<Message>{expected});

    // A placeholder is stored when nothing is stored under its id yet.
    Message first = placeholder({{"decrypt_failed", true}});
    first.id = QStringLiteral("msg-2");
    EXPECT_EQ(runTask(repo.upsertFinalized(first)), UpsertOutcome::stored);
}

TEST_F(MessageRepositoryTest, an_unacknowledged_bubble_is_not_stored_and_client_ids_stay_unique_per_chat) {
    Message bubble = textMessage("", "cnv_a", "usr_me", 1000);
    bubble.clientMsgId = QStringLiteral("cm-1");
    EXPECT_EQ(runTask(repo.upsertFinalized(bubble)), UpsertOutcome::noId);
    // The outcome alone does not prove that nothing was written, so the chat is checked to be
    // empty.
    EXPECT_FALSE(runTask(repo.latestMessage("cnv_a")).has_value());

    Message acked = bubble.copyWith({.id = QStringLiteral("msg-1")});
    store({acked});
    // A new message id with a client id already used in this chat. It differs from a kept-out
    // copy: the upsert throws instead of returning an outcome.
    Message clash = acked.copyWith({.id = QStringLiteral("msg-2")});
    EXPECT_THROW(runTask(repo.upsertFinalized(clash)), DatabaseException);
    // The failed upsert left nothing under msg-2, so the same id and client id can be stored in
    // another chat.
    Message elsewhere = clash;
    elsewhere.chatId = QStringLiteral("cnv_b");
    EXPECT_EQ(runTask(repo.upsertFinalized(elsewhere)), UpsertOutcome::stored);
}

TEST_F(MessageRepositoryTest, a_batch_stores_in_one_transaction_what_single_upserts_would_and_isolates_a_failure) {
    Message stored = textMessage("msg-1", "cnv_a", "usr_b", 1000, "stored");
    stored.clientMsgId = QStringLiteral("cm-1");
    // An id with characters a list of ids must quote or escape.
    const Message storedOddId = textMessage(QStringLiteral("msg-\"q\\ \u00e9"), "cnv_b", "usr_b", 900, "odd id");
    store({stored, storedOddId});
    Message olderOddId = storedOddId;
    olderOddId.emittedAt = 800;

    Message otherSender = stored.copyWith({.fragments = QList<Fragment>{TextFragment{"forged"}}});
    otherSender.senderId = QStringLiteral("usr_mallory");
    Message clash = textMessage("msg-2", "cnv_a", "usr_b", 1100, "clash");
    // This client id belongs to msg-1 in the same chat, so writing msg-2 fails inside the batch.
    clash.clientMsgId = QStringLiteral("cm-1");
    Message bubble = textMessage("", "cnv_a", "usr_me", 1200);
    const Message fresh = textMessage("msg-3", "cnv_a", "usr_b", 1300, "first copy");
    const Message later = textMessage("msg-3", "cnv_a", "usr_b", 1400, "later copy");
    // 1350 is newer than the first copy at 1300 but older than the later one at 1400. It is kept
    // out only if the batch compares it with what it has just written, not with the state before
    // the batch.
    const Message older = textMessage("msg-3", "cnv_a", "usr_b", 1350, "older than the batch's own");

    struct Expected {
        const char* name;
        Message message;
        std::optional<UpsertOutcome> outcome;  // none: failed
        // Whether a row existed under the id when this message's turn came, including one written
        // earlier in the same batch.
        bool storedBefore;
    };
    const QList<Expected> cases = {
        {"another sender's copy of a stored id", otherSender, UpsertOutcome::keptOut, true},
        {"an older copy of a stored odd id", olderOddId, UpsertOutcome::keptOut, true},
        {"a second id for one client id", clash, std::nullopt, false},
        {"an unacknowledged bubble", bubble, UpsertOutcome::noId, false},
        {"a new message", fresh, UpsertOutcome::stored, false},
        {"a later copy of an earlier message of the batch", later, UpsertOutcome::stored, true},
        {"an older copy than the batch wrote", older, UpsertOutcome::keptOut, true},
    };
    QList<Message> batch;
    for (const Expected& c : cases) batch << c.message;
    MessageCapture log;
    const QList<ChatMessageRepository::BatchUpsert> results = runTask(repo.upsertFinalizedBatch(batch));
    // The loop below indexes both lists by position, so results must match the input in number and
    // order.
    ASSERT_EQ(results.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(!results[i].error.has_value(), cases[i].outcome.has_value());
        if (cases[i].outcome) EXPECT_EQ(results[i].outcome, *cases[i].outcome);
        // A message without an id has no row to look up, so its flag is left unchecked.
        if (cases[i].message.id.isEmpty()) continue;
        EXPECT_EQ(results[i].storedBefore, cases[i].storedBefore);
    }
    EXPECT_TRUE(log.text().contains("kept out id=msg-1")) << log.text().toStdString();
    // The failed message is rolled back alone; the rest of the batch is committed.
    EXPECT_EQ(runTask(repo.loadPage("cnv_a")), (QList<Message>{stored, later}));
    EXPECT_TRUE(runTask(repo.upsertFinalizedBatch({})).isEmpty());
}

TEST_F(MessageRepositoryTest, search_matches_percent_and_underscore_literally) {
    // The texts come in pairs that an unescaped wildcard would confuse: "0%" would also match
    // "1000 sure", and "e_c" would also match "snakeXcase".
    store({textMessage("m1", "cnv_a", "u", 1, "100% sure"), textMessage("m2", "cnv_a", "u", 2, "1000 sure"),
           textMessage("m3", "cnv_a", "u", 3, "snake_case"), textMessage("m4", "cnv_a", "u", 4, "snakeXcase"),
           textMessage("m5", "cnv_b", "u", 5, "snake_case too"), textMessage("m6", "cnv_a", "u", 6, R"(back\slash)"),
           textMessage("m7", "cnv_a", "u", 7, "it's")});
    struct Case {
        QString query;
        // Without a value the search covers every chat; with one it is limited to that chat, as
        // "e_c" shows by leaving out m5.
        std::optional<QString> chatId;
        QStringList ids;  // newest first
    };
    const Case cases[] = {
        {"%", {}, {"m1"}},
        {"0%", {}, {"m1"}},
        {"_", {}, {"m5", "m3"}},
        {"e_c", "cnv_a", {"m3"}},
        {"  SNAKE  ", {}, {"m5", "m4", "m3"}},  // trimmed; LIKE ignores ASCII case
        {R"(\\s)", {}, {"m6"}},                 // the stored JSON escapes the backslash
        {"it's", {}, {"m7"}},
        {"' OR 1=1 --", {}, {}},
        {"   ", {}, {}},
        {"kind", "cnv_b", {"m5"}},  // the raw fragment JSON, keys included
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(idsOf(runTask(repo.searchMessages(c.query, c.chatId))), c.ids);
    }
}

TEST_F(MessageRepositoryTest, search_and_media_lists_are_capped_newest_first) {
    QList<Message> many;
    // The time equals the number in the id, so newest first runs from t69 downwards. With 70 hits
    // and t10 expected last, 60 are returned and t00 to t09 fall off.
    for (int i = 0; i < 70; ++i)
        many << textMessage(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), "cnv_a", "u", i, "needle");
    Message image = textMessage("img", "cnv_a", "u", 100, "");
    image.fragments = {MediaFragment{"image", "https://cdn.example/a.png"}};
    Message link = textMessage("link", "cnv_a", "u", 101, "");
    link.fragments = {LinkPreviewFragment{"https://example.com"}};
    store(many + QList<Message>{image, link});

    const QList<Message> hits = runTask(repo.searchMessages("needle"));
    ASSERT_EQ(hits.size(), ChatMessageRepository::searchLimit);
    EXPECT_EQ(hits.first().id, "t69");
    EXPECT_EQ(hits.last().id, "t10");
    // None of the 70 text messages appear, and the link at time 101 comes before the image at 100.
    EXPECT_EQ(idsOf(runTask(repo.loadMediaMessages("cnv_a"))), (QStringList{"link", "img"}));
    EXPECT_TRUE(runTask(repo.loadMediaMessages("")).isEmpty());
}

TEST_F(MessageRepositoryTest, deletes_stay_inside_their_chat_and_join_a_callers_transaction) {
    store({textMessage("a1", "cnv_a", "u", 1), textMessage("a2", "cnv_a", "u", 2), textMessage("a3", "cnv_a", "u", 3),
           textMessage("b1", "cnv_b", "u", 1)});
    EXPECT_EQ(runTask(repo.deleteByIds("cnv_a", {})), 0);
    // Only a1 counts: b1 lies in another chat and "missing" does not exist, and neither causes an
    // error.
    EXPECT_EQ(runTask(repo.deleteByIds("cnv_a", {"a1", "b1", "missing"})), 1);
    EXPECT_TRUE(runTask(repo.existsById("b1")));
    EXPECT_FALSE(runTask(repo.existsById("a1")));
    EXPECT_FALSE(runTask(repo.existsById("")));

    // A failing step after the delete takes the delete back with it.
    auto failing = db->transaction([](Tx& tx) {
        // The static form works on the caller's transaction, so the exception that follows undoes
        // it.
        ChatMessageRepository::deleteByIds(tx, "cnv_a", {"a2"});
        throw AppException(QStringLiteral("tombstone failed"));
    });
    EXPECT_THROW(runTask(std::move(failing)), AppException);
    EXPECT_TRUE(runTask(repo.existsById("a2")));

    EXPECT_EQ(runTask(repo.deleteByChatId("")), 0);
    // Counts a2 and a3. Had the failed transaction kept its delete, only one message would be left
    // to remove.
    EXPECT_EQ(runTask(repo.deleteByChatId("cnv_a")), 2);
    EXPECT_FALSE(runTask(repo.latestMessage("cnv_a")).has_value());
    EXPECT_EQ(runTask(repo.latestMessage("cnv_b"))->id, "b1");
}

TEST_F(MessageRepositoryTest, archived_media_shows_local_copies_only_from_the_apps_own_folders) {
    TempRoots roots;
    const QString inDownloads = AppPaths::downloadsDir() + QStringLiteral("/archive/b.png");
    Message m = textMessage("msg-1", "cnv_a", "usr_b", 1, "");
    m.fragments = {MediaFragment{"image", "https://cdn.example/a.png"},
                   MediaFragment{"image", "https://cdn.example/b.png"},
                   MediaFragment{"file", "https://cdn.example/c.txt"}, TextFragment{"caption"}};
    // The keys are fragment positions. Entry 0 points outside the app's folders, entry 1 inside
    // them. Entry 2 begins with the downloads folder but leaves it through "..", so comparing
    // prefixes of the raw path would let it pass. Entry 3 names a text fragment.
    m.metadata = JsonValue(Json{{"archived_media",
                                 {{"0", QString(QDir::homePath() + "/.ssh/id_ed25519")},
                                  {"1", inDownloads},
                                  {"2", QString(AppPaths::downloadsDir() + "/../../etc/passwd")},
                                  {"3", inDownloads}}}});
    store({m});

    const Message read = runTask(repo.loadPage("cnv_a")).first();
    const auto* first = read.fragments[0].as<MediaFragment>();
    const auto* second = read.fragments[1].as<MediaFragment>();
    const auto* third = read.fragments[2].as<MediaFragment>();
    EXPECT_EQ(first->url, "https://cdn.example/a.png");
    EXPECT_FALSE(first->localPath);
    // An accepted local copy takes the place of the remote address, which reads back empty; a
    // refused one leaves the address as it was.
    EXPECT_EQ(second->url, "");
    EXPECT_EQ(second->localPath, inDownloads);
    EXPECT_EQ(third->url, "https://cdn.example/c.txt") << "a path climbing out of the folder is refused";
    EXPECT_TRUE(read.fragments[3].is<TextFragment>());
}

TEST_F(MessageRepositoryTest, quarantine_records_the_error_and_recall_clears_the_messages_frames) {
    QuarantinedFrameRepository quarantine(db, clock);
    runTask(
        quarantine.quarantine({"ep1", 7, R"({"event":"message.send"})", "db upsert failed", QStringLiteral("msg-1")}));
    // An empty error is stored as "unknown error", and a frame without a message id reads back as
    // empty text.
    runTask(quarantine.quarantine({"ep1", 8, "{}", "", std::nullopt}));
    runTask(quarantine.quarantine({"ep1", 7, "{}", "again", QStringLiteral("msg-1")}));  // same key: replaced

    // Queries anew at each call, so it serves both before and after the purge.
    auto rows = [&] {
        return sql([](Conn& c) {
            return c.select(
                QStringLiteral("SELECT dseq, error, created_at, message_id FROM quarantined_frames ORDER BY dseq"), {},
                [](const SqlRow& r) {
                    return QStringList{QString::number(r.integer(0)), r.text(1), QString::number(r.integer(2)),
                                       r.text(3)};
                });
        });
    };
    // Expects the clock to stand still between the writes and this read, so both rows carry the
    // same time.
    const QString now = QString::number(clock->nowMs());
    EXPECT_EQ(rows(), (QList<QStringList>{{"7", "again", now, "msg-1"}, {"8", "unknown error", now, ""}}));

    auto purge = db->transaction([](Tx& tx) { return QuarantinedFrameRepository::deleteByMessageId(tx, "msg-1"); });
    // Only frame 7 names msg-1. Frame 8 has no message id and has to stay.
    EXPECT_EQ(runTask(std::move(purge)), 1);
    EXPECT_EQ(rows().size(), 1);
}

}  // namespace
}  // namespace ostrel
