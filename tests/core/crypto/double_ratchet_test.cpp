/*
 * Runs the double ratchet as a conversation between two devices whose sessions come from one key
 * agreement. Encrypting and decrypting take a state and return the next one; the send and receive
 * helpers store it back, while tests that call the decryptor directly leave the stored session
 * where it was. The order of calls matters, because a side moves to a new ratchet key only after
 * hearing from the other, and that decides the dh, pn and n of its next header. Keys for messages
 * not yet read come back to the caller, who has to keep them. The remaining tests fix the header
 * bytes, the key derivations and the stored JSON form.
 */
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/ratchet_chains.h"
#include "app/core/crypto/x3dh.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A message as it travels. The nonce is absent because it is derived from the message key.
struct Sent {
    RatchetHeaderBytes header;
    QByteArray ciphertext;
};

/// Two devices with sessions built from one X3DH agreement, as the session layer builds them.
struct Pair {
    RatchetState alice;
    RatchetState bob;
    // The public ephemeral key from the agreement, kept so that tests can check that bob's state
    // remembers it.
    QByteArray bobEphemeralSetupKey;

    Pair() {
        const X25519KeyPair aliceIdentity = X25519::generateKeyPair();
        const X25519KeyPair bobIdentity = X25519::generateKeyPair();
        const X25519KeyPair bobSignedPrekey = X25519::generateKeyPair();
        const X3DHInitiatorResult initiated = X3DHInitiator::initiate(aliceIdentity.privateKey, aliceIdentity.publicKey,
                                                                      bobIdentity.publicKey, std::nullopt,
                                                                      bobSignedPrekey.publicKey);
        // Bob uses the private halves of the keys alice used, plus her two public keys, and leaves
        // out the same optional key. Both sides must agree on these inputs, or the shared secrets
        // differ and the first message fails.
        const X3DHResponderResult answered =
            X3DHResponder::respond(bobIdentity.privateKey, bobIdentity.publicKey, std::nullopt, initiated.ephemeralPublicKey,
                                   aliceIdentity.publicKey, bobSignedPrekey.privateKey);
        // The JSON text only has to be recognisable: a later test checks that the ratchet hands it
        // on unchanged.
        alice = RatchetState::forInitiator(initiated.sharedSecret, initiated.associatedData, bobSignedPrekey.publicKey,
                                           QStringLiteral("{\"used_spk_id\":1}"));
        // Bob starts with the whole signed prekey pair as his ratchet key, since alice started
        // against its public half. With any other pair he could not follow her first chain.
        bob = RatchetState::forResponder(answered.sharedSecret, answered.associatedData, bobSignedPrekey,
                                         initiated.ephemeralPublicKey);
        bobEphemeralSetupKey = initiated.ephemeralPublicKey;
    }

    static Sent send(RatchetState& from, const QByteArray& text) {
        RatchetEncryptResult result = RatchetEncryptor::encrypt(text, from);
        // Storing the new state is what advances the chain. Without it the next message would
        // carry the same n again.
        from = result.state;
        return Sent{result.header, result.ciphertext};
    }
    static RatchetDecryptResult receive(RatchetState& to, const Sent& message) {
        RatchetDecryptResult result = RatchetDecryptor::decrypt(message.ciphertext, message.header, to);
        // The assignment comes after decrypt has returned, so an exception leaves the session as
        // it was. The skipped keys are only in the result; a test that wants to read late messages
        // must take them from there.
        to = result.state;
        return result;
    }
};

TEST(RatchetHeader, canonical_bytes_are_compact_json_in_fixed_order) {
    // 32 zero bytes become 43 letters A and one padding sign in Base64. The total is 7 characters
    // before the key, 44 for it, 8 up to the value of pn and 7 for the rest: 66.
    const QByteArray bytes = RatchetHeaderBytes{QByteArray(32, '\0'), 0, 5}.asBytes();
    EXPECT_EQ(bytes, "{\"dh\":\"" + QByteArray(43, 'A') + "=\",\"pn\":0,\"n\":5}");
    EXPECT_EQ(bytes.size(), 66);
    // These two bytes encode to both special characters, which pins the standard Base64 alphabet
    // with padding, and a slash that JSON output must not escape.
    EXPECT_EQ(RatchetHeaderBytes({QByteArray("\xfb\xff", 2), 12, 3456}).asBytes(), "{\"dh\":\"+/8=\",\"pn\":12,\"n\":3456}");
}

