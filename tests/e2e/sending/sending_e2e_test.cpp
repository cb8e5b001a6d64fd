// Sends of every kind through the real pipeline against the stand-in service over loopback: real
// uploads, real sockets, the peer's real inbound handlers answering with receipts.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/db/pending_send_store.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/features/chat/logic/outbound_draft.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"
#include "tests/e2e/encryption/encrypted_device.h"
#include "tests/e2e/sending/sending_device.h"

#include <QBuffer>
#include <algorithm>
#include <functional>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The pixels of a new QImage are uninitialised, so the fill gives the picture defined content. The
// 4 by 4 size is the width and height the tests pass along with these bytes.
QByteArray tinyPng() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Replaces what the path held and hands the path back, so a test can write a file and name it in
// one step. The QFile is closed when it leaves scope, which flushes the bytes before the caller
// can use the file. A failed open marks the test as failed but does not stop it.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

/// The status of every own bubble each time the timeline changed, without repeats.
class StatusTrail {
public:
    // Nothing is recorded for the state at construction, only on later changes, so the trail has
    // to exist before the first send. It keeps a reference to the timeline, which must outlive it.
    explicit StatusTrail(MessageNotifier& timeline) : m_timeline(timeline) {
        QObject::connect(&timeline, &NotifierBase::changed, &m_context, [this] { note(); });
    }
    QList<LocalStatus> of(const QString& clientId) const { return m_trail.value(clientId); }
    QStringList clientIds() const { return m_order; }

private:
    // Walks the whole timeline on every change and appends a status only when it differs from the
    // last one noted: sending, sending, sent is kept as sending, sent. A return to an earlier
    // status would be noted again, so a step backwards shows in the trail. Messages without a
    // client id are skipped.
    void note() {
        for (const Message& m : m_timeline.state().items) {
            if (!m.clientMsgId) continue;
            QList<LocalStatus>& trail = m_trail[*m.clientMsgId];
            // An empty list means this client id is seen for the first time. This check has to
            // come before the push below, which makes the list non-empty.
            if (trail.isEmpty()) m_order.push_back(*m.clientMsgId);
            if (trail.isEmpty() || trail.back() != m.localStatus) trail.push_back(m.localStatus);
        }
    }
    MessageNotifier& m_timeline;
    // Receiver of the connection: when the trail is destroyed, this object goes too and the lambda
    // is disconnected, so a later change cannot call into a dead trail.
    QObject m_context;
    QHash<QString, QList<LocalStatus>> m_trail;
    QStringList m_order;
};

// Gives null when no bubble has the id; a message without a client id never matches. The pointer
// refers to an item of the timeline's state, so use it before the timeline changes again.
const Message* byClientId(const MessageNotifier& timeline, const QString& clientId) {
    for (const Message& m : timeline.state().items) {
        if (m.clientMsgId == clientId) return &m;
    }
    return nullptr;
}

// One entry per message for failure output, with the status as the number of its enum value.
std::string describe(const QList<Message>& items) {
    QStringList lines;
    for (const Message& m : items)
        lines << QStringLiteral("%1 status=%2 fragments=%3").arg(m.id).arg(int(m.localStatus)).arg(m.fragments.size());
    return lines.join(QStringLiteral("; ")).toStdString();
}

// An empty url marks media that has no service address yet. Other fragments are passed over, so a
// message without media counts as uploaded.
bool allMediaUploaded(const Message& m) {
    for (const Fragment& f : m.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>(); media && media->url.isEmpty()) return false;
    }
    return true;
}

class SendingE2e : public ::testing::Test {
protected:
    // The chat exists before either device starts. The tests count exact items, so they begin only
    // once both sockets are up and the sender's timeline is seeded.
    void SetUp() override {
        chat = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
        a.start();
        b.start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
    }

    // Declared before the devices, so it is destroyed after them: they are built on a reference to
    // it.
    ServiceFixture fixture;
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SendingDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    QString chat;
    const QString direct = QStringLiteral("direct");
};

