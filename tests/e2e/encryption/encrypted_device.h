/*
 * Joins the client's real encryption classes to a signed-in test device, so that a test can send
 * and receive encrypted chat messages through the service. Outgoing text passes through the
 * envelope builder, which gets other devices' keys from the bundle fetcher and its sessions from
 * the session manager, and then leaves over the realtime connection. Incoming frames run through
 * the decrypt pipeline, built on the same session manager, and end in the inbox. A device is
 * usable for keys once constructed, but start() has to run before sendText(), which needs the
 * connection.
 */
#pragma once

// One installation with encryption, signed in against the in-process stand-in service: its key
// store and per-user database survive restart(), its keys are published through the service's key
// routes, and every inbound chat message is recorded after the decrypt pipeline ran.

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_publisher.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "tests/core/crypto/crypto_test_support.h"
#include "tests/core/db/db_test_support.h"
#include "tests/e2e/realtime/realtime_device.h"

namespace ostrel::test {

/// The key routes of the stand-in service, called as `userId` on `deviceId`.
class ServiceKeyClient final : public KeyServiceClient {
public:
    // The fixture is held by reference and has to outlive this client.
    ServiceKeyClient(ServiceFixture& fixture, QString userId, QString deviceId)
        : m_fixture(fixture), m_userId(std::move(userId)), m_deviceId(std::move(deviceId)) {}
    // The request runs to its end inside the call: these coroutines never suspend, and a QCoro
    // task starts at once instead of waiting to be awaited.
    QCoro::Task<JsonValue> get(QString path) override { co_return call("GET", path, Json()); }
    QCoro::Task<JsonValue> put(QString path, Json body) override { co_return call("PUT", path, body); }
    QCoro::Task<JsonValue> post(QString path, Json body) override { co_return call("POST", path, body); }

private:
    // Adds the version prefix, so "/devices" goes out as "/v1/devices". A null body, as get()
    // passes, is sent as no bytes at all rather than as the text "null".
    JsonValue call(const QByteArray& method, const QString& path, const Json& body) {
        ServiceFixture::Headers headers = deviceHeaders(m_fixture, m_userId, m_deviceId);
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        const HttpResult result =
            m_fixture.request(method, QStringLiteral("/v1") + path, body.is_null() ? QByteArray() : dumpJson(body), headers);
        // An answer without JSON becomes an empty object, so callers judge success by the fields
        // they find in it.
        return JsonValue(result.json.value_or(Json::object()));
    }
    ServiceFixture& m_fixture;
    QString m_userId;
    QString m_deviceId;
};

/// Keeps every chat message as it reached the handlers, after decryption.
class PayloadStore final : public InboundFrameStore {
public:
    // Accepts every frame and drops no duplicates, so a message handled twice shows up twice.
    QCoro::Task<bool> store(const Envelope& envelope) override {
        envelopes.push_back(envelope);
        co_return true;
    }
    /// The text of the first text fragment of each message, in arrival order.
    QStringList texts() const {
        QStringList out;
        for (const Envelope& e : envelopes) {
            // Each level may be absent, and a message lacking any of them still adds an empty
            // string. That keeps the positions equal: entry 2 of the result belongs to
            // envelopes[2].
            const Json* message = jsonObject(e.payload.get(), "message");
            const Json* body = message ? jsonObject(*message, "body") : nullptr;
            const Json* fragments = body ? jsonArray(*body, "fragments") : nullptr;
            out.push_back(fragments && !fragments->empty() ? jsonString(fragments->front(), "text") : QString());
        }
        return out;
    }
    QList<Envelope> envelopes;
};

// The objects here fall in two groups. The key store, database folder, clock and inbox last as
// long as the device, while the database, sessions, fetcher and builder are rebuilt by
// openLocalState() on each restart.
class EncryptedDevice final : public SignedInDevice {
public:
    // The parameters have been moved into the base class, hence this->userId and this->deviceId.
    // The key client has to exist before openLocalState(), which hands it to the bundle fetcher.
    EncryptedDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : SignedInDevice(fixture, std::move(userId), std::move(deviceId)) {
        openPreferences(false);
        keyClient = std::make_shared<ServiceKeyClient>(fixture, this->userId, this->deviceId);
        openLocalState();
    }
    // The container belongs to the base class and would otherwise be destroyed after the members
    // below, while its providers still use them.
    ~EncryptedDevice() { stop(); }

