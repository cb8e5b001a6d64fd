#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/ratchet_state.h"
#include "tests/core/crypto/sessions/session_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QByteArray text(int i) { return QByteArray("message ") + QByteArray::number(i); }

template <typename E>
QString failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

class SessionManagerTest : public ::testing::Test {
protected:
    SessionDevice alice{QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SessionDevice bob{QStringLiteral("usr_b"), QStringLiteral("dev-b")};
};

TEST_F(SessionManagerTest, first_five_messages_carry_the_same_x3dh_block_and_the_sixth_does_not) {
    const PrekeyBundle bundle = bob.bundle();
    QList<CiphertextFragment> sent;
    for (int i = 0; i < 6; ++i) sent.append(alice.encryptTo(bob, text(i), bundle));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].type, QStringLiteral("prekey")) << i;
        ASSERT_TRUE(sent[i].x3dh.has_value()) << i;
        EXPECT_EQ(*sent[i].x3dh, *sent[0].x3dh) << i;
        EXPECT_EQ(sent[i].deviceId, QStringLiteral("dev-b"));
    }
    EXPECT_EQ(sent[5].type, QStringLiteral("msg"));
    EXPECT_FALSE(sent[5].x3dh.has_value());
    EXPECT_EQ(sent[0].x3dh->usedOpkId, bundle.onetimePrekey->id);
    EXPECT_EQ(sent[0].x3dh->usedSpkId, 1);

    // The wire form round-trips, since that is what the peer receives.
    const CiphertextFragment roundTripped = CiphertextFragment::fromWire(sent[0].toWire());
    EXPECT_EQ(roundTripped, sent[0]);

    EXPECT_EQ(bob.liveOpkIds(), QList<qint64>{bundle.onetimePrekey->id});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bob.decryptFrom(alice, sent[i]), text(i));
    EXPECT_TRUE(bob.liveOpkIds().isEmpty()) << "the one-time prekey is used up once its message was read";

    // The answer goes back on the same session, without a block.
    const CiphertextFragment reply = bob.encryptTo(alice, "hi back");
    EXPECT_EQ(reply.type, QStringLiteral("msg"));
    EXPECT_EQ(alice.decryptFrom(bob, reply), "hi back");
}

TEST_F(SessionManagerTest, sessions_are_stored_with_their_state_version) {
    alice.encryptTo(bob, text(0));
    const QString user = bob.userId;
    const auto version = runJob(*alice.database, [user](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT state_version FROM sessions WHERE peer_user_id = ?"), {user},
                           [](const SqlRow& r) { return r.integer(0); });
    });
    EXPECT_EQ(version, std::optional<qint64>(1));
}

TEST_F(SessionManagerTest, a_duplicate_session_opening_message_is_refused_without_changes) {
    const CiphertextFragment first = alice.encryptTo(bob, text(0));
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    const QString before = bob.rowsFor(alice);

    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, first); }), QStringLiteral("DecryptFailed: skipped-key cache miss"));
    EXPECT_EQ(bob.rowsFor(alice), before);
}

TEST_F(SessionManagerTest, a_replayed_opening_message_cannot_replace_the_session_it_set_up) {
    const CiphertextFragment first = alice.encryptTo(bob, text(0));
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    // The conversation moves on: both sides start new ratchet chains.
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r1")), "r1");
    const CiphertextFragment second = alice.encryptTo(bob, text(1));
    ASSERT_EQ(second.type, QStringLiteral("prekey"));
    ASSERT_EQ(bob.decryptFrom(alice, second), text(1));
    const QString before = bob.rowsFor(alice);

    // The first message no longer fits the current chain, fails its tag, and would restart the
    // session from the same setup keys.
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, first); }),
              QStringLiteral("DecryptFailed: prekey fragment replays an earlier session setup"));
    EXPECT_EQ(bob.rowsFor(alice), before);
    // Later messages of the session still decrypt.
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
}

TEST_F(SessionManagerTest, a_peer_that_lost_its_session_starts_a_new_one_that_replaces_the_old) {
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0))), text(0));
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r")), "r");

    alice.loseSessions();
    const CiphertextFragment restart = alice.encryptTo(bob, text(1));
    ASSERT_EQ(restart.type, QStringLiteral("prekey"));
    EXPECT_EQ(bob.decryptFrom(alice, restart), text(1));
    EXPECT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r2")), "r2");
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
}

