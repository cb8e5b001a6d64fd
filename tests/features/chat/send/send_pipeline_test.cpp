/*
 * Follows messages from the send call on a real timeline to the frames that reach a fake uplink. A
 * send puts a bubble in the timeline, uploads its media if it has any, stores a pending row and
 * emits an envelope; an acknowledgement, found by the envelope's trace id, settles the bubble, and
 * silence until the timeout fails it. The tests read the same send from several sides: timeline
 * state, pending store, uploader calls and frame payloads. Time comes from a fake scheduler, so a
 * timeout passes only when a test advances it.
 */
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/core/text/sticker_catalog.h"
#include "tests/core/crypto/crypto_test_support.h"
#include "tests/features/chat/send/send_test_support.h"

namespace ostrel {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Returns null when no bubble has that id. The pointer leads into the timeline's own list, so use
// it before the next send or deletion changes that list.
const Message* bubbleOf(const MessageNotifier& timeline, const QString& clientId) {
    for (const Message& m : timeline.state().items) {
        if (m.clientMsgId == clientId) return &m;
    }
    return nullptr;
}

// Returns a reference into the timeline's list; tests that compare a bubble with its successor
// after a resend take a copy first.
const Message& onlyItem(const MessageNotifier& timeline) {
    EXPECT_EQ(timeline.state().items.size(), 1);
    return timeline.state().items.front();
}

// Copies the media fragments in order and skips text, so an index here can differ from the index
// in the message's fragment list.
QList<MediaFragment> mediaOf(const Message& m) {
    QList<MediaFragment> out;
    for (const Fragment& f : m.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>()) out.push_back(*media);
    }
    return out;
}

