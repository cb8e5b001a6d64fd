/*
 * Checks the cryptographic primitives against published test vectors, read with
 * readVectorRecords() and field(), and against values the tests work out through other calls. Each
 * vector test asserts how many records it got, so a file that is cut short or parsed wrongly fails
 * instead of passing through an empty loop. Refusals are pinned as well: wrong lengths and
 * low-order peers throw CryptoException, a failed tag check throws AeadTagMismatch, while a bad
 * signature gives false and malformed base64 gives no value. The tests share no state and can run
 * in any order.
 */
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/crypto_primitives.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(CryptoPrimitives, x25519_matches_rfc7748_and_both_sides_agree) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("x25519_rfc7748.txt"));
    ASSERT_EQ(records.size(), 3);
    for (const VectorRecord& record : records) {
        // Both sides are compared as hex so that a failure prints readable text instead of raw
        // bytes.
        EXPECT_EQ(X25519::sharedSecret(field(record, "INPUT_SCALAR"), field(record, "INPUT_U")).toHex(),
                  field(record, "OUTPUT_U").toHex())
            << record.value(QStringLiteral("COUNT")).toStdString();
    }

    // The key pairs and their agreement of RFC 7748 section 6.1.
    const X25519KeyPair rfcAlice = X25519::keyPairFromPrivate(
        QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const X25519KeyPair rfcBob = X25519::keyPairFromPrivate(
        QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(rfcAlice.publicKey.toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(rfcBob.publicKey.toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(X25519::sharedSecret(rfcAlice, rfcBob.publicKey).toHex(),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

    const X25519KeyPair alice = X25519::generateKeyPair();
    const X25519KeyPair bob = X25519::generateKeyPair();
    // Rebuilding the pair from its private half must give the same public half, since stored keys
    // are checked that way elsewhere.
    EXPECT_EQ(X25519::keyPairFromPrivate(alice.privateKey), alice);
    EXPECT_EQ(X25519::sharedSecret(alice.privateKey, bob.publicKey), X25519::sharedSecret(bob.privateKey, alice.publicKey));
    // The overload taking a whole pair must agree with the one taking a bare private key, so the
    // two sides deliberately use different ones.
    EXPECT_EQ(X25519::sharedSecret(alice, bob.publicKey), X25519::sharedSecret(bob.privateKey, alice.publicKey));
}

TEST(CryptoPrimitives, x25519_loaded_key_serves_several_agreements_and_peers_do_not_leak_between_keys) {
    const QByteArray alicePrivate = QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray bobPrivate = QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const QByteArray bobPublic = QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = QByteArray::fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Unlike the static calls, these objects are loaded once and then used for several agreements,
    // so anything one call leaves in them could affect the next.
    const X25519PrivateKey alice(alicePrivate);
    const X25519PrivateKey bob(bobPrivate);
    const X25519KeyPair other = X25519::generateKeyPair();

    EXPECT_EQ(alice.publicKey().toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(alice.sharedSecret(bobPublic).toHex(), shared.toHex());
    // Another key's agreement with another peer, and a refused peer, in between.
    EXPECT_EQ(bob.sharedSecret(other.publicKey), X25519::sharedSecret(other.privateKey, bobPublic));
    // A refused peer ends the call with an exception halfway through; the agreements below show
    // that alice is still usable afterwards.
    EXPECT_THROW(alice.sharedSecret(QByteArray(32, '\0')), CryptoException);
    EXPECT_EQ(bob.sharedSecret(alice.publicKey()).toHex(), shared.toHex());
    // Repeats the first agreement after the refused peer and after bob's use with other keys. A
    // peer left over from either would change the result here.
    EXPECT_EQ(alice.sharedSecret(bobPublic).toHex(), shared.toHex());
    EXPECT_EQ(bob.publicKey(), bobPublic);
}

TEST(CryptoPrimitives, x25519_refuses_low_order_peer_keys_and_wrong_lengths) {
    const X25519KeyPair ours = X25519::generateKeyPair();
    // The same private key in its loaded form, so that each point is tried through both the static
    // call and the object.
    const X25519PrivateKey loaded(ours.privateKey);
    // Points of small order, and non-canonical encodings of them, would give every party the same
    // all-zero "secret".
    for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                              "0100000000000000000000000000000000000000000000000000000000000000",
                              "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                              "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                              "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                              "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        const QByteArray peer = QByteArray::fromHex(point);
        EXPECT_THROW(X25519::sharedSecret(ours.privateKey, peer), CryptoException) << point;
        EXPECT_THROW(loaded.sharedSecret(peer), CryptoException) << point;
    }
    // One byte too few, then one too many. The filler is not zero, so it is the length that gets
    // refused and not an all-zero point.
    EXPECT_THROW(X25519::sharedSecret(ours.privateKey, QByteArray(31, '\x09')), CryptoException);
    EXPECT_THROW(loaded.sharedSecret(QByteArray(33, '\x09')), CryptoException);
    EXPECT_THROW(X25519::sharedSecret(QByteArray(), ours.publicKey), CryptoException);
    // A private key of the wrong length is refused on construction, before there is any peer to
    // agree with.
    EXPECT_THROW(X25519PrivateKey(QByteArray(31, '\x01')), CryptoException);
}

TEST(CryptoPrimitives, ed25519_matches_rfc8032_and_verify_rejects_changes) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("ed25519_sign.input"));
    ASSERT_EQ(records.size(), 1);
    int checked = 0;
    // The whole file parses into a single record whose keys are the vector lines themselves; the
    // values are not used.
    for (const QString& line : records.first().keys()) {
        const QStringList parts = line.split(u':');
        ASSERT_EQ(parts.size(), 5) << line.toStdString();
        // Only the first 32 bytes of this field are the seed, and below only the first 64 of the
        // fourth are the signature; whatever follows is cut off.
        const QByteArray seed = QByteArray::fromHex(parts[0].toLatin1()).first(32);
        const QByteArray publicKey = QByteArray::fromHex(parts[1].toLatin1());
        const QByteArray message = QByteArray::fromHex(parts[2].toLatin1());
        const QByteArray signature = QByteArray::fromHex(parts[3].toLatin1()).first(64);

        EXPECT_EQ(Ed25519::keyPairFromSeed(seed).publicKey.toHex(), publicKey.toHex());
        // sign() takes the 32-byte seed as its private key. Ed25519 is deterministic, so the
        // signature can be compared byte for byte.
        EXPECT_EQ(Ed25519::sign(message, seed).toHex(), signature.toHex());
        EXPECT_TRUE(Ed25519::verify(message, signature, publicKey));

        QByteArray flipped = signature;
        // Flips the lowest bit of one byte and leaves the length alone, so that only the signature
        // check itself can reject it.
        flipped[10] = char(flipped[10] ^ 0x01);
        EXPECT_FALSE(Ed25519::verify(message, flipped, publicKey));
        EXPECT_FALSE(Ed25519::verify(QByteArray(message + "x"), signature, publicKey));
        // A signature one byte short is answered with false, like a wrong one, and does not throw.
        EXPECT_FALSE(Ed25519::verify(message, signature.first(63), publicKey));
        ++checked;
    }
    // Counts the lines that went all the way through the loop, because the single record checked
    // above says nothing about how many it holds.
    EXPECT_EQ(checked, 8);
}

TEST(CryptoPrimitives, hkdf_matches_rfc5869) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("hkdf_sha256_rfc5869.txt"));
    ASSERT_EQ(records.size(), 3);
    for (const VectorRecord& record : records) {
        const int length = record.value(QStringLiteral("L")).toInt();
        EXPECT_EQ(Hkdf::deriveKey(field(record, "IKM"), field(record, "salt"), field(record, "info"), length).toHex(),
                  field(record, "OKM").toHex())
            << record.value(QStringLiteral("COUNT")).toStdString();
    }
}

