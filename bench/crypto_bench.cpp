// Cost of end-to-end encryption per message and per new session: a ratchet encrypt plus decrypt
// of a 1 KiB message (in memory, without saving the session), on a one-way chain and with the
// conversation turning at every message, and one full X3DH agreement.
#include "app/core/crypto/crypto_primitives.h"
#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/x3dh.h"
#include "app/framework/json/json.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

const QByteArray kMessage = randomBytes(1024);

struct Devices {
    X25519KeyPair aliceIdentity = X25519::generateKeyPair();
    X25519KeyPair bobIdentity = X25519::generateKeyPair();
    Ed25519KeyPair bobSigner = Ed25519::generateKeyPair();
    X25519KeyPair bobSignedPrekey = X25519::generateKeyPair();
    X25519KeyPair bobOnetime = X25519::generateKeyPair();

    Json bobBundle() const {
        return Json{{"device_id", "dev-b"},
                    {"identity_key",
                     {{"public_key", toBase64(bobIdentity.publicKey)}, {"ed25519_public_key", toBase64(bobSigner.publicKey)}}},
                    {"signed_prekey",
                     {{"key_id", 1},
                      {"public_key", toBase64(bobSignedPrekey.publicKey)},
                      {"signature", toBase64(Ed25519::sign(bobSignedPrekey.publicKey, bobSigner.privateKey))}}},
                    {"onetime_prekey", {{"key_id", 1}, {"public_key", toBase64(bobOnetime.publicKey)}}}};
    }
};

/// Both ends of a session that has already exchanged its first message and reply.
struct Session {
    RatchetState alice;
    RatchetState bob;

    Session() {
        const Devices devices;
        const X3DHInitiatorResult initiated = X3DHInitiator::initiate(devices.aliceIdentity, PrekeyBundle::parse(devices.bobBundle()));
        const X3DHResponderResult answered = X3DHResponder::respond(
            devices.bobIdentity.privateKey, devices.bobIdentity.publicKey, QByteArrayView(devices.bobOnetime.privateKey),
            initiated.ephemeralPublicKey, devices.aliceIdentity.publicKey, devices.bobSignedPrekey.privateKey);
        alice = RatchetState::forInitiator(initiated.sharedSecret, initiated.associatedData,
                                           devices.bobSignedPrekey.publicKey, std::nullopt);
        bob = RatchetState::forResponder(answered.sharedSecret, answered.associatedData, devices.bobSignedPrekey,
                                         initiated.ephemeralPublicKey);
        transfer(alice, bob);
        transfer(bob, alice);
    }

    static void transfer(RatchetState& from, RatchetState& to) {
        RatchetEncryptResult sent = RatchetEncryptor::encrypt(kMessage, from);
        RatchetDecryptResult received = RatchetDecryptor::decrypt(sent.ciphertext, sent.header, to);
        benchmark::DoNotOptimize(received.plaintext);
        from = std::move(sent.state);
        to = std::move(received.state);
    }
};

void BM_RatchetOneWay(benchmark::State& state) {
    Session session;
    for (auto _ : state) Session::transfer(session.alice, session.bob);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kMessage.size());
}
BENCHMARK(BM_RatchetOneWay);

void BM_RatchetAlternating(benchmark::State& state) {
    Session session;
    bool aliceSends = true;
    for (auto _ : state) {
        if (aliceSends) Session::transfer(session.alice, session.bob);
        else Session::transfer(session.bob, session.alice);
        aliceSends = !aliceSends;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kMessage.size());
}
BENCHMARK(BM_RatchetAlternating);

// What the alternating ratchet is made of: each message that turns the chain makes a key pair and
// runs two agreements, so its rate is bounded by these (as the machine does them, in the same run).
void BM_X25519Agreement(benchmark::State& state) {
    const X25519KeyPair ours = X25519::generateKeyPair();
    const QByteArray peer = X25519::generateKeyPair().publicKey;
    for (auto _ : state) benchmark::DoNotOptimize(X25519::sharedSecret(ours, peer));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X25519Agreement);

void BM_X25519KeyPair(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(X25519::generateKeyPair());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X25519KeyPair);

void BM_X3dhFull(benchmark::State& state) {
    const Devices devices;
    const Json bundleJson = devices.bobBundle();
    for (auto _ : state) {
        const PrekeyBundle bundle = PrekeyBundle::parse(bundleJson);
        const X3DHInitiatorResult initiated = X3DHInitiator::initiate(devices.aliceIdentity, bundle);
        const X3DHResponderResult answered = X3DHResponder::respond(
            devices.bobIdentity.privateKey, devices.bobIdentity.publicKey, QByteArrayView(devices.bobOnetime.privateKey),
            initiated.ephemeralPublicKey, devices.aliceIdentity.publicKey, devices.bobSignedPrekey.privateKey);
        benchmark::DoNotOptimize(answered.sharedSecret);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X3dhFull);

}  // namespace

BENCHMARK_MAIN();
