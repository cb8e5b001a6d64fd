// What a start finds of the sends the last run left stored: the first connection sends the young
// ones again under their own trace and message id; the rest, and every one the chat shows, keep
// their state.
#include "app/core/db/pending_send_store.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/framework/time/clock.h"
#include "tests/features/chat/send/send_test_support.h"

#include <QFile>

namespace ostrel {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Hands out the container's own Ref, because PendingSendResumer::resume takes a Ref and a test
// holds only the container.
const Provider<Ref> sendRestartRefProbe{QStringLiteral("sendRestartRefProbe"), [](Ref& ref) { return ref; }};

// Compares the first fragment only, so a picture with a caption is not found by its caption. The
// result points into the timeline's current items; look the bubble up again after anything that
// may change the state, as the test does after each advance.
const Message* bubbleWithText(const MessageNotifier& timeline, const QString& text) {
    for (const Message& m : timeline.state().items) {
        if (!m.fragments.isEmpty() && m.fragments.front().as<TextFragment>() &&
            m.fragments.front().as<TextFragment>()->text == text)
            return &m;
    }
    return nullptr;
}

// Four rows cover the cases: a young text (10 s), an old text (60 s), and two unfinished uploads,
// one without its file and one with it. The rows must be saved before the resume, and the resume
// must run before the timeline opens, so that the bubbles show what the resume decided.
TEST_F(SendTest, a_start_sends_young_stored_sends_again_and_shows_every_stored_send_in_its_state) {
    // Stored by the last run at these ages, by the scheduler's clock.
    auto rowClock = std::make_shared<FakeClock>();
    // A second store over the same database, with a clock the test can move; the fixture's own
    // store keeps its clock to itself.
    PendingSendStore rows(db, rowClock);
    const qint64 now = scheduler->nowMs();
    // Moves the clock back before saving, so the row is stamped with its age: for 10'000 the
    // store's clock reads now - 10'000. Each save runs to its end before the clock moves again.
    const auto saveAt = [&](qint64 ageMs, const QString& trace, Message message) {
        rowClock->setNowMs(now - ageMs);
        runTask(rows.save(trace, std::move(message), QStringLiteral("usr_b"), QStringLiteral("direct")));
    };
    const Message young = Message::draft(kChat, kMe, QStringLiteral("cm-young"), now - 10'000, {TextFragment{"young"}});
    saveAt(10'000, QStringLiteral("tr-young"), young);
    saveAt(60'000, QStringLiteral("tr-old"), Message::draft(kChat, kMe, QStringLiteral("cm-old"), now - 60'000, {TextFragment{"old"}}));
    MediaFragment notUploaded{QStringLiteral("image"), QString()};
    notUploaded.localPath = QStringLiteral("/pics/cat.png");
    saveAt(5'000, QStringLiteral("tr-upload"),
           Message::draft(kChat, kMe, QStringLiteral("cm-upload"), now - 5'000, {Fragment(notUploaded)}));
    // The same, but its file is still there.
    const QString photoPath = dir.filePath(QStringLiteral("photo.png"));
    {
        // The inner scope closes the file, which flushes the 700 bytes before the resend reads
        // them.
        QFile photo(photoPath);
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(QByteArray(700, 'p'));
    }
    MediaFragment photoFragment{QStringLiteral("image"), QString()};
    photoFragment.localPath = photoPath;
    photoFragment.mime = QStringLiteral("image/png");
    saveAt(4'000, QStringLiteral("tr-photo"),
           Message::draft(kChat, kMe, QStringLiteral("cm-photo"), now - 4'000,
                          {Fragment(photoFragment), TextFragment{QStringLiteral("photo")}}));

    const Ref ref = *container->read(sendRestartRefProbe);
    // One of four: the uploads are only 5 s and 4 s old, younger than the text that goes out, so
    // age alone does not decide; a send whose upload never finished is not resumed.
    EXPECT_EQ(runTask(PendingSendResumer::resume(ref)), 1);
    ASSERT_EQ(uplink->sent.size(), 1);
    // Refers into the uplink's list, so it is read before the later resends append to it.
    const Envelope& again = uplink->sent.front();
    EXPECT_EQ(again.traceId, QStringLiteral("tr-young"));
    EXPECT_EQ(jsonString(again.payload.get(), "message_id"), *young.outboundMessageId) << "the service stores it once";
    EXPECT_EQ(payloadMessage(again)["body"]["fragments"][0]["text"], "young");
    EXPECT_EQ(runTask(pending.pending()).size(), 1) << "the old send and the unfinished uploads are failed now";

    MessageNotifier& timeline = open();
    // Failed rows get a bubble as well, so all four appear although only one was sent again.
    ASSERT_EQ(timeline.state().items.size(), 4);
    const Message* waiting = bubbleWithText(timeline, QStringLiteral("young"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->localStatus, LocalStatus::sending);
    EXPECT_EQ(timeline.pendingClientIdForTrace(QStringLiteral("tr-young")), QStringLiteral("cm-young"));
    const Message* old = bubbleWithText(timeline, QStringLiteral("old"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->localStatus, LocalStatus::failed);
    EXPECT_TRUE(timeline.canResendFailed(QStringLiteral("cm-old")));
    EXPECT_EQ(timeline.failedReasonFor(QStringLiteral("cm-old")), FailedSendReason::notDelivered);
    EXPECT_FALSE(timeline.canResendFailed(QStringLiteral("cm-upload"))) << "its bytes went with the last run";
    EXPECT_EQ(timeline.failedReasonFor(QStringLiteral("cm-upload")), FailedSendReason::uploadFailed);

    EXPECT_TRUE(timeline.canResendFailed(QStringLiteral("cm-photo"))) << "uploaded again from its file";

    // The young send has what is left of its 45 s.
    scheduler->advance(34s);
    settle();
    EXPECT_EQ(bubbleWithText(timeline, QStringLiteral("young"))->localStatus, LocalStatus::sending);
    // The age counts from the stored time, not from the resume: 10 s + 34 s = 44 s is still
    // sending, and this last second reaches 45 s.
    scheduler->advance(1s);
    settle();
    EXPECT_EQ(bubbleWithText(timeline, QStringLiteral("young"))->localStatus, LocalStatus::failed);

    // Resending the old one replaces its row; deleting the upload removes its row.
    send(timeline.resendFailedMessage(QStringLiteral("cm-old"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    // Not run through send(), so the settle() before the rows are read gives its database work
    // time to finish.
    timeline.deleteFailedMessage(QStringLiteral("cm-upload"));
    send(timeline.resendFailedMessage(QStringLiteral("cm-photo"), QStringLiteral("usr_b"), QStringLiteral("direct")));
    // The only upload of the whole test: the resumed send and the resent old one are plain text.
    ASSERT_EQ(uploader->calls.size(), 1);
    // The size shows that the file's bytes were read and passed to uploadMedia; the scripted
    // uploadMediaFile would record 0 here.
    EXPECT_EQ(uploader->calls[0].bytes, 700);
    EXPECT_EQ(uploader->calls[0].kind, QStringLiteral("image"));
    EXPECT_EQ(payloadMessage(uplink->sent.back())["body"]["fragments"][1]["text"], "photo") << "the caption follows";
    settle();
    const QList<PendingSend> left = runTask(pending.forChat(kChat));
    QStringList states;
    for (const PendingSend& row : left) {
        // The last fragment, because the photo row starts with its image and ends with its
        // caption. The row of cm-upload has no text at all, so it must be gone by now or the cast
        // below yields null.
        const Fragment& last = row.message->fragments.back();
        states << (row.failed ? QStringLiteral("failed ") : QStringLiteral("pending ")) + last.as<TextFragment>()->text;
    }
    // Sorted so that the check does not depend on the order in which the store returns rows.
    states.sort();
    EXPECT_EQ(states, QStringList({"failed young", "pending old", "pending photo"}));
    // Index 1 is the resent old message: the resumed young send is at 0 and the photo at 2.
    EXPECT_FALSE(jsonString(uplink->sent[1].payload.get(), "message_id").isEmpty())
        << "a resend proposes its own id, so a restart cannot duplicate it";
}

// A send killed before its encryption ran is stored without the mark of how it went out; the
// start that sends it again records that mark, so the acknowledgement stores it and the sender's
// bubble shows what the peer's shows.
TEST_F(SendTest, a_stored_send_sent_again_keeps_the_mark_of_how_it_went_out) {
    // The container holds this same policy object, so the switch takes effect without another
    // start(). The fixture supplies a null envelope builder, which leaves nothing to encrypt with.
    policy->on = true;
    const qint64 now = scheduler->nowMs();
    runTask(pending.save(QStringLiteral("tr-held"), Message::draft(kChat, kMe, QStringLiteral("cm-held"), now, {TextFragment{"held"}}),
                         QStringLiteral("usr_b"), QStringLiteral("direct")));
    // The counterpart to the direct send above: same chat, time and policy, but addressed to a
    // group.
    runTask(pending.save(QStringLiteral("tr-group"), Message::draft(kChat, kMe, QStringLiteral("cm-group"), now, {TextFragment{"all"}}),
                         QStringLiteral("grp_1"), QStringLiteral("group")));

    const Ref ref = *container->read(sendRestartRefProbe);
    // Shared, because the captured task writes its result here while the loop below watches done.
    auto resuming = std::make_shared<detail::TaskOutcome<int>>();
    detail::capture(PendingSendResumer::resume(ref), resuming);
    while (!resuming->done) {
        // Fake time jumps to the next timer first; only when none is waiting does the loop give
        // worker threads up to 20 ms of real time. Settling then lets database work and whatever
        // follows it run.
        if (!scheduler->advanceToNext()) QThreadPool::globalInstance()->waitForDone(20);
        settle();
    }
    EXPECT_EQ(detail::finish(*resuming), 2);
    ASSERT_EQ(uplink->sent.size(), 2);

    // Stands in for the acknowledgement: it ends the pending row by trace, returns it, and stores
    // the message under the given id. It has to come after the resume, which is what writes the
    // mark to the row.
    const std::optional<PendingSend> held = runTask(pending.complete(QStringLiteral("tr-held"), QStringLiteral("msg-held")));
    ASSERT_TRUE(held && held->message && held->message->metadata);
    EXPECT_EQ(held->message->metadata->get(), (Json{{"degraded_plaintext", true}}))
        << "this device has no keys here: it went out plain although encryption was asked for";
    std::optional<Message> stored;
    // Reads the repository rather than the returned row, to show that the mark reached the stored
    // message too. The match is copied out because the page lives only as long as the loop.
    for (const Message& m : runTask(repo.loadPage(kChat, std::nullopt, std::nullopt)))
        if (m.id == QStringLiteral("msg-held")) stored = m;
    ASSERT_TRUE(stored && stored->metadata);
    EXPECT_EQ(stored->metadata->get(), (Json{{"degraded_plaintext", true}})) << "the stored message keeps it";
    const std::optional<PendingSend> group = runTask(pending.complete(QStringLiteral("tr-group"), QStringLiteral("msg-group")));
    ASSERT_TRUE(group && group->message);
    EXPECT_FALSE(group->message->metadata) << "a group's text is not held to encryption and gets no mark";
}

}  // namespace
}  // namespace ostrel