// The expected values are recomputed from the plain primitives. The conversation tests cannot
// catch a changed label or swapped halves, because both of their devices would change together and
// still understand each other.
TEST(RatchetChains, derivations_use_their_labels_and_split_as_documented) {
    const QByteArray dh = randomBytes(32);
    const QByteArray root = randomBytes(32);
    const RootChainStep step = RootChain::advance(dh, root);
    // One 64-byte output is cut in two: bytes 0 to 31 become the next root key and bytes 32 to 63
    // the chain key.
    const QByteArray okm = Hkdf::deriveKey(dh, root, "vask.e2ee.dr.root.v1", 64);
    EXPECT_EQ(step.rootKey, okm.first(32));
    EXPECT_EQ(step.chainKey, okm.sliced(32));

    const QByteArray chain = randomBytes(32);
    const SendingChainStep sending = SendingChain::step(chain);
    // The two one-byte inputs keep the outputs apart, so a message key handed out for a late
    // message does not reveal the next chain key.
    EXPECT_EQ(sending.messageKey, Hmac::computeSha256(chain, QByteArray(1, '\x01')));
    EXPECT_EQ(sending.nextChainKey, Hmac::computeSha256(chain, QByteArray(1, '\x02')));
    EXPECT_EQ(messageNonce(sending.messageKey), Hkdf::deriveKey(sending.messageKey, QByteArray(12, '\0'), "vask.e2ee.dr.nonce.v1", 12));
}

TEST(DoubleRatchet, sessions_from_one_agreement_interoperate_and_turn_the_ratchet) {
    Pair pair;
    const Sent first = Pair::send(pair.alice, "hello bob");
    EXPECT_EQ(first.header.pn, 0);
    EXPECT_EQ(first.header.n, 0);
    EXPECT_EQ(first.header.dh.size(), 32);
    EXPECT_EQ(Pair::receive(pair.bob, first).plaintext, "hello bob");

    const Sent reply = Pair::send(pair.bob, "hi alice");
    EXPECT_EQ(reply.header.pn, 0);
    EXPECT_EQ(reply.header.n, 0);
    // Bob answers under a key of his own, with his counters starting at zero.
    EXPECT_NE(reply.header.dh, first.header.dh);
    EXPECT_EQ(Pair::receive(pair.alice, reply).plaintext, "hi alice");

    QList<Sent> run;
    // Alice hears nothing between these sends, so the three share one ratchet key and only n
    // moves, from 0 to 2. The key differs from that of her first message because bob's reply
    // arrived in between.
    for (const char* text : {"one", "two", "three"}) run.append(Pair::send(pair.alice, text));
    for (qint64 n = 0; n < 3; ++n) {
        EXPECT_EQ(run[n].header.n, n);
        EXPECT_EQ(run[n].header.dh, run[0].header.dh);
    }
    EXPECT_NE(run[0].header.dh, first.header.dh);
    for (const Sent& message : run) Pair::receive(pair.bob, message);

    // Bob's answer carries a new key, which makes alice turn again. Her next header then reports
    // the 3 messages of the chain she left in pn and restarts n at 0.
    Pair::receive(pair.alice, Pair::send(pair.bob, "answer"));
    const Sent afterTurn = Pair::send(pair.alice, "after the turn");
    EXPECT_NE(afterTurn.header.dh, run[0].header.dh);
    EXPECT_EQ(afterTurn.header.pn, 3);
    EXPECT_EQ(afterTurn.header.n, 0);
    EXPECT_EQ(Pair::receive(pair.bob, afterTurn).plaintext, "after the turn");

    // Carried through unchanged: they belong to the session layer.
    EXPECT_EQ(pair.alice.cachedX3dh, QStringLiteral("{\"used_spk_id\":1}"));
    EXPECT_EQ(pair.bob.setupEphemeralKeys, QList<QByteArray>{pair.bobEphemeralSetupKey});
}