TEST_F(SendingE2e, every_kind_goes_from_sending_to_sent_to_delivered) {
    MessageNotifier& mine = a.timeline(chat);
    StatusTrail trail(mine);
    const QString to = b.userId;
    // The sizes given to the sends below match these contents: 11 bytes here, 8 for the sheet.
    const QString notes = writeFile(a.filePath(QStringLiteral("notes.txt")), "a few notes");
    const QString sheet = writeFile(a.filePath(QStringLiteral("sheet.csv")), "a,b\n1,2\n");

    runTask(mine.sendText(QStringLiteral("hello"), to, direct));
    runTask(mine.sendSticker(QStringLiteral("cats"), QStringLiteral("wave"), to, direct));
    runTask(mine.sendImage(tinyPng(), QStringLiteral("/pics/dot.png"), QStringLiteral("image/png"), 4, 4,
                           CaptionContent::text(QStringLiteral("a dot")), to, direct));
    runTask(mine.sendVoice(QByteArray(2048, 'v'), QStringLiteral("audio/mp4"), 2, to, direct));
    runTask(mine.sendFile(QStringLiteral("notes.txt"), notes, QStringLiteral("text/plain"), 11, CaptionContent{}, to, direct));
    // Both attachments and the caption travel as one message, so the six calls make six bubbles,
    // not seven.
    runTask(mine.sendAttachments({std::make_shared<OutboundImageItem>(QStringLiteral("/pics/dot.png"), tinyPng(),
                                                                      QStringLiteral("image/png"), 4, 4),
                                  std::make_shared<OutboundFileItem>(QStringLiteral("sheet.csv"), sheet,
                                                                     QStringLiteral("text/csv"), 8)},
                                 CaptionContent::text(QStringLiteral("both")), to, direct));

    ASSERT_TRUE(waitUntil(fixture, [&] {
        if (mine.state().items.size() != 6) return false;
        for (const Message& m : mine.state().items) {
            if (m.localStatus != LocalStatus::delivered) return false;
        }
        return true;
    })) << describe(mine.state().items);
    ASSERT_EQ(trail.clientIds().size(), 6);
    // The whole trail is compared, so a skipped, repeated or reversed status fails the test even
    // though each bubble ended as delivered.
    for (const QString& clientId : trail.clientIds()) {
        EXPECT_EQ(trail.of(clientId), (QList<LocalStatus>{LocalStatus::sending, LocalStatus::sent, LocalStatus::delivered}))
            << clientId.toStdString();
        const Message* m = byClientId(mine, clientId);
        EXPECT_FALSE(m->id.isEmpty());
        EXPECT_TRUE(allMediaUploaded(*m));
    }

    // The peer holds all six, media with their service addresses.
    MessageNotifier& theirs = b.timeline(chat);
    ASSERT_TRUE(waitUntil(fixture, [&] { return theirs.state().items.size() == 6; }));
    for (const Message& m : theirs.state().items) {
        EXPECT_EQ(m.senderId, a.userId);
        EXPECT_TRUE(allMediaUploaded(m));
    }
    // The service stamps its own time on each copy, so the peer's order is not the sending order.
    const auto holds = [&](const std::function<bool(const Message&)>& match) {
        return std::any_of(theirs.state().items.cbegin(), theirs.state().items.cend(), match);
    };
    // A sticker travels as a text fragment that names its pack and sticker: cats and wave become
    // [vask:cats.wave].
    EXPECT_TRUE(holds([](const Message& m) {
        const TextFragment* t = m.fragments.isEmpty() ? nullptr : m.fragments.front().as<TextFragment>();
        return t && t->text == QLatin1String("[vask:cats.wave]");
    }));
    EXPECT_TRUE(holds([](const Message& m) { return m.fragments.size() == 3; })) << "two attachments and the caption";

    // The stored pending sends went with their acknowledgements; the chat list moved each time.
    PendingSendStore pending(a.db, std::make_shared<SystemClock>());
    // Looks up each sent frame by its trace id in the sender's own database, through a second
    // store on the same data.
    for (const Envelope& e : a.sent(QStringLiteral("message.send"))) EXPECT_FALSE(runTask(pending.lookupByTrace(*e.traceId)));
    EXPECT_EQ(a.chatList->incoming.size(), 6);
}

TEST_F(SendingE2e, a_failed_upload_fails_the_bubble_and_the_resend_is_delivered) {
    MessageNotifier& mine = a.timeline(chat);
    // Only the path is made here. No file exists at it yet, and that is what makes the upload
    // fail.
    const QString path = a.filePath(QStringLiteral("later.txt"));
    runTask(mine.sendFile(QStringLiteral("later.txt"), path, QStringLiteral("text/plain"), 5, CaptionContent{}, b.userId, direct));
    ASSERT_EQ(mine.state().items.size(), 1);
    // A copy, since the resend below changes the timeline's items.
    const Message failed = mine.state().items.front();
    EXPECT_EQ(failed.localStatus, LocalStatus::failed);
    EXPECT_EQ(mine.failedReasonFor(*failed.clientMsgId), FailedSendReason::uploadFailed);
    // The upload comes before the frame, so a failed upload leaves nothing on the socket.
    EXPECT_TRUE(a.sent(QStringLiteral("message.send")).isEmpty());

    // The file now appears at the path the failed send remembered, with the 5 bytes that send
    // announced.
    writeFile(path, "later");
    ASSERT_TRUE(mine.canResendFailed(*failed.clientMsgId));
    runTask(mine.resendFailedMessage(*failed.clientMsgId, b.userId, direct));
    ASSERT_TRUE(waitUntil(fixture, [&] {
        return mine.state().items.size() == 1 && mine.state().items.front().localStatus == LocalStatus::delivered;
    }));
    // The resend takes the place of the failed bubble under a new client id: still one item, but
    // not the same one.
    EXPECT_NE(mine.state().items.front().clientMsgId, failed.clientMsgId);
}

