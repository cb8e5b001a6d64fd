/*
 * Exercises the device's key classes on real storage: a file store, and the system keyring where
 * one answers. DeviceKeys builds the three key classes over one storage handle, createKeys() fills
 * them and keeps the results, and expectSameKeys() compares those with what a second DeviceKeys
 * reads once the storage is reopened. The other tests drive the classes more closely and inspect
 * or alter stored entries, so they pin entry names and JSON shapes as well as behaviour. The E2EE
 * storage is addressed without a prefix; the secure store beneath it holds the same entries under
 * "vask.e2ee.".
 */
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/network/secure_store/keyring_secret_backend.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The signed prekey test expects this same number back from spk.1.created_at, so the two have to
// change together.
std::shared_ptr<const Clock> fixedClock() { return std::make_shared<FakeClock>(1767225600000); }

// signedPrekey is built from identity, and C++ initialises members in declaration order, so
// identity has to stay declared before it, whatever order the initialiser list shows.
struct DeviceKeys {
    explicit DeviceKeys(std::shared_ptr<E2EESecureStorage> storage)
        : identity(storage), signedPrekey(storage, identity, fixedClock()), onetime(storage) {}
    IdentityKey identity;
    SignedPrekey signedPrekey;
    OneTimePrekey onetime;
};

// Keeps the values as they were first handed out, outside the storage, so that a later read is
// compared with something independent of it.
struct Snapshot {
    X25519KeyPair identity;
    Ed25519KeyPair signer;
    SignedPrekeyRecord signedPrekey;
    QList<qint64> liveIds;
    // One pair of the batch stands for the rest here; the others are compared by id alone, through
    // liveIds.
    OneTimePrekeyRecord firstOnetime;
};

// The signed prekey is generated before the signer is requested, so generate() has to work for a
// caller that has not asked for a signer yet.
Snapshot createKeys(const DeviceKeys& keys) {
    Snapshot snapshot;
    snapshot.identity = runTask(keys.identity.getOrGenerate());
    snapshot.signedPrekey = runTask(keys.signedPrekey.generate());
    snapshot.signer = runTask(keys.identity.getOrGenerateSigner());
    const QList<OneTimePrekeyRecord> batch = runTask(keys.onetime.generateBatch(3));
    snapshot.firstOnetime = batch.first();
    snapshot.liveIds = runTask(keys.onetime.liveIds());
    return snapshot;
}

// The two getOrGenerate calls make a new key when none is stored, so a lost identity shows up here
// as a different key and not as an error.
void expectSameKeys(const DeviceKeys& keys, const Snapshot& before) {
    EXPECT_EQ(runTask(keys.identity.getOrGenerate()), before.identity);
    EXPECT_EQ(runTask(keys.identity.getOrGenerateSigner()), before.signer);
    EXPECT_EQ(runTask(keys.signedPrekey.load()), before.signedPrekey);
    EXPECT_EQ(runTask(keys.onetime.liveIds()), before.liveIds);
    EXPECT_EQ(runTask(keys.onetime.find(before.firstOnetime.id)), before.firstOnetime);
}

