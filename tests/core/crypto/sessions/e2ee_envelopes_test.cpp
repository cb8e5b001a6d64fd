/*
 * Drives encrypted messages from the on/off switch to the label shown on a received frame. A
 * preference-backed policy decides whether a chat is encrypted, a builder turns a payload into one
 * ciphertext fragment per device, a pipeline turns a received frame back into readable content or
 * a placeholder, and a stamper picks the metadata label. Tests on the shared fixture use real
 * sessions for five devices of two users and a fake key service. The usual path is to set up
 * bundle replies, build as dev-a1, reshape the result with relayed, and hand it to transform as
 * the receiving device. The policy, polling and stamper tests need no sessions and stand apart.
 */
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/e2ee_metadata_stamper.h"
#include "app/core/crypto/e2ee_remote_store.h"
#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/framework/prefs/preferences.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/crypto/sessions/session_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The nesting message, body, fragments, text is the path shownText walks back, so a payload that
// survives encryption unchanged yields the same string on the other side.
Json textPayload(const QString& text) {
    return Json{{"client_msg_id", "c-1"}, {"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", text}}})}}}}}};
}

// Each level is looked up only if the one above it was found, and front() is reached only on a
// non-empty array. A payload of another shape therefore gives an empty string and a failed
// comparison rather than a crash.
QString shownText(const Envelope& e) {
    const Json* message = jsonObject(e.payload.get(), "message");
    const Json* body = message ? jsonObject(*message, "body") : nullptr;
    const Json* fragments = body ? jsonArray(*body, "fragments") : nullptr;
    return fragments && !fragments->empty() ? jsonString(fragments->front(), "text") : QString();
}

// ---- policy ----------------------------------------------------------------------------------

struct PolicyRig {
    // Members are initialised in declaration order, and the order matters here: the preferences
    // need the directory and the scheduler, and the policy needs the preferences, the service and
    // the counter. The refill callback holds this, so a rig has to stay where it was created while
    // its policy is in use.
    QTemporaryDir dir;
    QtScheduler scheduler;
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(dir.filePath(QStringLiteral("p.json")), scheduler);
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>();
    int refills = 0;
    std::shared_ptr<PreferenceE2EEPolicy> policy = std::make_shared<PreferenceE2EEPolicy>(
        prefs, std::make_shared<E2EERemoteStore>(service), [this](bool enabled) -> QCoro::Task<void> {
            // Only calls made with encryption on are counted, so switching off leaves the counter
            // as it was.
            if (enabled) ++refills;
            co_return;
        });
};

TEST(E2EEPolicyTest, the_cache_must_be_warmed_and_only_direct_chats_are_encrypted) {
    PolicyRig rig;
    try {
        // This has to come before prewarm, because the exception is raised only while the cache is
        // cold. Reaching the next statement means nothing was thrown.
        rig.policy->isEnabledSync();
        ADD_FAILURE() << "no failure";
    } catch (const E2EEPolicyCacheEmpty& e) {
        EXPECT_EQ(e.message(), QStringLiteral("E2EEPolicy.isEnabledSync called before prewarm — wire prewarm into app boot / WS connect"));
    }
    runTask(rig.policy->prewarm());
    EXPECT_FALSE(rig.policy->isEnabledSync());

    struct Case {
        bool on;
        const char* chatType;
        bool encrypt;
    };
    // The rows leave out one condition at a time: switch off, then not a direct chat, then both
    // met. The row with the switch on must stay last, since the stored preference is read after
    // the loop and expected to be true.
    for (const Case c : {Case{false, "direct", false}, Case{true, "group", false}, Case{true, "direct", true}}) {
        runTask(rig.policy->setEnabled(c.on));
        EXPECT_EQ(runTask(rig.policy->shouldEncryptFor(QString::fromLatin1(c.chatType))), c.encrypt) << c.chatType << c.on;
    }
    EXPECT_EQ(rig.prefs->getBool(QStringLiteral("e2ee_beta_enabled")), std::optional<bool>(true));
}