TEST_F(SessionManagerTest, out_of_order_messages_use_stored_keys_which_are_then_gone) {
    QList<CiphertextFragment> sent;
    for (int i = 0; i < 3; ++i) sent.append(alice.encryptTo(bob, text(i)));
    EXPECT_EQ(bob.decryptFrom(alice, sent[0]), text(0));
    EXPECT_EQ(bob.decryptFrom(alice, sent[2]), text(2));
    EXPECT_EQ(bob.skippedFor(alice), 1);
    EXPECT_EQ(bob.decryptFrom(alice, sent[1]), text(1));
    EXPECT_EQ(bob.skippedFor(alice), 0);

    // A late message of the peer's previous chain, read after the chain was closed.
    const CiphertextFragment early = alice.encryptTo(bob, text(3));
    const CiphertextFragment late = alice.encryptTo(bob, text(4));
    ASSERT_EQ(bob.decryptFrom(alice, early), text(3));
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "turn")), "turn");
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(5))), text(5));
    EXPECT_EQ(bob.skippedFor(alice), 1);
    EXPECT_EQ(bob.decryptFrom(alice, late), text(4));
    EXPECT_EQ(bob.skippedFor(alice), 0);
}

TEST_F(SessionManagerTest, a_failed_decryption_changes_nothing) {
    const QList<qint64> opksBefore = [&] {
        bob.bundle(false);  // makes the signed prekey
        return bob.liveOpkIds();
    }();
    const PrekeyBundle bundle = bob.bundle();
    CiphertextFragment first = alice.encryptTo(bob, text(0), bundle);

    // A tampered opening message: no session is made and the one-time prekey stays.
    CiphertextFragment tampered = first;
    tampered.ciphertext[0] = char(tampered.ciphertext[0] ^ 1);
    EXPECT_THROW(bob.decryptFrom(alice, tampered), AeadTagMismatch);
    EXPECT_EQ(bob.rowsFor(alice), QString());
    EXPECT_EQ(bob.liveOpkIds().size(), opksBefore.size() + 1);

    // With a session and a stored skipped key, tampered header or ciphertext leave both alone.
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    const CiphertextFragment skipped = alice.encryptTo(bob, text(1));
    const CiphertextFragment ahead = alice.encryptTo(bob, text(2));
    ASSERT_EQ(bob.decryptFrom(alice, ahead), text(2));
    const QString before = bob.rowsFor(alice);

    CiphertextFragment badKeyed = skipped;
    badKeyed.ciphertext[3] = char(badKeyed.ciphertext[3] ^ 1);
    CiphertextFragment badHeader = alice.encryptTo(bob, text(3));
    badHeader.ratchet.pn += 1;
    for (const CiphertextFragment& bad : {badKeyed, badHeader}) {
        EXPECT_ANY_THROW(bob.decryptFrom(alice, bad));
        EXPECT_EQ(bob.rowsFor(alice), before);
    }
    EXPECT_EQ(bob.decryptFrom(alice, skipped), text(1));
}

TEST_F(SessionManagerTest, first_contact_failures_name_their_cause) {
    const CiphertextFragment opening = alice.encryptTo(bob, text(0));
    CiphertextFragment asMsg = opening;
    asMsg.type = QStringLiteral("msg");
    CiphertextFragment withoutBlock = opening;
    withoutBlock.x3dh.reset();
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, asMsg); }),
              QStringLiteral("DecryptFailed: msg-type fragment with no local session"));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, withoutBlock); }),
              QStringLiteral("DecryptFailed: msg-type fragment with no local session"));

    // The one-time prekey named by the block is gone here.
    runTask(OneTimePrekey(bob.keys.storage()).consume(*opening.x3dh->usedOpkId));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, opening); }),
              QStringLiteral("DecryptFailed: referenced OPK missing locally"));

    // A device that never turned encryption on has no signed prekey.
    SessionDevice carol{QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    SessionDevice eve{QStringLiteral("usr_e"), QStringLiteral("dev-e")};
    const CiphertextFragment toEve = carol.encryptTo(eve, text(0), eve.bundle(false));
    runTask(eve.keys.storage()->remove(QStringLiteral("spk.1.priv")));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { eve.decryptFrom(carol, toEve); }),
              QStringLiteral("DecryptFailed: local SPK missing — Beta toggle off?"));
    EXPECT_EQ(eve.rowsFor(carol), QString());
}

TEST_F(SessionManagerTest, a_refused_bundle_starts_no_session) {
    PrekeyBundle bundle = bob.bundle();
    bundle.refusal = QStringLiteral("signature does not verify");
    EXPECT_THROW(alice.encryptTo(bob, text(0), bundle), BundleRefused);
    EXPECT_EQ(alice.rowsFor(bob), QString());
}