TEST(CryptoPrimitives, hkdf_under_salts_of_zero_bytes_matches_extract_and_expand_written_out) {
    // The ratchet's nonces use 12 zero bytes and X3DH 32; a zero salt up to one HMAC block long is
    // the zero key, a longer one is hashed, and a single non-zero byte anywhere makes another key.
    const QByteArray ikm = QByteArray::fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const QByteArray info = "vask.e2ee.dr.nonce.v1";
    // Two 12-byte salts with the non-zero byte at opposite ends: a zero test that looked at only
    // the first or only the last byte would get one of them wrong.
    const QByteArray zeroThenOne = QByteArray(11, '\0') + '\x01';
    const QByteArray oneThenZero = '\x01' + QByteArray(11, '\0');
    for (const QByteArray& salt : {QByteArray(), QByteArray(1, '\0'), QByteArray(12, '\0'), QByteArray(32, '\0'),
                                   QByteArray(64, '\0'), QByteArray(65, '\0'), zeroThenOne, oneThenZero}) {
        // The extract step: the salt is the HMAC key and the input key material is the message.
        const QByteArray prk = Hmac::computeSha256(salt, ikm);
        // The expand step: each block is the HMAC of the previous block, the info and a counter
        // byte starting at 1. The first block has no predecessor.
        const QByteArray t1 = Hmac::computeSha256(prk, QByteArray(info + '\x01'));
        const QByteArray t2 = Hmac::computeSha256(prk, QByteArray(t1 + info + '\x02'));
        // A block is 32 bytes, so 42 bytes take the whole of t1 and the first 10 bytes of t2.
        EXPECT_EQ(Hkdf::deriveKey(ikm, salt, info, 42).toHex(), QByteArray(t1 + t2.first(10)).toHex())
            << "salt of " << salt.size() << " bytes: " << salt.toHex().toStdString();
    }
}