TEST(E2EEPolicyTest, the_service_value_wins_at_connect_and_failures_keep_the_switch) {
    PolicyRig rig;
    rig.service->replyData(QStringLiteral("/users/me/e2ee"), Json{{"enabled", true}});
    runTask(rig.policy->reconcileFromServer());
    EXPECT_TRUE(rig.policy->isEnabledSync());
    EXPECT_EQ(rig.refills, 1) << "the prekey stock is checked while encryption is on";

    rig.service->reply(QStringLiteral("/users/me/e2ee"), Json{{"code", 500}, {"msg", "down"}});
    runTask(rig.policy->reconcileFromServer());
    EXPECT_TRUE(runTask(rig.policy->isEnabled()));

    // A successful answer whose data has no enabled field counts as off. That differs from the
    // failed answer above, which leaves the switch alone.
    rig.service->replyData(QStringLiteral("/users/me/e2ee"), Json::object());
    runTask(rig.policy->reconcileFromServer());
    EXPECT_FALSE(rig.policy->isEnabledSync());
    // Exactly one refill was added since the first check, over two reconciles: the failed one that
    // kept the switch on and the one that turned it off.
    EXPECT_EQ(rig.refills, 2);

    // A code written as text reads like the number; an answer with no code at all (a body that
    // was no envelope) confirms nothing and keeps the switch.
    rig.service->reply(QStringLiteral("/users/me/e2ee"), Json{{"code", "0"}, {"data", {{"enabled", true}}}});
    // The switch is off at this point, so finding it on afterwards shows that the answer with the
    // text code was accepted.
    runTask(rig.policy->reconcileFromServer());
    EXPECT_TRUE(rig.policy->isEnabledSync());
    // The switch is on here. Since an accepted answer without the field would turn it off, as seen
    // above, staying on shows that this body was not accepted.
    rig.service->reply(QStringLiteral("/users/me/e2ee"), Json::object());
    runTask(rig.policy->reconcileFromServer());
    EXPECT_TRUE(rig.policy->isEnabledSync());
}

// ---- builder and pipeline over real sessions ------------------------------------------------