TEST_F(SendTest, a_text_goes_out_with_the_pending_reply_and_settles_on_its_acknowledgement) {
    MessageNotifier& timeline = open();
    Message quoted = storedText(QStringLiteral("m-q"), 500, QStringLiteral("usr_b"), QStringLiteral("question"));
    // The reply is not an argument of sendText(); the send picks it up from this draft provider,
    // so it has to be set beforehand.
    container->set(chatReplyDraftProvider(kChat), std::optional<Message>(quoted));

    send(timeline.sendText(QStringLiteral("hello"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    const Message bubble = onlyItem(timeline);
    // Asserted rather than expected, because the id is dereferenced further down.
    ASSERT_TRUE(bubble.clientMsgId);
    // The bubble has no message id until the service assigns one; up to then it is known by its
    // client id.
    EXPECT_TRUE(bubble.id.isEmpty());
    EXPECT_EQ(bubble.localStatus, LocalStatus::sending);
    ASSERT_TRUE(bubble.replyTo);
    EXPECT_EQ(bubble.replyTo->replyToMsgId, QStringLiteral("m-q"));
    EXPECT_FALSE(*container->read(chatReplyDraftProvider(kChat))) << "the draft is consumed";

    ASSERT_EQ(uplink->sent.size(), 1);
    const Envelope frame = uplink->sent.front();
    EXPECT_EQ(frame.event, QStringLiteral("message.send"));
    EXPECT_EQ(frame.chatId, kChat);
    EXPECT_EQ(frame.to, (ChatRef{QStringLiteral("usr_b"), QStringLiteral("direct")}));
    // Bubble and frame must carry the same timestamp, so both sides describe one moment of
    // sending.
    EXPECT_EQ(frame.emittedAt, bubble.emittedAt);
    // Three identifiers are in play: the outbound message id inside the payload, the trace id on
    // the envelope, and the client id that stays with the bubble. The following checks keep them
    // apart.
    EXPECT_EQ(jsonString(frame.payload.get(), "message_id"), *bubble.outboundMessageId);
    EXPECT_EQ(payloadMessage(frame)["body"]["fragments"][0]["text"], "hello");
    EXPECT_EQ(payloadMessage(frame)["context"]["reply"]["reply_to_msg_id"], "m-q");
    const QString trace = *frame.traceId;
    EXPECT_NE(trace, *bubble.clientMsgId);
    // The pending store is the link from the trace id back to the bubble's client id, which an
    // acknowledgement relies on.
    EXPECT_EQ(runTask(pending.lookupByTrace(trace)), bubble.clientMsgId) << "the pending send is stored";

    // A sticker afterwards carries no reply: the draft went with the text.
    send(timeline.sendSticker(QStringLiteral("cats"), QStringLiteral("wave"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    ASSERT_EQ(uplink->sent.size(), 2);
    EXPECT_EQ(payloadMessage(uplink->sent[1])["body"]["fragments"][0]["text"], "[vask:cats.wave]");
    EXPECT_TRUE(payloadMessage(uplink->sent[1])["context"]["reply"].is_null());

    // The acknowledgement as the inbound handlers deliver it: its transaction stores the sender's
    // copy and retires the send, then the timeline settles the bubble.
    const std::optional<PendingSend> completed = runTask(pending.complete(trace, QStringLiteral("srv-1")));
    ASSERT_TRUE(completed);
    EXPECT_FALSE(runTask(pending.lookupByTrace(trace))) << "the acknowledged send is forgotten";
    // The client id comes from the completed row. Completing has removed that row, so the timeline
    // could no longer find the bubble through the trace id.
    runTask(timeline.onAckOfStoredSend(ackFor(trace, QStringLiteral("srv-1")), completed->clientMsgId));
    settle();
    // From here on the message is found under the service's id instead of the empty one it started
    // with.
    ASSERT_TRUE(timeline.state().itemById(QStringLiteral("srv-1")));
    EXPECT_EQ(timeline.state().itemById(QStringLiteral("srv-1"))->localStatus, LocalStatus::sent);
    // Moves past the moment the send would have timed out, to show that an acknowledged message is
    // not failed afterwards.
    scheduler->advance(MessageNotifier::ackTimeout);
    EXPECT_EQ(timeline.state().itemById(QStringLiteral("srv-1"))->localStatus, LocalStatus::sent);
}

TEST_F(SendTest, no_acknowledgement_within_45_s_fails_the_bubble_and_a_late_one_changes_nothing) {
    MessageNotifier& timeline = open();
    send(timeline.sendText(QStringLiteral("anyone?"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    const QString clientId = *onlyItem(timeline).clientMsgId;
    const QString trace = *uplink->sent.front().traceId;

    // Stops one second short of the limit; the next step reaches exactly 45 s, which pins the
    // limit from both sides.
    scheduler->advance(44s);
    EXPECT_EQ(onlyItem(timeline).localStatus, LocalStatus::sending);
    scheduler->advance(1s);
    // Lets the work started by the timeout finish before the bubble, the uplink and the pending
    // store are examined.
    settle();
    EXPECT_EQ(onlyItem(timeline).localStatus, LocalStatus::failed);
    EXPECT_EQ(timeline.failedReasonFor(clientId), FailedSendReason::notDelivered);
    EXPECT_TRUE(uplink->dropped.contains(trace)) << "the connection no longer replays it";
    EXPECT_FALSE(runTask(pending.lookupByTrace(trace)));

    // The pending row is gone by now, so the late answer arrives with nothing but its trace id and
    // must not revive the failed bubble.
    runTask(timeline.onAck(ackFor(trace, QStringLiteral("srv-late"))));
    EXPECT_EQ(onlyItem(timeline).localStatus, LocalStatus::failed);

    // A resend goes out under new identifiers and replaces the failed bubble.
    ASSERT_TRUE(timeline.canResendFailed(clientId));
    send(timeline.resendFailedMessage(clientId, QStringLiteral("usr_b"), QStringLiteral("direct")));
    // onlyItem() also proves the replacement: had the failed bubble stayed, there would be two
    // items.
    const Message again = onlyItem(timeline);
    EXPECT_NE(again.clientMsgId, clientId);
    EXPECT_EQ(again.localStatus, LocalStatus::sending);
    ASSERT_EQ(uplink->sent.size(), 2);
    EXPECT_NE(uplink->sent[1].traceId, trace);
    EXPECT_EQ(payloadMessage(uplink->sent[1])["body"]["fragments"][0]["text"], "anyone?");
    // The failure reason belongs to the old client id and disappears along with that bubble.
    EXPECT_FALSE(timeline.failedReasonFor(clientId));
}

TEST_F(SendTest, media_sends_upload_first_and_carry_the_services_fragment) {
    MessageNotifier& timeline = open();
    const QString to = QStringLiteral("usr_b");
    const QString direct = QStringLiteral("direct");

    // The uploader is given the name cat.png, taken from the last part of the path, while the
    // bubble keeps the full path for display.
    send(timeline.sendImage(QByteArray(1000, 'i'), QStringLiteral("/pics/cat.png"), QStringLiteral("image/png"), 640, 480,
                            CaptionContent::text(QStringLiteral("look")), to, direct));
    send(timeline.sendFile(QStringLiteral("report.pdf"), QStringLiteral("/docs/report.pdf"), QStringLiteral("application/pdf"), 42,
                           CaptionContent{}, to, direct));
    struct VoiceCase {
        const char* mime;
        const char* extension;
    };
    // Both MPEG-4 audio types map to m4a and webm keeps its own name, while audio/ogg shows the
    // fallback to wav.
    const QList<VoiceCase> voices = {{"audio/mp4", "m4a"}, {"audio/x-m4a", "m4a"}, {"audio/webm", "webm"}, {"audio/ogg", "wav"}};
    for (const VoiceCase& v : voices)
        send(timeline.sendVoice(QByteArray(300, 'v'), QString::fromLatin1(v.mime), 3, to, direct));

    // One call for the image, one for the file and four for the voices make 6; the indexes below
    // depend on this order.
    ASSERT_EQ(uploader->calls.size(), 2 + voices.size());
    EXPECT_EQ(uploader->calls[0].kind, QStringLiteral("image"));
    EXPECT_EQ(uploader->calls[0].name, QStringLiteral("cat.png"));
    EXPECT_EQ(uploader->calls[0].bytes, 1000);
    EXPECT_EQ(uploader->calls[1].path, QStringLiteral("/docs/report.pdf")) << "a file is streamed from disk";
    const QList<Message> items = timeline.state().items;
    ASSERT_EQ(items.size(), 2 + voices.size());
    // Voice messages start at index 2, after the image and the file, in the uploader's calls as
    // well as in the timeline.
    for (int i = 0; i < voices.size(); ++i) {
        const Message& m = items[2 + i];
        // The name is built from the message's own timestamp, so the expected value must be read
        // from the bubble and cannot be fixed in advance.
        const QString expected = QStringLiteral("voice_%1.%2").arg(m.emittedAt).arg(QString::fromLatin1(voices[i].extension));
        EXPECT_EQ(uploader->calls[2 + i].name, expected) << voices[i].mime;
        // The length goes in as 3 seconds and is carried in milliseconds, 3 * 1000 = 3000.
        EXPECT_EQ(mediaOf(m).value(0).duration, 3000);
    }

    const Message& image = items[0];
    // The caption makes the second fragment, after the picture.
    ASSERT_EQ(image.fragments.size(), 2);
    const MediaFragment picture = mediaOf(image).front();
    EXPECT_EQ(picture.url, QStringLiteral("https://files.test/1"));
    EXPECT_EQ(picture.localPath, QStringLiteral("/pics/cat.png")) << "the sent image shows from the local copy";
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(image.fragments[1].as<TextFragment>()->text, QStringLiteral("look"));
    // Unlike the image, a sent file keeps no local path in its fragment.
    EXPECT_EQ(mediaOf(items[1]).front().localPath, std::nullopt);

    for (const Envelope& e : uplink->sent) {
        // Each frame is plain and its first fragment already has a service address, so no frame
        // left before its upload was done.
        EXPECT_FALSE(e.payload.get().contains("ciphertext_fragments"));
        const Json& fragment = payloadMessage(e)["body"]["fragments"][0];
        EXPECT_TRUE(jsonString(fragment, "url").startsWith(QLatin1String("https://files.test/")));
    }
    EXPECT_TRUE(container->read(uploadProgressProvider).state().isEmpty()) << "progress is cleared once built";
}

TEST_F(SendTest, a_failed_upload_fails_the_bubble_and_a_resend_uploads_under_new_ids) {
    MessageNotifier& timeline = open();
    // The fake uploader refuses files by name, which lets a test choose exactly which upload
    // fails.
    uploader->failNames = {QStringLiteral("cat.png")};
    send(timeline.sendImage(QByteArray(10, 'i'), QStringLiteral("/pics/cat.png"), QStringLiteral("image/png"), 4, 4,
                            CaptionContent{}, QStringLiteral("usr_b"), QStringLiteral("direct")));
    const Message failed = onlyItem(timeline);
    EXPECT_EQ(failed.localStatus, LocalStatus::failed);
    EXPECT_EQ(timeline.failedReasonFor(*failed.clientMsgId), FailedSendReason::uploadFailed);
    // The failure comes before a frame is built, so the uplink has nothing to send or to replay.
    EXPECT_TRUE(uplink->sent.isEmpty());
    ASSERT_TRUE(timeline.canResendFailed(*failed.clientMsgId)) << "the captured send was remembered";

    uploader->failNames.clear();
    send(timeline.resendFailedMessage(*failed.clientMsgId, QStringLiteral("usr_b"), QStringLiteral("direct")));
    const Message resent = onlyItem(timeline);
    EXPECT_NE(resent.clientMsgId, failed.clientMsgId);
    // The refused attempt is counted among the calls but uses up no number, so the first
    // successful upload still gets address 1 while the uploader has seen two calls.
    EXPECT_EQ(mediaOf(resent).front().url, QStringLiteral("https://files.test/1"));
    EXPECT_EQ(uploader->calls.size(), 2);
    ASSERT_EQ(uplink->sent.size(), 1);

    // Deleting a failed bubble forgets it for good.
    uploader->failNames = {QStringLiteral("dog.png")};
    send(timeline.sendImage(QByteArray(10, 'i'), QStringLiteral("/pics/dog.png"), QStringLiteral("image/png"), 4, 4,
                            CaptionContent{}, QStringLiteral("usr_b"), QStringLiteral("direct")));
    QString dog;
    // The timeline now holds the resent cat and the failed dog. The send does not return the new
    // client id, so the bubble is found by its status.
    for (const Message& m : timeline.state().items) {
        if (m.localStatus == LocalStatus::failed) dog = *m.clientMsgId;
    }
    ASSERT_FALSE(dog.isEmpty());
    // Deleting removes the bubble and also the captured send, so a resend is no longer offered.
    timeline.deleteFailedMessage(dog);
    EXPECT_FALSE(bubbleOf(timeline, dog));
    EXPECT_FALSE(timeline.canResendFailed(dog));
}

TEST_F(SendTest, a_set_whose_third_of_five_uploads_fails_resends_only_items_three_to_five) {
    MessageNotifier& timeline = open();
    // Images carry their bytes while files carry just a path and a size. Mixing both kinds shows
    // that a partial resend does not depend on the kind of item.
    OutboundAttachmentItems items = {
        std::make_shared<OutboundImageItem>(QStringLiteral("/p/a.png"), QByteArray(5, 'a'), QStringLiteral("image/png"), 2, 2),
        std::make_shared<OutboundImageItem>(QStringLiteral("/p/b.png"), QByteArray(5, 'b'), QStringLiteral("image/png"), 2, 2),
        std::make_shared<OutboundFileItem>(QStringLiteral("c.pdf"), QStringLiteral("/p/c.pdf"), QStringLiteral("application/pdf"), 7),
        std::make_shared<OutboundFileItem>(QStringLiteral("d.txt"), QStringLiteral("/p/d.txt"), QStringLiteral("text/plain"), 3),
        std::make_shared<OutboundImageItem>(QStringLiteral("/p/e.png"), QByteArray(5, 'e'), QStringLiteral("image/png"), 2, 2),
    };
    uploader->failNames = {QStringLiteral("c.pdf")};
    send(timeline.sendAttachments(items, CaptionContent::text(QStringLiteral("five")), QStringLiteral("grp_1"),
                                  QStringLiteral("group")));
    const Message failed = onlyItem(timeline);
    EXPECT_EQ(failed.localStatus, LocalStatus::failed);
    EXPECT_EQ(timeline.failedReasonFor(*failed.clientMsgId), FailedSendReason::uploadFailed);
    // Addresses are written into the bubble as uploads finish, so the failed item and those behind
    // it are still blank.
    QStringList urls;
    for (const MediaFragment& f : mediaOf(failed)) urls << f.url;
    EXPECT_EQ(urls, (QStringList{"https://files.test/1", "https://files.test/2", "", "", ""}))
        << "the first two items show uploaded";
    // Uploads run one after another and stop at the first failure: d.txt and e.png are never
    // tried.
    EXPECT_EQ(uploader->names(), (QStringList{"a.png", "b.png", "c.pdf"}));

    uploader->failNames.clear();
    // Clearing the record leaves just the resend's uploads to compare.
    uploader->calls.clear();
    send(timeline.resendFailedMessage(*failed.clientMsgId, QStringLiteral("grp_1"), QStringLiteral("group")));
    // The first two items keep the addresses they already have. Uploading them again would waste
    // the work and leave second copies on the service.
    EXPECT_EQ(uploader->names(), (QStringList{"c.pdf", "d.txt", "e.png"}));
    const Message resent = onlyItem(timeline);
    EXPECT_NE(resent.clientMsgId, failed.clientMsgId);
    ASSERT_EQ(uplink->sent.size(), 1);
    const Json& fragments = payloadMessage(uplink->sent.front())["body"]["fragments"];
    // Five media fragments and the caption make six, with the caption last at index 5.
    ASSERT_EQ(fragments.size(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(jsonString(fragments[i], "url").isEmpty()) << i;
    EXPECT_EQ(fragments[5]["text"], "five");
    EXPECT_EQ(uplink->sent.front().to, (ChatRef{QStringLiteral("grp_1"), QStringLiteral("group")}));
}

TEST_F(SendTest, only_direct_text_is_held_to_encryption_and_a_resend_follows_the_same_rule) {
    policy->on = true;
    MessageNotifier& timeline = open();
    // Gives a null Json when a message has no metadata, so marked and unmarked messages can be
    // compared the same way.
    const auto metadataOf = [](const Message& m) { return m.metadata ? m.metadata->get() : Json(); };

    // No builder (no keys on this device): the plaintext goes out, marked.
    send(timeline.sendText(QStringLiteral("secret"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    send(timeline.sendText(QStringLiteral("hi all"), QStringLiteral("grp_1"), QStringLiteral("group")));
    send(timeline.sendImage(QByteArray(10, 'i'), QStringLiteral("/pics/cat.png"), QStringLiteral("image/png"), 4, 4,
                            CaptionContent{}, QStringLiteral("usr_b"), QStringLiteral("direct")));
    ASSERT_EQ(timeline.state().items.size(), 3);
    EXPECT_EQ(metadataOf(timeline.state().items[0]), (Json{{"degraded_plaintext", true}}));
    EXPECT_TRUE(metadataOf(timeline.state().items[1]).is_null()) << "a group is never encrypted";
    EXPECT_TRUE(metadataOf(timeline.state().items[2]).is_null()) << "media go out plain";
    // The stored send carries the mark too: the acknowledgement stores the sender's copy from it.
    std::optional<Message> storedSecret;
    // The chat has three pending sends at this point, so the row is matched by client id rather
    // than by position.
    for (const PendingSend& row : runTask(pending.forChat(kChat))) {
        if (row.clientMsgId == timeline.state().items[0].clientMsgId) storedSecret = row.message;
    }
    ASSERT_TRUE(storedSecret);
    EXPECT_EQ(metadataOf(*storedSecret), (Json{{"degraded_plaintext", true}}));

    // Copied out, because the resend below replaces the bubble it is read from.
    const QString clientId = *timeline.state().items[0].clientMsgId;
    // This runs out the time of the group text and the image as well, so after the resend a bubble
    // still in the sending state must be the new one.
    scheduler->advance(MessageNotifier::ackTimeout);
    ASSERT_EQ(bubbleOf(timeline, clientId)->localStatus, LocalStatus::failed);
    send(timeline.resendFailedMessage(clientId, QStringLiteral("usr_b"), QStringLiteral("direct")));
    const Message* resentPtr = nullptr;
    for (const Message& m : timeline.state().items) {
        if (m.localStatus == LocalStatus::sending) resentPtr = &m;
    }
    ASSERT_TRUE(resentPtr);
    const Message& resent = *resentPtr;
    EXPECT_NE(resent.clientMsgId, clientId);
    // The mark is set again on the new message, which shows that the resend went through the
    // encryption rule and did not simply repeat the old frame.
    EXPECT_EQ(metadataOf(resent), (Json{{"degraded_plaintext", true}})) << "the resend asked for encryption too";
}

// Media frames are never encrypted, so where texts are, the caption leaves them and goes first as
// a text of its own, held to encryption like any text; elsewhere it stays with the media.
TEST_F(SendTest, a_caption_typed_with_media_travels_as_its_own_text_where_texts_are_encrypted) {
    struct Case {
        const char* name;
        bool on;
        const char* toType;
        // The send methods take different arguments, so each is wrapped in a lambda with one
        // common signature that the table can run.
        std::function<QCoro::Task<void>(MessageNotifier&, CaptionContent, QString, QString)> send;
        // True when the caption is expected to leave as a message of its own, ahead of the media.
        bool apart;
    };
    const auto pictures = [](MessageNotifier& t, CaptionContent caption, QString to, QString type) {
        // The items are built inside the lambda because the call moves them away; each run of a
        // case needs a fresh set.
        OutboundAttachmentItems items = {
            std::make_shared<OutboundImageItem>(QStringLiteral("/p/a.png"), QByteArray(5, 'a'), QStringLiteral("image/png"), 2, 2),
            std::make_shared<OutboundImageItem>(QStringLiteral("/p/b.png"), QByteArray(5, 'b'), QStringLiteral("image/png"), 2, 2)};
        return t.sendAttachments(std::move(items), std::move(caption), std::move(to), std::move(type));
    };
    const auto image = [](MessageNotifier& t, CaptionContent caption, QString to, QString type) {
        return t.sendImage(QByteArray(10, 'i'), QStringLiteral("/pics/cat.png"), QStringLiteral("image/png"), 4, 4,
                           std::move(caption), std::move(to), std::move(type));
    };
    const auto file = [](MessageNotifier& t, CaptionContent caption, QString to, QString type) {
        return t.sendFile(QStringLiteral("report.pdf"), QStringLiteral("/docs/report.pdf"), QStringLiteral("application/pdf"), 42,
                          std::move(caption), std::move(to), std::move(type));
    };
    // The caption is split off just where both conditions hold, policy on and a direct chat. The
    // last two rows each drop one of them.
    const QList<Case> cases = {
        {"two pictures, encrypted", true, "direct", pictures, true},
        {"an image, encrypted", true, "direct", image, true},
        {"a file, encrypted", true, "direct", file, true},
        {"two pictures, switch off", false, "direct", pictures, false},
        {"two pictures, group", true, "group", pictures, false},
    };
    const QString caption = QStringLiteral("Two pictures from the lake");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames are counted from zero for each case, while bubbles are counted from the saved
        // list size, since earlier ones may still be listed.
        uplink->sent.clear();
        policy->on = c.on;
        MessageNotifier& timeline = open();
        const qsizetype before = timeline.state().items.size();
        const QString to = QString::fromLatin1(c.toType) == QLatin1String("group") ? QStringLiteral("grp_1") : QStringLiteral("usr_b");
        send(c.send(timeline, CaptionContent::text(caption), to, QString::fromLatin1(c.toType)));

        QStringList frames;
        // The whole payload is kept as text, so the caption is found wherever in the frame it
        // might sit, not just among the fragments.
        for (const Envelope& e : uplink->sent) frames << dumpJsonString(e.payload.get());
        const QList<Message> items = timeline.state().items.mid(before);
        if (!c.apart) {
            ASSERT_EQ(uplink->sent.size(), 1);
            EXPECT_TRUE(frames[0].contains(caption)) << "the caption stays with its media";
            ASSERT_EQ(items.size(), 1);
            continue;
        }
        // Two frames are required before either is indexed; on failure the message prints what was
        // actually sent.
        ASSERT_EQ(uplink->sent.size(), 2) << frames.join('\n').toStdString();
        const Json& text = payloadMessage(uplink->sent[0])["body"]["fragments"];
        ASSERT_EQ(text.size(), 1) << "the caption's frame leaves first";
        EXPECT_EQ(text[0]["text"], caption.toStdString());
        EXPECT_FALSE(frames[1].contains(caption)) << "the media frame carries no part of it";
        // A fragment without an address would be text, so this rules out any typed words in the
        // media frame.
        for (const Json& f : payloadMessage(uplink->sent[1])["body"]["fragments"]) EXPECT_TRUE(f.contains("url")) << f.dump();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].fragments, (QList<Fragment>{TextFragment{caption}}));
        ASSERT_TRUE(items[0].metadata);
        EXPECT_EQ(items[0].metadata->get(), (Json{{"degraded_plaintext", true}}))
            << "the caption asked for encryption as every text does (this device has no keys here)";
        // The media bubble must match its frame: showing the caption there too would display it
        // twice on the sender's side.
        EXPECT_FALSE(items[1].fragments.contains(Fragment(TextFragment{caption})));
    }
}

TEST_F(SendTest, an_encrypted_send_waits_for_this_devices_key_publication_under_way) {
    // The service answers each key route 4 s after it is asked; fake time moves only once the
    // request stands, so the key generation on worker threads never races the clock.
    FileKeyStore keys;
    // The expected course in fake time: /devices/me is asked at 0 s and answered at 4 s, then
    // /devices/me/keys is asked and answered at 8 s. The message may leave only after that.
    auto service = std::make_shared<FakeKeyService>(scheduler);
    service->setDelay(std::chrono::seconds(4));
    service->replyData(QStringLiteral("/devices/me"), Json{{"devices", Json::array()}});
    service->replyData(QStringLiteral("/devices/me/keys"), Json{{"onetime_prekey_count", 25}});
    auto registration = std::make_shared<RegistrationCoordinator>(scheduler);
    registration->reportRegistered();
    auto publication = std::make_shared<PrekeyPublication>(
        PrekeyPublication::Parts{service, keys.storage(), std::make_shared<FakeClock>(), registration, scheduler});
    // Queued before start(), which this test calls itself, so the timeline sees this publication
    // and not a default one.
    extraOverrides.push_back(prekeyPublicationProvider.overrideWithValue(publication));
    start();
    policy->on = true;
    MessageNotifier& timeline = open();
    // Waits for a condition in real time, up to 30 s, without moving the fake clock: it gives
    // worker threads 20 ms at a time and then settles. The condition is checked once more at the
    // end, so running out of time returns false.
    const auto until = [this](const std::function<bool()>& condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 30'000) {
            QThreadPool::globalInstance()->waitForDone(20);
            settle();
        }
        return condition();
    };

    // Publication and send are both started through capture() and left running, because the test
    // has to move the clock and look at the uplink while neither has finished.
    auto publishing = std::make_shared<detail::TaskOutcome<bool>>();
    detail::capture(publication->ensurePublished(), publishing);
    // The request must stand before the clock moves. Advancing earlier would spend the 4 s before
    // the service had begun to count them.
    ASSERT_TRUE(until([&] { return service->count(QStringLiteral("/devices/me")) == 1; }));
    auto sending = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(timeline.sendText(QStringLiteral("secret"), QStringLiteral("usr_b"), QStringLiteral("direct")), sending);
    settle();
    // Brings the first answer, after which the second route is asked; the keys are still
    // unconfirmed at this point.
    scheduler->advance(std::chrono::seconds(4));
    ASSERT_TRUE(until([&] { return service->count(QStringLiteral("/devices/me/keys")) == 1; }));
    settle();
    EXPECT_TRUE(uplink->sent.isEmpty()) << "the message waits while the keys are on their way";
    scheduler->advance(std::chrono::seconds(4));
    ASSERT_TRUE(until([&] { return publication->isPublished(); }));
    // Runs the send to its end: the clock jumps to the next timer if there is one, otherwise the
    // loop waits for work going on in real threads.
    while (!sending->done) {
        if (!scheduler->advanceToNext()) waitForRealTimeWork(*sending);
        settle();
    }
    detail::finish(*sending);
    ASSERT_EQ(uplink->sent.size(), 1);
    EXPECT_TRUE(publication->isPublished());
    EXPECT_TRUE(publishing->done);

    // With nothing under way, a send does not wait.
    const qint64 again = scheduler->nowMs();
    send(timeline.sendText(QStringLiteral("more"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    EXPECT_EQ(uplink->sent.size(), 2);
    EXPECT_LT(scheduler->nowMs() - again, 4000);
}

TEST_F(SendTest, a_composed_send_waits_for_its_link_preview_and_goes_without_a_failed_one) {
    MessageNotifier& timeline = open();
    // Three typed fragments, so a preview lands at index 3 and its absence leaves the count at 3.
    const QList<Fragment> fragments = {TextFragment{"see "}, MentionFragment{QStringLiteral("usr_c"), QStringLiteral("Cy")},
                                       TextFragment{" https://example.org"}};
    const QList<MentionFragment> mentions = {MentionFragment{QStringLiteral("usr_c"), QStringLiteral("Cy")}};
    LinkPreviewFragment preview;
    preview.url = QStringLiteral("https://example.org");
    preview.title = QStringLiteral("Example");
    // The preview is passed as a function returning a task, so the send itself starts it and waits
    // for the result before building the frame.
    send(timeline.sendComposed(fragments, mentions, QStringLiteral("grp_1"), QStringLiteral("group"),
                               [preview]() -> QCoro::Task<std::optional<LinkPreviewFragment>> { co_return preview; }));
    send(timeline.sendComposed(fragments, mentions, QStringLiteral("grp_1"), QStringLiteral("group"),
                               []() -> QCoro::Task<std::optional<LinkPreviewFragment>> {
                                   throw AppException(QStringLiteral("the page did not answer"));
                                   // Never reached, but its co_return is what makes this lambda a
                                   // coroutine. The exception is therefore stored in the task and
                                   // surfaces when it is awaited, not at the call.
                                   co_return std::nullopt;
                               }));
    ASSERT_EQ(uplink->sent.size(), 2);
    const Json& withPreview = payloadMessage(uplink->sent[0]);
    ASSERT_EQ(withPreview["body"]["fragments"].size(), 4);
    EXPECT_EQ(withPreview["body"]["fragments"][3], Fragment(preview).toJson()) << "the preview follows the typed fragments";
    // The mentions travel in the context as well as among the fragments.
    EXPECT_EQ(withPreview["context"]["mentions"].size(), 1);
    EXPECT_EQ(payloadMessage(uplink->sent[1])["body"]["fragments"].size(), 3);
    // A preview that throws must not fail the message: both bubbles are still waiting for their
    // acknowledgement.
    for (const Message& m : timeline.state().items) EXPECT_EQ(m.localStatus, LocalStatus::sending);
}

}  // namespace
}  // namespace ostrel