class EncryptedSendingE2e : public ::testing::Test {
protected:
    // Both sides publish their keys before any message is sent. The sender's encryption overrides
    // must be in place before its start, which is why encryptWith comes ahead of it.
    void SetUp() override {
        keysOfA.publishKeys();
        b.publishKeys();
        b.start();
        encryptWith(a, keysOfA);
        a.start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
        chat = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
    }

    ServiceFixture fixture;
    // Shares user and device id with the sending device below. It supplies the published keys and
    // the envelope builder, while the other one runs the timeline and is the one started.
    EncryptedDevice keysOfA{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    EncryptedDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    QString chat;
};

TEST_F(EncryptedSendingE2e, a_resend_in_an_encrypted_direct_chat_goes_out_encrypted) {
    MessageNotifier& mine = a.timeline(chat);
    a.ws().disconnect();
    ASSERT_TRUE(waitUntil(fixture, [&] { return !a.connected(); }));

    runTask(mine.sendText(QStringLiteral("secret"), b.userId, QStringLiteral("direct")));
    const QString first = *mine.state().items.front().clientMsgId;
    // With the socket down no acknowledgement can come, so moving the fake clock by the full
    // timeout fails the send without any real waiting.
    fixture.fakeScheduler().advance(MessageNotifier::ackTimeout);
    ASSERT_EQ(mine.state().items.front().localStatus, LocalStatus::failed);
    EXPECT_EQ(mine.failedReasonFor(first), FailedSendReason::notDelivered);

    auto reconnect = a.ws().connect();
    runTask(std::move(reconnect));
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));
    runTask(mine.resendFailedMessage(first, b.userId, QStringLiteral("direct")));
    ASSERT_TRUE(waitUntil(fixture, [&] {
        return mine.state().items.size() == 1 && mine.state().items.front().localStatus == LocalStatus::sent;
    }));
    const Message resent = mine.state().items.front();
    EXPECT_NE(resent.clientMsgId, first);
    EXPECT_TRUE(resent.isE2eeEncrypted());

    const QList<Envelope> frames = a.sent(QStringLiteral("message.send"));
    // The log spans the connections before and after the reconnect, so a single frame means that
    // only the resend went out.
    ASSERT_EQ(frames.size(), 1) << "the failed frame was never replayed";
    ASSERT_TRUE(frames.front().ciphertextFragments);
    EXPECT_FALSE(frames.front().ciphertextFragments->isEmpty());
    // The payload must not carry the text in the clear, while the peer's inbox below must still
    // come to exactly that text, which shows the ciphertext can be read by its recipient.
    EXPECT_FALSE(dumpJsonString(frames.front().payload.get()).contains(QStringLiteral("secret")));
    ASSERT_TRUE(waitUntil(fixture, [&] { return !b.inbox->envelopes.isEmpty(); }));
    EXPECT_EQ(b.inbox->texts(), QStringList{"secret"});
}

TEST_F(EncryptedSendingE2e, a_refused_peer_device_fails_the_send_instead_of_sending_plaintext) {
    // The service hands out a signed prekey that b's signing key never signed.
    fixture.service().store().exec(QStringLiteral("UPDATE device_keys SET signed_prekey_signature = ? WHERE user_id = ?"),
                                   {QString::fromLatin1(QByteArray(64, '\x01').toBase64()), b.userId});
    // The signature was replaced before this first send, so the sender meets the bad prekey when
    // it encrypts for the peer.
    MessageNotifier& mine = a.timeline(chat);
    runTask(mine.sendText(QStringLiteral("secret"), b.userId, QStringLiteral("direct")));
    ASSERT_EQ(mine.state().items.size(), 1);
    const Message failed = mine.state().items.front();
    EXPECT_EQ(failed.localStatus, LocalStatus::failed);
    EXPECT_EQ(mine.failedReasonFor(*failed.clientMsgId), FailedSendReason::notDelivered);
    // The failed status alone would not rule out a plaintext frame; the empty log does.
    EXPECT_TRUE(a.sent(QStringLiteral("message.send")).isEmpty());

    // Resending meets the same refusal.
    runTask(mine.resendFailedMessage(*failed.clientMsgId, b.userId, QStringLiteral("direct")));
    // The resend leaves one failed bubble, not a second one beside the first.
    ASSERT_EQ(mine.state().items.size(), 1);
    EXPECT_EQ(mine.state().items.front().localStatus, LocalStatus::failed);
    EXPECT_TRUE(a.sent(QStringLiteral("message.send")).isEmpty());
}

}  // namespace
}  // namespace ostrel::test