class EnvelopeTest : public ::testing::Test {
protected:
    // Runs after all members declared below are initialised, so the devices and both arrays exist.
    // The order of the loops is relied on elsewhere: fragments are expected in this order, and
    // ownBundles[2] is the bundle of dev-a3.
    EnvelopeTest() {
        // The service as each side sees it: bundles of usr_b (two devices) and usr_a (three).
        for (SessionDevice* d : {&b1, &b2}) peerBundles.push_back(d->bundle().toJson());
        // The sending device a1 is in its own user's list too, so the builder has to leave it out
        // by device id.
        for (SessionDevice* d : {&a1, &a2, &a3}) ownBundles.push_back(d->bundle().toJson());
    }
    // The bundles were made once in the constructor, so each round serves the same ones, including
    // changes a test has made to the arrays in the meantime.
    void serveBundles(int times = 1) {
        for (int i = 0; i < times; ++i) {
            service->replyData(QStringLiteral("/users/usr_b/keys/bundle"), Json{{"devices", peerBundles}});
            service->replyData(QStringLiteral("/users/usr_a/keys/bundle"), Json{{"devices", ownBundles}});
        }
    }
    // Encrypts as dev-a1 for usr_b. The fetcher is new on each call, so nothing held by an earlier
    // fetcher can hide a reply that a test changed between two builds. No value means that no
    // encrypted envelope was made.
    std::optional<Envelope> build(const Json& payload) {
        auto fetcher = std::make_shared<BundleFetcher>(service, scheduler);
        // The device keeps ownership of its session manager; the shared pointer has a deleter that
        // does nothing, because a normal one would free the manager a second time.
        EncryptedEnvelopeBuilder builder(fetcher, a1.sessions ? std::shared_ptr<SessionManager>(a1.sessions.get(), [](SessionManager*) {}) : nullptr,
                                         QStringLiteral("usr_a"), QStringLiteral("dev-a1"), a1.clock);
        // The task works on the local builder, so it has to run to its end inside this function,
        // which runTask sees to.
        auto task = builder.build(QStringLiteral("chat-1"), 77, payload, QStringLiteral("usr_b"), QStringLiteral("trace-1"));
        return runTask(std::move(task));
    }
    /// The frame as the service relays it to `to`.
    static Envelope relayed(const Envelope& sent, const QString& senderId, const QString& originDevice) {
        // Going through JSON makes the receiver parse the frame as it would parse one from the
        // wire. The sender and the origin device are added because the pipeline needs both to find
        // the session; without either it shows the failure placeholder, as the placeholder test
        // checks.
        Json json = sent.toJson();
        json["sender"] = Json{{"id", senderId}, {"type", "user"}};
        json["origin_device_id"] = originDevice;
        json["payload"]["message_id"] = "m-1";
        return Envelope::fromJson(json);
    }
    // Runs a frame through a new pipeline as the given device. With withSessions false the
    // pipeline gets a null session manager, which stands for a client whose encryption is not up.
    static Envelope transform(SessionDevice& device, const Envelope& envelope, bool withSessions = true) {
        E2eeDecryptPipeline pipeline(device.userId, [id = device.deviceId]() -> QCoro::Task<QString> { co_return id; });
        auto task = pipeline.transform(envelope, withSessions ? device.sessions.get() : nullptr);
        return runTask(std::move(task));
    }

    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>();
    SessionDevice a1{QStringLiteral("usr_a"), QStringLiteral("dev-a1")};
    SessionDevice a2{QStringLiteral("usr_a"), QStringLiteral("dev-a2")};
    SessionDevice a3{QStringLiteral("usr_a"), QStringLiteral("dev-a3")};
    SessionDevice b1{QStringLiteral("usr_b"), QStringLiteral("dev-b1")};
    SessionDevice b2{QStringLiteral("usr_b"), QStringLiteral("dev-b2")};
    Json peerBundles = Json::array();
    Json ownBundles = Json::array();
};

TEST_F(EnvelopeTest, every_peer_device_then_every_other_own_device_gets_a_fragment) {
    serveBundles();
    const auto envelope = build(textPayload(QStringLiteral("secret words")));
    ASSERT_TRUE(envelope);
    QStringList targets;
    for (const auto& f : *envelope->ciphertextFragments) targets << f.deviceId;
    // Two peer devices plus three own devices minus the sender make four fragments, peers first.
    EXPECT_EQ(targets, QStringList({"dev-b1", "dev-b2", "dev-a2", "dev-a3"}));
    EXPECT_EQ(envelope->event, QStringLiteral("message.send"));
    EXPECT_EQ(envelope->chatId, QStringLiteral("chat-1"));
    // The comparison is exact, so a plaintext field that slipped into the readable outer payload
    // would fail here. Only the client id, a kind and a notice for devices that cannot decrypt may
    // appear.
    EXPECT_EQ(envelope->payload.get(),
              (Json{{"client_msg_id", "c-1"}, {"kind", "text"}, {"body", activeAppLocalizations().e2eeDeviceUnsupported()}}));

    // Each device reads its own fragment, wherever it sits in the list.
    for (SessionDevice* d : {&b2, &a3}) {
        // dev-b2 has the second fragment and dev-a3 the last, so neither would be served by a
        // pipeline that just took the first one.
        const Envelope out = transform(*d, relayed(*envelope, QStringLiteral("usr_a"), QStringLiteral("dev-a1")));
        EXPECT_EQ(shownText(out), QStringLiteral("secret words")) << d->deviceId.toStdString();
        // The id was put on the outer payload by relayed and was never encrypted, so the pipeline
        // must carry it over into the decrypted payload.
        EXPECT_EQ(jsonString(out.payload.get(), "message_id"), QStringLiteral("m-1"));
        EXPECT_TRUE(jsonBool(*jsonObject(out.payload.get(), "_metadata"), "e2ee_encrypted"));
    }
}