TEST_F(SessionManagerTest, simultaneous_first_contact_converges_on_one_session) {
    // Each opens a session to the other before anything arrives.
    const CiphertextFragment fromAlice = alice.encryptTo(bob, "from alice");
    const CiphertextFragment fromBob = bob.encryptTo(alice, "from bob");
    EXPECT_EQ(alice.decryptFrom(bob, fromBob), "from bob");
    EXPECT_EQ(bob.decryptFrom(alice, fromAlice), "from alice");

    // Whichever order things go on in, both read each other from now on.
    for (int round = 0; round < 3; ++round) {
        const CiphertextFragment a = alice.encryptTo(bob, text(round));
        const CiphertextFragment b = bob.encryptTo(alice, text(10 + round));
        EXPECT_EQ(bob.decryptFrom(alice, a), text(round)) << round;
        EXPECT_EQ(alice.decryptFrom(bob, b), text(10 + round)) << round;
    }
}

TEST_F(SessionManagerTest, simultaneous_first_contact_reads_every_message_of_the_losing_session) {
    SessionDevice& first = SessionManager::ownSetupWins(runTask(IdentityKey(alice.keys.storage()).getOrGenerate()).publicKey,
                                                        runTask(IdentityKey(bob.keys.storage()).getOrGenerate()).publicKey)
                               ? alice
                               : bob;
    SessionDevice& second = &first == &alice ? bob : alice;
    const PrekeyBundle secondBundle = second.bundle();
    const PrekeyBundle firstBundle = first.bundle();
    const CiphertextFragment winner0 = first.encryptTo(second, "w0", secondBundle);
    const CiphertextFragment loser0 = second.encryptTo(first, "l0", firstBundle);
    const CiphertextFragment loser1 = second.encryptTo(first, "l1", firstBundle);

    EXPECT_EQ(first.decryptFrom(second, loser0), "l0");
    EXPECT_EQ(second.decryptFrom(first, winner0), "w0");
    EXPECT_EQ(first.decryptFrom(second, loser1), "l1");
    EXPECT_EQ(second.decryptFrom(first, first.encryptTo(second, "w1")), "w1");
    EXPECT_EQ(first.decryptFrom(second, second.encryptTo(first, "l2")), "l2");
}

TEST(SessionStoreTest, storing_beyond_the_cap_drops_the_oldest_hundred) {
    QTemporaryDir dir;
    auto database = databaseIn(dir.path());
    auto clock = std::make_shared<FakeClock>();
    const SessionStore store(clock);
    const SessionId id{QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    const SessionId other{QStringLiteral("usr_b"), QStringLiteral("dev-c")};
    for (int i = 0; i < 1000; ++i) {
        clock->advanceMs(1);
        auto task = database->transaction([store, id, i](Tx& tx) {
            store.saveSkippedKey(tx, QStringLiteral("chain"), id, i, QByteArray(32, char(i)));
        });
        runTask(std::move(task));
    }
    auto more = database->transaction([store, id, other](Tx& tx) {
        store.saveSkippedKey(tx, QStringLiteral("chain"), other, 0, QByteArray(32, 'x'));
        store.saveSkippedKey(tx, QStringLiteral("chain2"), id, 0, QByteArray(32, 'y'));
        struct Seen {
            qint64 count;
            bool oldestGone;
            bool newestKept;
            qint64 otherCount;
        };
        return Seen{store.countSkippedFor(tx, id), !store.hasSkippedKey(tx, QStringLiteral("chain"), 99, id),
                    store.hasSkippedKey(tx, QStringLiteral("chain"), 100, id), store.countSkippedFor(tx, other)};
    });
    const auto seen = runTask(std::move(more));
    EXPECT_EQ(seen.count, 901);
    EXPECT_TRUE(seen.oldestGone);
    EXPECT_TRUE(seen.newestKept);
    EXPECT_EQ(seen.otherCount, 1);

    auto pop = database->transaction([store, id](Tx& tx) {
        auto key = store.popSkippedKey(tx, QStringLiteral("chain"), 500, id);
        return std::make_pair(key, store.popSkippedKey(tx, QStringLiteral("chain"), 500, id));
    });
    const auto popped = runTask(std::move(pop));
    EXPECT_EQ(popped.first, QByteArray(32, char(500)));
    EXPECT_FALSE(popped.second.has_value());
    closeNow(*database);
}

}  // namespace
}  // namespace ostrel::test