TEST(CryptoPrimitives, hmac_sha256_matches_rfc4231) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("hmac_sha256_rfc4231.txt"));
    ASSERT_EQ(records.size(), 6);
    for (const VectorRecord& record : records) {
        const QByteArray key = field(record, "Key");
        EXPECT_EQ(Hmac::computeSha256(key, field(record, "Msg")).toHex(), field(record, "MD").toHex());
        // Several messages under one key: each result is its own message's HMAC under that key.
        const QList<QByteArray> each = Hmac::computeSha256Each(key, {"\x02", field(record, "Msg"), ""});
        // One result for each message, in the order given. The vector's message sits between a
        // one-byte and an empty one, so state carried from one message to the next would show in
        // the second or third result.
        ASSERT_EQ(each.size(), 3);
        EXPECT_EQ(each[0], Hmac::computeSha256(key, "\x02"));
        EXPECT_EQ(each[1].toHex(), field(record, "MD").toHex());
        EXPECT_EQ(each[2], Hmac::computeSha256(key, ""));
    }
}

TEST(CryptoPrimitives, aes_gcm_matches_nist_encryption_vectors) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("aes_gcm_256_encrypt.rsp"));
    ASSERT_EQ(records.size(), 50);
    for (const VectorRecord& record : records) {
        const QByteArray sealed = Aead::encrypt(field(record, "Key"), field(record, "IV"), field(record, "PT"), field(record, "AAD"));
        // encrypt() returns the ciphertext with the tag appended, and decrypt() expects the same
        // layout, so callers never handle the tag on its own.
        EXPECT_EQ(sealed.toHex(), QByteArray(field(record, "CT") + field(record, "Tag")).toHex());
        EXPECT_EQ(Aead::decrypt(field(record, "Key"), field(record, "IV"), sealed, field(record, "AAD")), field(record, "PT"));
    }
}

TEST(CryptoPrimitives, aes_gcm_decrypts_valid_nist_vectors_and_refuses_the_forged_ones) {
    const QList<VectorRecord> records = readVectorRecords(QStringLiteral("aes_gcm_256_decrypt.rsp"));
    ASSERT_EQ(records.size(), 100);
    int refused = 0;
    for (const VectorRecord& record : records) {
        const QByteArray input = QByteArray(field(record, "CT") + field(record, "Tag"));
        // A record meant to be refused is marked by having this key at all; it is not used for its
        // plaintext.
        if (record.contains(QStringLiteral("FAIL"))) {
            EXPECT_THROW(Aead::decrypt(field(record, "Key"), field(record, "IV"), input, field(record, "AAD")), AeadTagMismatch);
            ++refused;
        } else {
            EXPECT_EQ(Aead::decrypt(field(record, "Key"), field(record, "IV"), input, field(record, "AAD")).toHex(),
                      field(record, "PT").toHex());
        }
    }
    // Makes sure the refusing branch was really taken, so that the test cannot pass on valid
    // records alone.
    EXPECT_GT(refused, 0);
}

