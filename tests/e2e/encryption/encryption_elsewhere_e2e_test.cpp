// Encryption turned on for the users on the service, never with the switch on these devices: each
// installation, with the app's own REST client, key store, policy and realtime connection,
// publishes its keys when it starts, and the users chat in ciphertext.
#include "app/core/crypto/prekey_publication.h"
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/features/chat/presentation/encryption/chat_encryption_panel.h"
#include "app/l10n/app_localizations.h"
#include "app/framework/time/time_providers.h"
#include "service/store/service_store.h"
#include "tests/e2e/encryption/encrypted_device.h"
#include "tests/e2e/encryption_switch/switch_device.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The app's key client, refusing the first `failures` key uploads as a service whose key store
/// is down would.
class FailingKeyUpload final : public KeyServiceClient {
public:
    FailingKeyUpload(std::shared_ptr<KeyServiceClient> inner, int failures) : m_inner(std::move(inner)), m_failures(failures) {}
    QCoro::Task<JsonValue> get(QString path) override { return m_inner->get(std::move(path)); }
    QCoro::Task<JsonValue> post(QString path, Json body) override { return m_inner->post(std::move(path), std::move(body)); }
    QCoro::Task<JsonValue> put(QString path, Json body) override {
        if (path == QLatin1String("/devices/me/keys") && m_failures > 0) {
            --m_failures;
            co_return JsonValue(Json{{"code", 500}, {"msg", "key store unavailable"}});
        }
        auto sent = m_inner->put(std::move(path), std::move(body));
        co_return co_await std::move(sent);
    }

private:
    std::shared_ptr<KeyServiceClient> m_inner;
    int m_failures;
};

/// An installation whose user has encryption on: its realtime connection decrypts into `inbox`
/// with sessions in a database of its own that outlives restarts.
class InstalledDevice {
public:
    InstalledDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : app(fixture, std::move(userId), std::move(deviceId)) {
        app.inbound = inbox;
    }
    ~InstalledDevice() {
        app.container.reset();
        closeNow(*database);
    }

    /// The app starts (and signs the device in, as its registration step does).
    void start(int failingUploads = 0) {
        std::vector<Override> extra;
        const std::shared_ptr<AppDatabase> db = database;
        extra.push_back(sessionManagerProvider.overrideWith([db](Ref& ref) -> std::shared_ptr<SessionManager> {
            return std::make_shared<SessionManager>(db, *ref.watch(e2eeSecureStorageProvider), *ref.watch(clockProvider));
        }));
        if (failingUploads > 0) {
            extra.push_back(keyServiceClientProvider.overrideWith([failingUploads](Ref& ref) -> std::shared_ptr<KeyServiceClient> {
                return std::make_shared<FailingKeyUpload>(std::make_shared<ApiKeyServiceClient>(*ref.watch(apiClientProvider)),
                                                          failingUploads);
            }));
        }
        app.start(std::nullopt, std::move(extra));
        app.registerDevice();
    }
    void stop() { app.container.reset(); }

    /// The failure the chat's encryption panel shows about this device's keys; empty for none.
    QString panelFailure(const QString& peer) {
        const ChatEncryptionKey key{QStringLiteral("c"), QStringLiteral("direct"), peer, false};
        ChatEncryptionPanel panel(*app.container, headerWith(peer), key, false);
        const auto* failure = panel.findChild<QLabel*>(QStringLiteral("chatEncryptionPublicationFailure"));
        return failure ? failure->text() : QString();
    }
    const PrekeyPublicationState& publication() { return (*app.container->read(prekeyPublicationProvider))->state(); }
    bool published() { return app.container && publication().status == PrekeyPublicationStatus::published; }
    ChatEncryptionStatus headerWith(const QString& peer) {
        const ChatEncryptionKey key{QStringLiteral("c"), QStringLiteral("direct"), peer, false};
        return runAgainst(app.fixture, app.container->future(chatEncryptionStatusProvider(key)));
    }

    /// Sends `text` as the app's encrypted envelope for `peer` (and this user's other devices).
    void send(const QString& chatId, const QString& peer, const QString& text) {
        const auto builder = runAgainst(app.fixture, app.container->future(encryptedEnvelopeBuilderAsyncProvider));
        ASSERT_TRUE(builder);
        // The trace id travels in the clear: it must not repeat the text.
        const QString trace = QStringLiteral("t-%1").arg(++m_sent);
        Json payload{{"client_msg_id", trace},
                     {"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", text}}})}}}}}};
        const std::optional<Envelope> envelope =
            runAgainst(app.fixture, builder->build(chatId, app.fixture.scheduler().nowMs(), payload, peer, trace));
        ASSERT_TRUE(envelope) << "a peer with published keys is written to in ciphertext";
        Envelope out = *envelope;
        out.chatType = QStringLiteral("direct");
        out.to = ChatRef{chatId, QStringLiteral("direct")};
        ASSERT_EQ(app.container->read(wsProvider).sendUplink(out), UplinkOutcome::sent);
    }
    bool received(qsizetype count) {
        return waitUntil(app.fixture, [&] { return inbox->envelopes.size() >= count; });
    }

    SwitchDevice app;
    std::shared_ptr<PayloadStore> inbox = std::make_shared<PayloadStore>();

private:
    int m_sent = 0;
    QTemporaryDir m_dbDir;

public:
    std::shared_ptr<AppDatabase> database = databaseIn(m_dbDir.path());
};