TEST(DeviceKeys, survive_a_restart_on_the_file_store_under_the_key_prefix) {
    FileKeyStore store;
    // This DeviceKeys is a temporary that dies with the statement, so the comparison after
    // reopen() cannot be answered from its members.
    const Snapshot before = createKeys(DeviceKeys(store.storage()));

    store.reopen();
    expectSameKeys(DeviceKeys(store.storage()), before);

    // The raw file is read because the E2EE storage hides the prefix. Entry names have to appear
    // in it as plain text.
    QFile file(store.secretsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    for (const char* name : {"vask.e2ee.ik.priv", "vask.e2ee.ik.ed.pub", "vask.e2ee.spk.1.sig", "vask.e2ee.spk.1.created_at",
                             "vask.e2ee.opk.kps", "vask.e2ee.opk.ids"})
        EXPECT_TRUE(stored.contains(name)) << name;
}

// Runs where a Secret Service answers (inside dbus-run-session with an unlocked keyring);
// elsewhere it is skipped.
TEST(DeviceKeys, survive_a_restart_on_the_keyring) {
    auto scheduler = std::make_shared<QtScheduler>();
    // A random name for each run keeps these entries apart from those of other runs in the same
    // keyring.
    const QString service = QStringLiteral("ostrel-crypto-test-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!runTask(KeyringSecretBackend::probe(service, *scheduler, std::chrono::milliseconds(2000))))
        GTEST_SKIP() << "no Secret Service answers here";

    QTemporaryDir dir;
    // Each call builds new Preferences and a new SecureStore over the same directory and service
    // name, so the second call sees only what the first one persisted.
    const auto open = [&] {
        auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        SecureStore::Options options;
        options.backend = SecretBackendKind::keyring;
        options.keyringService = service;
        options.filePath = dir.filePath(QStringLiteral("secrets.json"));
        auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(store->open());
        EXPECT_EQ(store->status(), SecureStore::Status::ready);
        return std::make_shared<KeychainE2EESecureStorage>(store);
    };

    const Snapshot before = createKeys(DeviceKeys(open()));
    auto reopened = open();
    expectSameKeys(DeviceKeys(reopened), before);
    // A secrets path was configured, yet with the keyring backend no such file may appear.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("secrets.json"))));

    // The keyring outlives the test, unlike the temporary directory, so the entries are removed
    // one by one. An entry added to the key classes has to be added here too, or each run leaves
    // it behind.
    for (const char* name : {"ik.priv", "ik.pub", "ik.ed.priv", "ik.ed.pub", "spk.1.priv", "spk.1.pub", "spk.1.sig",
                             "spk.1.created_at", "opk.kps", "opk.ids"})
        runTask(reopened->remove(QString::fromLatin1(name)));
}

TEST(DeviceKeys, identity_is_regenerated_when_half_of_it_is_missing) {
    FileKeyStore store;
    const IdentityKey identity(store.storage());
    const X25519KeyPair first = runTask(identity.getOrGenerate());
    EXPECT_EQ(X25519::keyPairFromPrivate(first.privateKey), first);
    EXPECT_EQ(runTask(identity.getOrGenerate()), first);

    // Only the public half goes. The private half is still stored and could yield it again, but an
    // incomplete pair counts as missing and is replaced as a whole.
    runTask(store.storage()->remove(QStringLiteral("ik.pub")));
    const X25519KeyPair second = runTask(identity.getOrGenerate());
    EXPECT_NE(second.privateKey, first.privateKey);
    // Both halves must have been rewritten: an old private key beside a new public one would be a
    // pair that does not match.
    EXPECT_EQ(runTask(store.storage()->getBytes(QStringLiteral("ik.priv"))), second.privateKey);
    EXPECT_EQ(runTask(store.storage()->getBytes(QStringLiteral("ik.pub"))), second.publicKey);
}

TEST(DeviceKeys, signed_prekey_is_signed_by_the_identity_signer_and_needs_its_public_key_to_load) {
    FileKeyStore store;
    const DeviceKeys keys(store.storage());
    EXPECT_FALSE(runTask(keys.signedPrekey.load()).has_value());

    const SignedPrekeyRecord record = runTask(keys.signedPrekey.generate());
    EXPECT_EQ(record.id, 1);
    EXPECT_EQ(X25519::keyPairFromPrivate(record.privateKey).publicKey, record.publicKey);
    const Ed25519KeyPair signer = runTask(keys.identity.getOrGenerateSigner());
    EXPECT_TRUE(Ed25519::verify(record.publicKey, record.signature, signer.publicKey));
    EXPECT_EQ(runTask(store.storage()->getJson(QStringLiteral("spk.1.created_at"))), (Json{{"created_at", 1767225600000}}));

    // The prekey's own entries stay untouched; load() comes back empty just because the signer's
    // public key is gone.
    runTask(store.storage()->remove(QStringLiteral("ik.ed.pub")));
    EXPECT_FALSE(runTask(keys.signedPrekey.load()).has_value());
}

TEST(DeviceKeys, one_time_prekeys_continue_after_the_largest_live_id_and_are_consumed_once) {
    FileKeyStore store;
    const OneTimePrekey onetime(store.storage());
    const QList<OneTimePrekeyRecord> first = runTask(onetime.generateBatch(2));
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].id, 1);
    EXPECT_EQ(first[1].id, 2);
    // The second argument sets the first id, which leaves a gap: live ids are now 1, 2 and 7.
    runTask(onetime.generateBatch(1, 7));
    EXPECT_EQ(runTask(onetime.liveIds()), (QList<qint64>{1, 2, 7}));

    const QList<OneTimePrekeyRecord> next = runTask(onetime.generateBatch(3));
    // Numbering goes on from the largest live id, 7 + 1 = 8, so the batch gets 8, 9 and 10 and the
    // gap from 3 to 6 is not filled.
    EXPECT_EQ(next[0].id, 8);
    EXPECT_EQ(next[2].id, 10);
    EXPECT_EQ(runTask(store.storage()->getJson(QStringLiteral("opk.ids"))), (Json{{"ids", {1, 2, 7, 8, 9, 10}}}));
    for (const OneTimePrekeyRecord& record : next)
        EXPECT_EQ(X25519::keyPairFromPrivate(record.privateKey).publicKey, record.publicKey);

    // Looking a key up leaves it in place; consuming it removes it for good.
    EXPECT_EQ(runTask(onetime.find(8)), next[0]);
    EXPECT_EQ(runTask(onetime.consume(8)), next[0]);
    EXPECT_FALSE(runTask(onetime.consume(8)).has_value());
    EXPECT_FALSE(runTask(onetime.find(8)).has_value());
    EXPECT_EQ(runTask(onetime.liveIds()), (QList<qint64>{1, 2, 7, 9, 10}));
    // The key pairs share one JSON object keyed by the id as decimal text, so consuming 8 must
    // drop the member "8".
    EXPECT_FALSE(runTask(store.storage()->getJson(QStringLiteral("opk.kps")))->contains("8"));
}