TEST(DoubleRatchet, out_of_order_messages_are_read_with_the_keys_skipped_for_them) {
    Pair pair;
    QList<Sent> sent;
    for (const char* text : {"m0", "m1", "m2"}) sent.append(Pair::send(pair.alice, text));

    // Reading n = 2 first makes bob step over 0 and 1. Their keys are returned in that order, and
    // receivingN becomes 3, the next index he expects.
    const RatchetDecryptResult third = Pair::receive(pair.bob, sent[2]);
    EXPECT_EQ(third.plaintext, "m2");
    ASSERT_EQ(third.skipped.size(), 2);
    EXPECT_EQ(third.skipped[0].n, 0);
    EXPECT_EQ(third.skipped[1].n, 1);
    // A skipped key is identified by ratchet key and index together, since n restarts on each
    // chain.
    EXPECT_EQ(third.skipped[0].dh, sent[0].header.dh);
    EXPECT_EQ(pair.bob.receivingN, 3);

    // Late messages may be read in any order, here 1 before 0. The session state comes back
    // unchanged, because the chain has already moved past both.
    for (int i : {1, 0}) {
        const RatchetDecryptResult late =
            RatchetDecryptor::decryptUsingSkippedKey(sent[i].ciphertext, sent[i].header, third.skipped[i].messageKey, pair.bob);
        EXPECT_EQ(late.plaintext, QByteArray("m") + QByteArray::number(i));
        EXPECT_EQ(late.state, pair.bob);
        EXPECT_TRUE(late.skipped.isEmpty());
    }
    // The wrong stored key fails like any wrong key.
    EXPECT_THROW(RatchetDecryptor::decryptUsingSkippedKey(sent[0].ciphertext, sent[0].header, third.skipped[1].messageKey, pair.bob),
                 AeadTagMismatch);
}

TEST(DoubleRatchet, keys_left_on_the_previous_chain_are_recorded_before_the_turn) {
    Pair pair;
    Pair::receive(pair.bob, Pair::send(pair.alice, "open"));
    Pair::receive(pair.alice, Pair::send(pair.bob, "answer"));
    // Both messages belong to one chain of alice's, and bob reads only the first, so he still
    // lacks the key for n = 1.
    const Sent a0 = Pair::send(pair.alice, "a0");
    const Sent a1 = Pair::send(pair.alice, "a1");
    Pair::receive(pair.bob, a0);
    ASSERT_EQ(pair.bob.receivingN, 1);

    // Alice turns the ratchet after sending two messages; bob has read one of them.
    Pair::receive(pair.alice, Pair::send(pair.bob, "turn"));
    const Sent next = Pair::send(pair.alice, "next chain");
    ASSERT_EQ(next.header.pn, 2);
    // The header's pn of 2 tells bob how long the old chain was. He has read up to receivingN = 1,
    // so one key is missing, and it must be derived before the turn replaces the old chain key.
    const RatchetDecryptResult result = Pair::receive(pair.bob, next);
    EXPECT_EQ(result.plaintext, "next chain");
    ASSERT_EQ(result.skipped.size(), 1);
    EXPECT_EQ(result.skipped[0].n, 1);
    // The key is filed under the old chain's ratchet key, not the one in the header that caused
    // the turn.
    EXPECT_EQ(result.skipped[0].dh, a1.header.dh);
    EXPECT_EQ(RatchetDecryptor::decryptUsingSkippedKey(a1.ciphertext, a1.header, result.skipped[0].messageKey, pair.bob).plaintext,
              "a1");
}