TEST_F(EnvelopeTest, history_transit_is_encrypted_for_the_one_target_device) {
    auto fetcher = std::make_shared<BundleFetcher>(service, scheduler);
    EncryptedEnvelopeBuilder builder(fetcher, std::shared_ptr<SessionManager>(a1.sessions.get(), [](SessionManager*) {}),
                                     QStringLiteral("usr_a"), QStringLiteral("dev-a1"), a1.clock);
    // The bundle is passed in directly, so no service reply is set up. Index 2 is dev-a3, by the
    // order used in the constructor.
    auto task = builder.buildHistoryTransit(textPayload(QStringLiteral("old message")), PrekeyBundle::parse(ownBundles[2]));
    const Envelope envelope = runTask(std::move(task));
    EXPECT_EQ(envelope.event, QStringLiteral("history.transit"));
    EXPECT_EQ(envelope.originDeviceId, QStringLiteral("dev-a1"));
    EXPECT_EQ(envelope.targetDeviceId, QStringLiteral("dev-a3"));
    EXPECT_EQ(envelope.sender->id, QStringLiteral("usr_a"));
    EXPECT_EQ(envelope.payload.get(), Json::object());
    ASSERT_EQ(envelope.ciphertextFragments->size(), 1);
    // No relayed step is needed, because this kind of envelope already leaves the builder with its
    // sender and origin device filled in.
    EXPECT_EQ(shownText(transform(a3, envelope)), QStringLiteral("old message"));

    const Envelope plain = buildPlaintextHistoryTransit(textPayload(QStringLiteral("p")), QStringLiteral("dev-a1"),
                                                        QStringLiteral("usr_a"), QStringLiteral("dev-a3"), 5);
    EXPECT_FALSE(plain.ciphertextFragments.has_value());
    EXPECT_EQ(shownText(transform(a3, plain)), QStringLiteral("p"));
}

TEST_F(EnvelopeTest, a_peer_without_keys_gets_plaintext_but_a_refused_peer_gets_nothing) {
    // An empty device list is a valid answer and gives no envelope, which a caller can tell apart
    // from the exception for a refused bundle further down.
    service->replyData(QStringLiteral("/users/usr_b/keys/bundle"), Json{{"devices", Json::array()}});
    EXPECT_FALSE(build(textPayload(QStringLiteral("x"))).has_value());

    // The replacement keeps the 64 bytes of an Ed25519 signature, so it is the content and not the
    // length that is wrong. The bundles of the sender's own devices stay valid.
    for (Json& device : peerBundles) device["signed_prekey"]["signature"] = toBase64(QByteArray(64, '\x02'));
    serveBundles();
    EXPECT_THROW(build(textPayload(QStringLiteral("x"))), BundleRefused);
}