    /// Registers the device with the service and publishes its keys.
    void publishKeys() {
        Json device{{"device_id", deviceId}, {"platform", "linux"}};
        // The returned task is dropped, yet the device is registered by the next line, because the
        // request has already run.
        keyClient->post(QStringLiteral("/devices"), device);
        // Both identity keys are created on the first call and reused later, so publishing again
        // keeps the device's identity.
        const IdentityKey identity(keys.storage());
        const X25519KeyPair ik = runTask(identity.getOrGenerate());
        const Ed25519KeyPair signer = runTask(identity.getOrGenerateSigner());
        const SignedPrekey spkStore(keys.storage(), identity, clock);
        // An existing signed prekey is kept; a new one is made only when none is stored.
        auto spk = runTask(spkStore.load());
        if (!spk) spk = runTask(spkStore.generate());
        // Unlike the keys above, every call makes a fresh batch of five.
        const auto onetime = runTask(OneTimePrekey(keys.storage()).generateBatch(5));
        Json body{{"identity_key", {{"public_key", toBase64(ik.publicKey)}, {"ed25519_public_key", toBase64(signer.publicKey)}}},
                  {"signed_prekey", {{"key_id", spk->id}, {"public_key", toBase64(spk->publicKey)}, {"signature", toBase64(spk->signature)}}},
                  {"onetime_prekeys", onetimePrekeysWire(onetime)}};
        auto put = keyClient->put(QStringLiteral("/devices/me/keys"), body);
        const JsonValue reply = runTask(std::move(put));
        // A reply without a code reads as -1 and fails like an error code. The assertion leaves
        // only this method, so the calling test carries on with the failure recorded.
        ASSERT_EQ(jsonIntOr(reply.get(), "code", -1), 0) << dumpJsonString(reply.get()).toStdString();
    }

    void start() {
        // Makes a second start() replace the running container instead of adding another.
        stop();
        std::vector<Override> overrides = serviceConnection();
        // The inbox is not emptied on restart, so messages from earlier runs stay in front of the
        // new ones.
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(inbox));
        // The builder holds this same object, so sending and receiving advance one shared set of
        // sessions.
        overrides.push_back(sessionManagerProvider.overrideWithValue(sessions));
        // Copied so that the lambda below does not depend on this object.
        const QString device = deviceId;
        overrides.push_back(decryptPipelineProvider.overrideWithValue(std::make_shared<E2eeDecryptPipeline>(
            userId, [device]() -> QCoro::Task<QString> { co_return device; })));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    // Ends only the running app. Database, sessions and keys stay open for use without a
    // connection.
    void stop() { container.reset(); }

    /// The app quits and starts again: key store and database are read afresh from disk.
    void restart() { restartWith(false); }
    /// The same after the per-user database was lost (a reinstall that kept the key store).
    void restartWithoutDatabase() { restartWith(true); }

    /// Encrypts `text` for `peer` and every other device of this user, and sends it.
    UplinkOutcome sendText(const QString& chatId, const QString& peer, const QString& text, const QString& trace) {
        Json payload{{"client_msg_id", trace}, {"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", text}}})}}}}}};
        auto build = builder->build(chatId, fixture.scheduler().nowMs(), payload, peer, trace);
        const std::optional<Envelope> envelope = runTask(std::move(build));
        // Without an envelope nothing is sent, and lastSent still holds the previous message.
        if (!envelope) return UplinkOutcome::failed;
        Envelope out = *envelope;
        // The chat type and the target are filled in after the build, for a direct chat.
        out.chatType = QStringLiteral("direct");
        out.to = ChatRef{chatId, QStringLiteral("direct")};
        // Recorded before sending, so it is set even when the uplink does not go out.
        lastSent = out;
        return ws().sendUplink(out);
    }

    // Separate from the fixture's scheduler, which supplies the message time in sendText().
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FileKeyStore keys;
    QTemporaryDir dbDir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<ServiceKeyClient> keyClient;
    std::shared_ptr<BundleFetcher> fetcher;
    std::shared_ptr<EncryptedEnvelopeBuilder> builder;
    std::shared_ptr<PayloadStore> inbox = std::make_shared<PayloadStore>();
    std::optional<Envelope> lastSent;

private:
    // The order matters: the container, builder and sessions let go of the database before it is
    // closed, and its files are removed only after that. The key store is then reopened and
    // everything is rebuilt from disk, so no state held in memory leaks into the new run.
    void restartWith(bool loseDatabase) {
        stop();
        builder.reset();
        sessions.reset();
        closeNow(*database);
        if (loseDatabase) {
            QDir dir(dbDir.path());
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
        }
        keys.reopen();
        openLocalState();
        start();
    }
    // Built in order of need: sessions use the database, and the builder uses both the fetcher and
    // the sessions.
    void openLocalState() {
        database = databaseIn(dbDir.path());
        sessions = std::make_shared<SessionManager>(database, keys.storage(), clock);
        fetcher = std::make_shared<BundleFetcher>(keyClient, borrowedScheduler(fixture));
        builder = std::make_shared<EncryptedEnvelopeBuilder>(fetcher, sessions, userId, deviceId, clock);
    }
};

}  // namespace ostrel::test