/// Encryption on for the user, as another device or an earlier install left it on the service.
void turnOnOnTheService(ServiceFixture& fixture, const QString& userId) {
    ServiceFixture::Headers headers = ServiceFixture::bearer(fixture.accessToken(userId));
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    const HttpResult reply = fixture.request("PUT", QStringLiteral("/v1/users/me/e2ee"), R"({"enabled":true})", headers);
    ASSERT_EQ(reply.code(), 0) << reply.body.toStdString();
}

QStringList publishedDevices(ServiceFixture& fixture) {
    QStringList devices;
    for (const QVariantMap& row : fixture.service().store().query(
             QStringLiteral("SELECT user_id, device_id FROM device_keys ORDER BY user_id, device_id"), {}))
        devices << row.value(QStringLiteral("user_id")).toString() + QLatin1Char('/') + row.value(QStringLiteral("device_id")).toString();
    return devices;
}

/// The chat messages the service holds for a device until it acknowledges them.
QList<Json> queuedMessages(ServiceFixture& fixture, const QString& userId, const QString& deviceId) {
    QList<Json> frames;
    for (const QVariantMap& row : fixture.service().store().query(
             QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? AND device_id = ? AND event = 'message.send' ORDER BY seq"),
             {userId, deviceId})) {
        if (std::optional<Json> frame = parseJson(row.value(QStringLiteral("frame")).toString().toUtf8())) frames << *frame;
    }
    return frames;
}

TEST(EncryptionTurnedOnElsewhereE2E, devices_publish_at_start_chat_in_ciphertext_and_a_users_new_device_reads_once_published) {
    ServiceFixture fixture;
    turnOnOnTheService(fixture, QStringLiteral("usr_a"));
    turnOnOnTheService(fixture, QStringLiteral("usr_b"));
    InstalledDevice a1{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a1")};
    InstalledDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    a1.start();
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a1.published() && b.published(); }));
    EXPECT_EQ(publishedDevices(fixture), QStringList({"usr_a/dev-a1", "usr_b/dev-b"}));
    EXPECT_TRUE(a1.app.localSwitch());
    EXPECT_TRUE(waitUntil(fixture, [&] { return a1.app.onetimeStock() >= 100; })) << "the first batch is topped up";
    EXPECT_EQ(a1.headerWith(b.app.userId), ChatEncryptionStatus::encrypted);
    EXPECT_EQ(b.headerWith(a1.app.userId), ChatEncryptionStatus::encrypted);

    // Another device of the first user signs in, publishes, and goes away again.
    InstalledDevice a2{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a2")};
    a2.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a2.published(); }));
    a2.stop();

    const QString chat = hub(fixture).ensureDirectChat(a1.app.userId, b.app.userId);
    a1.send(chat, b.app.userId, QStringLiteral("hello b"));
    ASSERT_TRUE(b.received(1));
    EXPECT_EQ(b.inbox->texts(), QStringList{"hello b"});
    const Json* stamped = jsonObject(b.inbox->envelopes.front().payload.get(), "_metadata");
    EXPECT_TRUE(stamped && jsonBool(*stamped, "e2ee_encrypted"));
    b.send(chat, a1.app.userId, QStringLiteral("hello a"));
    ASSERT_TRUE(a1.received(1));
    EXPECT_EQ(a1.inbox->texts(), QStringList{"hello a"});

    // What the service keeps for the device that is away is ciphertext for that device alone.
    const QList<Json> waiting = queuedMessages(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a2"));
    ASSERT_EQ(waiting.size(), 2);
    for (const Json& frame : waiting) {
        const QString stored = dumpJsonString(frame);
        EXPECT_FALSE(stored.contains(QStringLiteral("hello"))) << stored.toStdString();
        const Json* fragments = jsonArray(frame, "ciphertext_fragments");
        ASSERT_TRUE(fragments && fragments->size() == 1) << stored.toStdString();
        EXPECT_EQ(jsonString(fragments->front(), "device_id"), QStringLiteral("dev-a2"));
    }

    a2.start();
    ASSERT_TRUE(a2.received(2));
    EXPECT_EQ(a2.inbox->texts(), QStringList({"hello b", "hello a"}));
}

TEST(EncryptionTurnedOnElsewhereE2E, a_publication_that_fails_at_start_is_shown_and_retried_until_the_keys_are_on_the_service) {
    ServiceFixture fixture;
    turnOnOnTheService(fixture, QStringLiteral("usr_a"));
    InstalledDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    a.start(1);
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.publication().status == PrekeyPublicationStatus::failed; }));
    EXPECT_TRUE(a.publication().lastError.contains(QStringLiteral("key store unavailable")))
        << a.publication().lastError.toStdString();
    EXPECT_TRUE(publishedDevices(fixture).isEmpty());
    EXPECT_EQ(a.app.onetimeStock(), 0) << "no one-time prekeys under no identity";
    EXPECT_EQ(a.headerWith(QStringLiteral("usr_b")), ChatEncryptionStatus::hidden) << "not shown as encrypting";
    const QString failure = a.panelFailure(QStringLiteral("usr_b"));
    const QString expectedStart = lookupAppLocalizations(u"en").chatEncryptionEnableFailed(QString());
    EXPECT_TRUE(failure.startsWith(expectedStart.toHtmlEscaped())) << failure.toStdString();

    ASSERT_TRUE(waitUntil(fixture, [&] { return a.published(); }));
    EXPECT_EQ(publishedDevices(fixture), QStringList{"usr_a/dev-a"});
    EXPECT_EQ(a.panelFailure(QStringLiteral("usr_b")), QString());
}

}  // namespace
}  // namespace ostrel::test