TEST_F(EnvelopeTest, inbound_frames_become_placeholders_where_the_message_list_reads_them) {
    const auto& l10n = activeAppLocalizations();
    const Json sender{{"id", "usr_a"}, {"type", "user"}};
    // Leaving fragments unset omits the field, while an empty array keeps it present. The pipeline
    // treats the two differently: the first becomes the unsupported-version text, the second the
    // sync-pending text.
    const auto inbound = [&](const char* event, Json payload, std::optional<Json> fragments, bool withSender = true,
                             bool withOrigin = true) {
        Json json{{"version", "2"}, {"event", event}, {"emitted_at", 1}, {"chat_id", "chat-1"}, {"payload", std::move(payload)}};
        if (withSender) json["sender"] = sender;
        if (withOrigin) json["origin_device_id"] = "dev-a1";
        if (fragments) json["ciphertext_fragments"] = *fragments;
        return Envelope::fromJson(json);
    };
    // The x entry shows what happens to metadata that was already there. It is kept beside the
    // unsupported kind and beside the failure mark, but the undelivered case expects the kind
    // alone.
    const Json stripped{{"message_id", "m-1"}, {"message", {{"body", {{"fragments", Json::array()}}}}}, {"_metadata", {{"x", 1}}}};
    // Well formed and addressed to dev-b1, so parsing and fragment lookup succeed and the failure
    // comes from decryption: dev-b1 has no session with dev-a1 for a msg fragment to use.
    const Json garbage = Json::array({Json{{"device_id", "dev-b1"}, {"type", "msg"}, {"ratchet", {{"dh", toBase64(QByteArray(32, 'k'))}, {"pn", 0}, {"n", 0}}}, {"ciphertext", toBase64(QByteArray(40, 'c'))}}});

    const Json failedMark{{"decrypt_failed", true}};
    struct Case {
        const char* name;
        Envelope in;
        bool withSessions;
        QString shown;
        std::optional<Json> metadata;
    };
    const QList<Case> cases = {
        {"stripped chat message", inbound("message.send", stripped, std::nullopt), true, l10n.decryptUnsupportedVersion(),
         Json{{"x", 1}, {"kind", "encrypted_unsupported"}}},
        {"empty fragment list", inbound("message.send", stripped, Json::array()), true, l10n.decryptSyncPending(),
         Json{{"kind", "encrypted_undelivered"}}},
        // A frame that could not be read is marked, so its placeholder never replaces a stored copy.
        {"no sessions", inbound("message.send", {{"message_id", "m-1"}}, garbage), false, l10n.decryptFailed(), failedMark},
        {"no sender", inbound("message.send", {{"message_id", "m-1"}}, garbage, false), true, l10n.decryptFailed(), failedMark},
        {"no origin device", inbound("message.reply", {{"message_id", "m-1"}}, garbage, true, false), true, l10n.decryptFailed(),
         failedMark},
        {"undecryptable", inbound("message.send", {{"message_id", "m-1"}, {"_metadata", {{"x", 1}}}}, garbage), true,
         l10n.decryptFailed(), Json{{"x", 1}, {"decrypt_failed", true}}},
        {"no fragment for this device", inbound("history.transit", {{"message_id", "m-1"}}, Json::array({garbage[0]})), true,
         l10n.decryptFailed(), failedMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope in = c.in;
        // The shared garbage fragment names dev-b1, so this case changes the address on its own
        // copy. The name is wrapped in std::string because comparing two char pointers would
        // compare addresses.
        if (std::string(c.name) == "no fragment for this device") (*in.ciphertextFragments)[0].deviceId = QStringLiteral("dev-other");
        const Envelope out = transform(b1, in, c.withSessions);
        // The placeholder must be in both places, the nested fragment text and the flat body
        // string, or a reader of one of them would show nothing.
        EXPECT_EQ(shownText(out), c.shown);
        EXPECT_EQ(jsonString(out.payload.get(), "body"), c.shown);
        EXPECT_EQ(jsonString(out.payload.get(), "message_id"), QStringLiteral("m-1"));
        EXPECT_EQ(out.sender, in.sender);
        EXPECT_EQ(out.chatId, in.chatId);
        if (c.metadata) EXPECT_EQ(out.payload.get()["_metadata"], *c.metadata);
    }

    // An event that is not a chat message passes through untouched, compared here as whole JSON.
    const Envelope typing = inbound("typing.update", {{"typing", true}}, std::nullopt);
    EXPECT_EQ(transform(b1, typing).toJson(), typing.toJson());
}

TEST_F(EnvelopeTest, labels_from_another_user_are_dropped_after_decryption) {
    serveBundles();
    Json payload = textPayload(QStringLiteral("hi"));
    // The label travels inside the encrypted payload, so only the receiving side can judge it. It
    // is dropped for another user's device and kept for the sender's own sibling device.
    payload["metadata"] = Json{{"kind", "system"}};
    const auto envelope = build(payload);
    ASSERT_TRUE(envelope);
    const Envelope atPeer = transform(b1, relayed(*envelope, QStringLiteral("usr_a"), QStringLiteral("dev-a1")));
    EXPECT_FALSE(atPeer.payload.get().contains("metadata"));
    // Had the label survived, its kind would win over the encrypted mark, as the first row of the
    // stamper test shows, and this would give the system kind instead.
    EXPECT_EQ(E2eeMetadataStamper::stampFor(atPeer, true, true), std::optional<Json>(Json{{"e2ee_encrypted", true}}));
    const Envelope atSibling = transform(a2, relayed(*envelope, QStringLiteral("usr_a"), QStringLiteral("dev-a1")));
    EXPECT_EQ(atSibling.payload.get()["metadata"], (Json{{"kind", "system"}}));
}

TEST(WaitForEncryptedBuilderTest, polls_every_50_ms_for_800_ms) {
    auto scheduler = std::make_shared<FakeScheduler>();
    const auto builder = std::make_shared<EncryptedEnvelopeBuilder>(nullptr, nullptr, QStringLiteral("u"), QStringLiteral("d"),
                                                                    std::make_shared<FakeClock>());
    // The values are the number of empty reads before the builder appears. With 3 it is found
    // after 150 ms; with 16 the seventeenth read, at 800 ms, still finds it; with 17 the wait ends
    // at 800 ms with null.
    for (const int readyAfter : {0, 3, 16, 17}) {
        int reads = 0;
        auto wait = waitForEncryptedBuilder(
            [&]() { return ++reads > readyAfter ? builder : std::shared_ptr<EncryptedEnvelopeBuilder>(); }, scheduler);
        const qint64 start = scheduler->nowMs();
        const auto found = runTaskOnFakeTime(std::move(wait), *scheduler);
        EXPECT_EQ(found != nullptr, readyAfter <= 16) << readyAfter;
        EXPECT_EQ(scheduler->nowMs() - start, std::min(readyAfter, 16) * 50) << readyAfter;
    }
}

TEST(E2eeMetadataStamperTest, first_matching_rule_wins) {
    // Fragments are given as an empty array, so the expectations rest on the field being present
    // and not on what it contains.
    const auto envelope = [](Json payload, bool fragments) {
        Json json{{"version", "2"}, {"event", "message.send"}, {"emitted_at", 1}, {"payload", std::move(payload)}};
        if (fragments) json["ciphertext_fragments"] = Json::array();
        return Envelope::fromJson(json);
    };
    struct Case {
        Envelope in;
        bool direct;
        bool switchOn;
        std::optional<Json> expected;
    };
    // A kind in metadata beats _metadata, a kind in _metadata is taken whatever the chat and
    // switch are, and decrypt_failed beats e2ee_encrypted. The degraded mark needs a direct chat,
    // the switch on and no fragments; the three rows after it each break one of these conditions
    // and expect no stamp.
    const QList<Case> cases = {
        {envelope({{"metadata", {{"kind", "recall"}}}, {"_metadata", {{"e2ee_encrypted", true}}}}, false), true, true, Json{{"kind", "recall"}}},
        {envelope({{"_metadata", {{"kind", "encrypted_undelivered"}}}}, true), true, true, Json{{"kind", "encrypted_undelivered"}}},
        {envelope({{"_metadata", {{"kind", "encrypted_unsupported"}}}}, false), false, false, Json{{"kind", "encrypted_unsupported"}}},
        {envelope({{"_metadata", {{"e2ee_encrypted", true}}}}, true), true, true, Json{{"e2ee_encrypted", true}}},
        {envelope({{"_metadata", {{"e2ee_encrypted", true}, {"decrypt_failed", true}}}}, true), true, true,
         Json{{"decrypt_failed", true}}},
        {envelope(Json::object(), false), true, true, Json{{"degraded_plaintext", true}}},
        {envelope(Json::object(), false), false, true, std::nullopt},
        {envelope(Json::object(), false), true, false, std::nullopt},
        {envelope(Json::object(), true), true, true, std::nullopt},
    };
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(E2eeMetadataStamper::stampFor(cases[i].in, cases[i].direct, cases[i].switchOn), cases[i].expected) << i;
}

}  // namespace
}  // namespace ostrel::test