TEST(DeviceKeys, a_noted_removal_hides_the_prekey_keeps_its_id_and_is_finished_later) {
    FileKeyStore store;
    const OneTimePrekey onetime(store.storage());
    runTask(onetime.generateBatch(3));
    // A removal noted by an earlier run that ended half-way: the key pair is gone, the note and
    // the live id are still there.
    runTask(store.storage()->putJson(QStringLiteral("opk.retiring"), Json{{"ids", {3}}}));
    Json pairs = *runTask(store.storage()->getJson(QStringLiteral("opk.kps")));
    pairs.erase("3");
    runTask(store.storage()->putJson(QStringLiteral("opk.kps"), pairs));
    runTask(store.storage()->putJson(QStringLiteral("opk.ids"), Json{{"ids", {1, 2}}}));

    EXPECT_FALSE(runTask(onetime.find(3)).has_value());
    // The live list ends at 2, so counting from it alone would give 3 again. The id noted in
    // opk.retiring counts as taken too, hence 4.
    EXPECT_EQ(runTask(onetime.generateBatch(1)).first().id, 4) << "finishing the removal must not take a new key";

    runTask(onetime.retire(1));
    EXPECT_FALSE(runTask(onetime.find(1)).has_value());
    // Retiring 1 leaves no note behind; only the earlier 3 is pending. retirePending() then clears
    // it and deletes the opk.retiring entry instead of storing an empty list.
    EXPECT_EQ(runTask(onetime.retiringIds()), QList<qint64>{3});
    runTask(onetime.retirePending());
    EXPECT_TRUE(runTask(onetime.retiringIds()).isEmpty());
    EXPECT_FALSE(runTask(store.storage()->getJson(QStringLiteral("opk.retiring"))).has_value());
    EXPECT_EQ(runTask(onetime.liveIds()), (QList<qint64>{2, 4}));
}

TEST(DeviceKeys, one_time_prekey_of_the_older_layout_is_consumed_and_its_entries_deleted) {
    FileKeyStore store;
    const X25519KeyPair pair = X25519::generateKeyPair();
    // In this layout each key has two entries of its own, with no opk.kps object, and consume()
    // has to find and delete both.
    runTask(store.storage()->putBytes(QStringLiteral("opk.4.priv"), pair.privateKey));
    runTask(store.storage()->putBytes(QStringLiteral("opk.4.pub"), pair.publicKey));
    runTask(store.storage()->putJson(QStringLiteral("opk.ids"), Json{{"ids", {4, 5}}}));

    const OneTimePrekey onetime(store.storage());
    EXPECT_EQ(runTask(onetime.consume(4)), (OneTimePrekeyRecord{4, pair.publicKey, pair.privateKey}));
    EXPECT_FALSE(runTask(store.storage()->getBytes(QStringLiteral("opk.4.priv"))).has_value());
    EXPECT_FALSE(runTask(store.storage()->getBytes(QStringLiteral("opk.4.pub"))).has_value());
    EXPECT_EQ(runTask(onetime.liveIds()), (QList<qint64>{5}));
    // Listed without a key pair (a write cut short): not found, and nothing changes.
    EXPECT_FALSE(runTask(onetime.consume(5)).has_value());
    EXPECT_EQ(runTask(onetime.liveIds()), (QList<qint64>{5}));
}

TEST(DeviceKeys, unreadable_entries_make_the_read_fail_instead_of_reading_as_missing) {
    FileKeyStore store;
    // Written through the secure store, beneath the E2EE storage, so the broken text arrives as it
    // stands.
    runTask(store.secureStore().write(QStringLiteral("vask.e2ee.ik.priv"), QStringLiteral("not base64!")));
    // The public half is present and well formed. Were it absent, the pair would count as
    // incomplete and be regenerated, and the unreadable private half would not be what is tested.
    runTask(store.secureStore().write(QStringLiteral("vask.e2ee.ik.pub"), toBase64(randomBytes(32))));
    EXPECT_THROW(runTask(IdentityKey(store.storage()).getOrGenerate()), CryptoException);

    // JSON cut off in mid-array. Taken as an empty list, it would let numbering start again at ids
    // already given out.
    runTask(store.secureStore().write(QStringLiteral("vask.e2ee.opk.ids"), QStringLiteral("[1,2")));
    EXPECT_THROW(runTask(OneTimePrekey(store.storage()).liveIds()), CryptoException);
}

}  // namespace
}  // namespace ostrel::test