TEST(CryptoPrimitives, aes_gcm_short_input_and_flipped_tag_fail_as_tag_mismatch) {
    const QByteArray key = randomBytes(32);
    const QByteArray nonce = randomBytes(12);
    // Written with try and catch because the message is checked too, which EXPECT_THROW does not
    // allow.
    try {
        // One byte less than the 16-byte tag, so there is not even a complete tag to verify.
        Aead::decrypt(key, nonce, QByteArray(15, 'x'), {});
        FAIL() << "15 bytes were accepted";
    } catch (const AeadTagMismatch& error) {
        EXPECT_EQ(error.message(), QStringLiteral("AeadTagMismatch: ciphertext shorter than 16-byte GCM tag"));
    }
    QByteArray sealed = Aead::encrypt(key, nonce, "hello", "aad");
    // The tag comes last, so this changes one bit of the tag and leaves the ciphertext as it was.
    sealed[sealed.size() - 1] = char(sealed.back() ^ 0x80);
    EXPECT_THROW(Aead::decrypt(key, nonce, sealed, "aad"), AeadTagMismatch);
    // 16 bytes would be a valid AES-128 key, but only 256-bit keys are accepted here.
    EXPECT_THROW(Aead::encrypt(key.first(16), nonce, "hello", {}), CryptoException);
}

TEST(CryptoPrimitives, base64_is_standard_with_padding_and_strict) {
    // The 16 bits 11111011 11111111 split into 111110, 111111 and 1111 padded with 00, which are
    // 62, 63 and 60, or "+", "/" and "8"; one "=" fills the group of four.
    EXPECT_EQ(toBase64(QByteArray("\xfb\xff", 2)), QStringLiteral("+/8="));
    EXPECT_EQ(fromBase64(QStringView(u"+/8=")), QByteArray("\xfb\xff", 2));
    // Empty text is valid and decodes to no bytes, which differs from the missing value that
    // malformed text gives.
    EXPECT_EQ(fromBase64(QStringView(u"")), QByteArray());
    // Missing padding, the URL alphabet, a trailing newline, misplaced or excess padding, and
    // characters outside ASCII. U+0141 has the low byte 0x41, the letter A, so a decoder that
    // narrowed to 8 bits would read the last entry as the valid "QUJDAAAA".
    for (const char16_t* bad : {u"+/8", u"-_8=", u"+/8=\n", u"AA=A", u"é/8=", u"A===", u"====", u"QQ=\u0141", u"QUJD\u0141AAA"})
        EXPECT_FALSE(fromBase64(QStringView(bad)).has_value()) << QString::fromUtf16(bad).toStdString();
    // Every length's padding, from both text forms, against Qt's own encoder.
    QByteArray bytes;
    // The array starts empty and grows by one byte at the end of each round, so n is also its
    // length. Lengths 0 to 69 pass through all three padding cases many times.
    for (int n = 0; n < 70; ++n) {
        const QString text = toBase64(bytes);
        EXPECT_EQ(fromBase64(QStringView(text)), bytes) << n;
        EXPECT_EQ(fromBase64(QByteArrayView(text.toLatin1())), bytes) << n;
        bytes.append(char(n * 37 + 11));
    }
}

TEST(CryptoPrimitives, constant_time_equality_compares_length_and_content) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // "ab" is a prefix of "abc", so a comparison over the shorter length alone would call them
    // equal.
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    EXPECT_TRUE(constantTimeEquals(QByteArray(), QByteArray()));
}

}  // namespace
}  // namespace ostrel::test