TEST(DoubleRatchet, tampering_fails_and_the_given_state_still_reads_the_real_message) {
    Pair pair;
    Pair::receive(pair.bob, Pair::send(pair.alice, "warm up"));
    const Sent message = Pair::send(pair.alice, "the real one");
    const QByteArray storedBefore = pair.bob.serialize();

    struct Case {
        const char* name;
        std::function<void(Sent&, RatchetState&)> change;
    };
    // The real message has n = 1 and bob expects 1. Flipping bit 2 gives n = 3, which is ahead and
    // gets as far as the tag check; flipping bit 1 would give 0, an index already read, and a
    // different exception. The pn case changes no key on the current chain, so it fails only
    // because the header is authenticated.
    const std::vector<Case> cases{
        {"one bit of n", [](Sent& m, RatchetState&) { m.header.n ^= 2; }},
        {"one bit of pn", [](Sent& m, RatchetState&) { m.header.pn ^= 1; }},
        {"one bit of the ciphertext", [](Sent& m, RatchetState&) { m.ciphertext[0] = char(m.ciphertext[0] ^ 0x01); }},
        {"one bit of the tag", [](Sent& m, RatchetState&) { m.ciphertext[m.ciphertext.size() - 1] ^= 0x40; }},
        {"one bit of ad", [](Sent&, RatchetState& s) { s.ad[5] = char(s.ad[5] ^ 0x01); }},
        {"another ratchet key", [](Sent& m, RatchetState&) { m.header.dh = X25519::generateKeyPair().publicKey; }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep one change from reaching the next. The byte arrays share
        // their data until written to, and the write then detaches the copy.
        Sent tampered = message;
        RatchetState state = pair.bob;
        c.change(tampered, state);
        EXPECT_THROW(RatchetDecryptor::decrypt(tampered.ciphertext, tampered.header, state), AeadTagMismatch) << c.name;
    }
    EXPECT_EQ(pair.bob.serialize(), storedBefore);
    EXPECT_EQ(Pair::receive(pair.bob, message).plaintext, "the real one");
}

TEST(DoubleRatchet, replayed_message_is_refused_without_changing_the_state) {
    Pair pair;
    const Sent message = Pair::send(pair.alice, "once");
    Pair::receive(pair.bob, message);
    const RatchetState after = pair.bob;
    // Bob now expects n = 1, so n = 0 is refused as already read. The exception type separates
    // this from a message whose tag does not match.
    EXPECT_THROW(RatchetDecryptor::decrypt(message.ciphertext, message.header, pair.bob), RatchetMessageRefused);
    EXPECT_EQ(pair.bob, after);

    // A header naming the key the initiator started against, before any chain was received on it.
    const Pair fresh;
    // The header names the peer key alice already holds, so it calls for no turn, yet her
    // receiving chain is still empty. It has to be refused instead of deriving a message key from
    // an empty chain key.
    const RatchetHeaderBytes forged{fresh.alice.peerDh, 0, 0};
    EXPECT_THROW(RatchetDecryptor::decrypt(message.ciphertext, forged, fresh.alice), RatchetMessageRefused);
}

TEST(DoubleRatchet, skipping_is_bounded_per_chain) {
    Pair pair;
    Pair::receive(pair.bob, Pair::send(pair.alice, "open"));
    // Bob has read n = 0 and expects 1; this message is n = 1 and stays unread in this test.
    const Sent message = Pair::send(pair.alice, "far ahead");

    struct Case {
        const char* name;
        std::function<void(RatchetHeaderBytes&)> change;
    };
    // With maxSkip at 2000, n = 2002 on the current chain would skip 2001 keys, one too many. A
    // new chain starts at 0, so there n = 2001 is already too far. The old chain is measured on
    // its own, from bob's position 1 to pn = 2002.
    const std::vector<Case> refused{
        {"same chain, 2001 keys ahead", [](RatchetHeaderBytes& h) { h.n = 1 + RatchetDecryptor::maxSkip + 1; }},
        {"new chain, n beyond the bound", [](RatchetHeaderBytes& h) {
             h.dh = X25519::generateKeyPair().publicKey;
             h.n = RatchetDecryptor::maxSkip + 1;
         }},
        {"new chain, previous chain beyond the bound", [](RatchetHeaderBytes& h) {
             h.dh = X25519::generateKeyPair().publicKey;
             h.pn = 1 + RatchetDecryptor::maxSkip + 1;
         }},
        {"huge index", [](RatchetHeaderBytes& h) { h.n = std::numeric_limits<qint64>::max(); }},
        {"negative index", [](RatchetHeaderBytes& h) { h.n = -1; }},
        {"short ratchet key", [](RatchetHeaderBytes& h) { h.dh.chop(1); }},
    };
    for (const Case& c : refused) {
        RatchetHeaderBytes header = message.header;
        c.change(header);
        // The ciphertext is genuine and only the header is wrong. Expecting a refusal, not a tag
        // mismatch, shows that the header checks turned it away.
        EXPECT_THROW(RatchetDecryptor::decrypt(message.ciphertext, header, pair.bob), RatchetMessageRefused) << c.name;
    }

    // Exactly at the bound the keys are derived.
    RatchetState sender = pair.alice;
    // The unread "far ahead" message counts as one of the skipped keys.
    for (int i = 0; i < RatchetDecryptor::maxSkip - 1; ++i) sender = RatchetEncryptor::encrypt("", sender).state;
    // Alice had sent two messages and the loop adds 1999 more on a copy of her state, so this one
    // has n = 2001. Bob expects 1, which leaves exactly 2000 keys to skip, n = 1 to 2000.
    const RatchetEncryptResult last = RatchetEncryptor::encrypt("at the bound", sender);
    ASSERT_EQ(last.header.n - pair.bob.receivingN, RatchetDecryptor::maxSkip);
    const RatchetDecryptResult result = RatchetDecryptor::decrypt(last.ciphertext, last.header, pair.bob);
    EXPECT_EQ(result.plaintext, "at the bound");
    EXPECT_EQ(result.skipped.size(), RatchetDecryptor::maxSkip);
}

TEST(RatchetStateStore, round_trips_and_reads_the_documented_form) {
    Pair pair;
    Pair::receive(pair.bob, Pair::send(pair.alice, "so that every field is set"));
    Pair::send(pair.bob, "reply");
    pair.bob.numSentSincePrekey = 4;
    // Alice has received nothing and bob has used both directions, so empty and filled chains both
    // pass through the stored form.
    for (const RatchetState& state : {pair.alice, pair.bob})
        EXPECT_EQ(RatchetState::deserialize(state.serialize()), state);

    const Json stored = *parseJsonObject(pair.alice.serialize());
    std::vector<std::string> keys;
    for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
    // The names are compared in order, so moving a field fails as well as renaming one. Alice has
    // no setup keys, and no field is written for them.
    EXPECT_EQ(keys, (std::vector<std::string>{"state_version", "dh_send_priv", "dh_send_pub", "peer_dh", "root_key",
                                              "sending_chain", "sending_n", "receiving_chain", "receiving_n",
                                              "previous_sending_n", "ad", "num_sent_since_prekey", "cached_x3dh"}));
    EXPECT_EQ(stored["state_version"], 1);
    EXPECT_EQ(stored["receiving_chain"], "");

    // Three fields may be absent or null and get defaults: a count of 0, no cached block and an
    // empty list of setup keys. The other test of stored states shows fields whose absence is
    // refused.
    Json older = stored;
    older.erase("num_sent_since_prekey");
    older["cached_x3dh"] = nullptr;
    const RatchetState read = RatchetState::deserialize(dumpJson(older));
    EXPECT_EQ(read.numSentSincePrekey, 0);
    EXPECT_FALSE(read.cachedX3dh.has_value());
    EXPECT_TRUE(read.setupEphemeralKeys.isEmpty());
}

TEST(RatchetStateStore, remembers_setup_keys_across_session_replacement) {
    Pair pair;
    EXPECT_TRUE(pair.bob.wasSetUpFrom(pair.bobEphemeralSetupKey));
    EXPECT_FALSE(pair.bob.wasSetUpFrom(X25519::generateKeyPair().publicKey));

    const QByteArray newer = X25519::generateKeyPair().publicKey;
    // The secrets can be random because no message is exchanged. What matters is the last
    // argument: it carries the old session's setup keys into the new one, and the state is read
    // back from its stored form to show that both keys persist.
    const RatchetState replaced = RatchetState::forResponder(randomBytes(32), randomBytes(64), X25519::generateKeyPair(),
                                                             newer, pair.bob.setupEphemeralKeys);
    const RatchetState reread = RatchetState::deserialize(replaced.serialize());
    EXPECT_TRUE(reread.wasSetUpFrom(pair.bobEphemeralSetupKey));
    EXPECT_TRUE(reread.wasSetUpFrom(newer));
}

TEST(RatchetStateStore, refuses_other_versions_and_mistyped_fields) {
    const Json valid = *parseJsonObject(Pair().alice.serialize());
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* message;
    };
    // The texts are compared in full. They name the field at fault, and the quotes around \"1\"
    // tell a version stored as text from a number.
    const std::vector<Case> cases{
        {"version 2", [](Json& j) { j["state_version"] = 2; }, "unsupported ratchet state_version 2"},
        {"version as text", [](Json& j) { j["state_version"] = "1"; }, "unsupported ratchet state_version \"1\""},
        {"byte field missing", [](Json& j) { j.erase("root_key"); }, "ratchet state: root_key missing or not a string"},
        {"byte field not text", [](Json& j) { j["ad"] = 5; }, "ratchet state: ad missing or not a string"},
        {"byte field not Base64", [](Json& j) { j["peer_dh"] = "***"; }, "ratchet state: peer_dh is not valid Base64"},
        {"counter as text", [](Json& j) { j["receiving_n"] = "3"; }, "ratchet state: receiving_n missing or not an integer"},
        {"counter as fraction", [](Json& j) { j["sending_n"] = 1.5; }, "ratchet state: sending_n missing or not an integer"},
        {"cached block not text", [](Json& j) { j["cached_x3dh"] = Json::object(); }, "ratchet state: cached_x3dh is not a string"},
    };
    for (const Case& c : cases) {
        Json json = valid;
        c.change(json);
        // A plain EXPECT_THROW would check only the type, so the exception is caught here to
        // compare its message.
        try {
            RatchetState::deserialize(dumpJson(json));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RatchetStateInvalid& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message)) << c.name;
        }
    }
    // Text that is not JSON at all must raise the same exception type as a bad field, so a caller
    // needs to handle only one.
    EXPECT_THROW(RatchetState::deserialize("not json"), RatchetStateInvalid);
}

}  // namespace
}  // namespace ostrel::test
