/*
 * Tests the way of a push message from raw map to handler. Parsing turns the map into an envelope
 * or into a reason for refusing it, and a separate reader extracts the visible title and body. The
 * dispatcher then drops envelopes with an unknown version, for another user or of an unknown type,
 * asks the dedup whether the notice is new, and runs the handler registered for the event type.
 * The dedup rests on a set limited by age and size, and the last test shows that the dispatcher
 * and the dedup provider share it.
 */
#include "app/core/services/push/push_dispatch.h"

#include "app/core/models/format_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A baseline that passes all checks. The tests change single fields of it, so a refusal can be
// traced to the field that was changed.
QVariantMap validEnvelope() {
    return {{QStringLiteral("v"), qint64(1)},
            {QStringLiteral("event_id"), QStringLiteral("e-1")},
            {QStringLiteral("event_type"), QStringLiteral("friend.added")},
            {QStringLiteral("recipient_user_id"), QStringLiteral("u-1")},
            {QStringLiteral("occurred_at"), QStringLiteral("2026-03-01T12:30:00+02:00")},
            {QStringLiteral("payload"), QVariantMap{{QStringLiteral("friend_id"), QStringLiteral("u-2")}}}};
}

TEST(PushEnvelope, malformed_reasons_in_check_order) {
    struct Case {
        QString key;
        QVariant value;  // invalid: the key is removed
        QString reason;
    };
    // The type of a value counts, not what it could be converted to: the string "1" and the double
    // 1.0 are both refused as v, and the number 7 as event_id. A payload may also be a string of
    // JSON, and [1] has its own reason because it decodes well but is not an object.
    const Case cases[] = {
        {QStringLiteral("v"), {}, QStringLiteral("missing or non-integer v")},
        {QStringLiteral("v"), QStringLiteral("1"), QStringLiteral("missing or non-integer v")},
        {QStringLiteral("v"), 1.0, QStringLiteral("missing or non-integer v")},
        {QStringLiteral("event_id"), QString(), QStringLiteral("missing or empty event_id")},
        {QStringLiteral("event_id"), 7, QStringLiteral("missing or empty event_id")},
        {QStringLiteral("event_type"), {}, QStringLiteral("missing or empty event_type")},
        {QStringLiteral("recipient_user_id"), QString(), QStringLiteral("missing or empty recipient_user_id")},
        {QStringLiteral("occurred_at"), {}, QStringLiteral("missing or empty occurred_at")},
        {QStringLiteral("occurred_at"), QStringLiteral("yesterday"), QStringLiteral("unparseable occurred_at")},
        {QStringLiteral("payload"), {}, QStringLiteral("missing or non-object payload")},
        {QStringLiteral("payload"), QString(), QStringLiteral("missing or non-object payload")},
        {QStringLiteral("payload"), QVariantList{1}, QStringLiteral("missing or non-object payload")},
        {QStringLiteral("payload"), QStringLiteral("[1]"), QStringLiteral("payload string decoded to non-object")},
    };
    for (const Case& c : cases) {
        QVariantMap data = validEnvelope();
        if (c.value.isValid()) data.insert(c.key, c.value);
        else data.remove(c.key);
        const PushEnvelopeParse parsed = parsePushEnvelope(data);
        ASSERT_TRUE(std::holds_alternative<EnvelopeMalformed>(parsed)) << qPrintable(c.key);
        EXPECT_EQ(std::get<EnvelopeMalformed>(parsed).reason, c.reason) << qPrintable(c.key);
    }
    // Several faults: the earliest check wins.
    QVariantMap data = validEnvelope();
    // The payload is checked after the event type, so with both at fault the reason names the
    // event type.
    data.remove(QStringLiteral("payload"));
    data.insert(QStringLiteral("event_type"), QString());
    EXPECT_EQ(std::get<EnvelopeMalformed>(parsePushEnvelope(data)).reason, QStringLiteral("missing or empty event_type"));

    data = validEnvelope();
    data.insert(QStringLiteral("payload"), QStringLiteral("{nope"));
    // Just the start is compared, because details of the JSON error follow it.
    EXPECT_TRUE(std::get<EnvelopeMalformed>(parsePushEnvelope(data))
                    .reason.startsWith(QStringLiteral("payload string is not valid JSON: ")));
}

TEST(PushEnvelope, a_valid_envelope_keeps_its_fields_in_utc) {
    QVariantMap data = validEnvelope();
    // The payload is given as a string here and must end up as the same map that the baseline
    // passes directly.
    data.insert(QStringLiteral("payload"), QStringLiteral(R"({"friend_id":"u-2"})"));
    data.insert(QStringLiteral("notify_event_id"), QStringLiteral("n-1"));
    const PushEnvelope envelope = std::get<EnvelopeParsed>(parsePushEnvelope(data)).envelope;
    EXPECT_EQ(envelope.v, 1);
    // 12:30 at +02:00 is 10:30 in UTC. QDateTime compares moments and not their representation, so
    // the time spec needs the check of its own that follows.
    EXPECT_EQ(envelope.occurredAt, QDateTime(QDate(2026, 3, 1), QTime(10, 30), Qt::UTC));
    EXPECT_EQ(envelope.occurredAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(envelope.payload.value(QStringLiteral("friend_id")), QStringLiteral("u-2"));
    EXPECT_EQ(envelope.notifyEventId, QStringLiteral("n-1"));
    // An empty notify_event_id is no fault, unlike an empty event_id: it counts as absent.
    data.insert(QStringLiteral("notify_event_id"), QString());
    EXPECT_EQ(std::get<EnvelopeParsed>(parsePushEnvelope(data)).envelope.notifyEventId, std::nullopt);
}

TEST(PushMessage, reads_title_and_body_or_else_message_and_refuses_values_of_another_type) {
    struct Case {
        QVariantMap data;
        std::optional<QString> title;
        std::optional<QString> body;
        bool malformed = false;
    };
    const QString hi = QStringLiteral("Hi");
    // A "message" fills the body and leaves the title unset, and it is used only if there is no
    // body: with both present "text" wins. A body that is present but null counts as absent, so
    // "other" is taken. A title or message of another type makes the whole message malformed.
    const Case cases[] = {
        {{{QStringLiteral("title"), hi}, {QStringLiteral("body"), QStringLiteral("text")}}, hi, QStringLiteral("text")},
        {{{QStringLiteral("body"), QStringLiteral("text")}, {QStringLiteral("message"), QStringLiteral("other")}}, {}, QStringLiteral("text")},
        {{{QStringLiteral("message"), QStringLiteral("other")}}, {}, QStringLiteral("other")},
        {{{QStringLiteral("body"), QVariant()}, {QStringLiteral("message"), QStringLiteral("other")}}, {}, QStringLiteral("other")},
        {{{QStringLiteral("event_id"), QStringLiteral("e-1")}}, {}, {}},
        {{{QStringLiteral("title"), 5}}, {}, {}, true},
        {{{QStringLiteral("message"), QVariantList{hi}}}, {}, {}, true},
    };
    for (const Case& c : cases) {
        // Built from the data alone, without fromData, which throws on the malformed rows before
        // they could be labelled.
        const std::string label = PushMessage{.data = c.data}.toString().toStdString();
        if (c.malformed) {
            EXPECT_THROW(PushMessage::fromData(c.data), FormatException) << label;
            continue;
        }
        const PushMessage message = PushMessage::fromData(c.data);
        EXPECT_EQ(message.title, c.title) << label;
        EXPECT_EQ(message.body, c.body) << label;
        EXPECT_EQ(message.data, c.data) << label;
    }
    // QVariantMap is ordered by key, so the text lists n, tags, title whatever the order of
    // insertion, and an unset body prints as null.
    EXPECT_EQ(PushMessage::fromData({{QStringLiteral("title"), hi},
                                     {QStringLiteral("n"), 2},
                                     {QStringLiteral("tags"), QVariantList{QStringLiteral("a"), true}}})
                  .toString(),
              QStringLiteral("PushMessage(title: Hi, body: null, data: {n: 2, tags: [a, true], title: Hi})"));
}

TEST(PushLruSet, admits_once_per_ten_minutes_and_keeps_256_keys) {
    FakeClock clock;
    PushLruSet set(clock);
    EXPECT_TRUE(set.add(QStringLiteral("a")));
    // Traced from the first add at 0: the key is refused at timeToLiveMs - 1 and admitted 2 ms
    // later, at timeToLiveMs + 1. Had the refusal restarted the window, that second add would have
    // failed too. The window therefore runs from the last admission.
    clock.advanceMs(PushLruSet::timeToLiveMs - 1);
    EXPECT_FALSE(set.add(QStringLiteral("a"))) << "within the window";
    clock.advanceMs(2);
    EXPECT_TRUE(set.add(QStringLiteral("a"))) << "the refusal did not refresh its time";
    clock.advanceMs(PushLruSet::timeToLiveMs);
    EXPECT_FALSE(set.add(QStringLiteral("a"))) << "exactly ten minutes later is still inside";
    clock.advanceMs(1);
    EXPECT_TRUE(set.add(QStringLiteral("a")));

    set.clear();
    // The clock stands still here, so keys leave by number and not by age. The keys from 0 to
    // capacity - 1 fill the set, and the next one pushes out 0. Adding 0 again then pushes out 1,
    // which is why the last check asks for 2.
    for (int i = 0; i < PushLruSet::capacity; ++i) ASSERT_TRUE(set.add(QString::number(i)));
    EXPECT_TRUE(set.add(QStringLiteral("257th")));
    EXPECT_EQ(set.size(), PushLruSet::capacity);
    EXPECT_TRUE(set.add(QStringLiteral("0"))) << "the oldest key was evicted";
    EXPECT_FALSE(set.add(QStringLiteral("2")));
}

class PushDispatcherTest : public ::testing::Test {
protected:
    // The handler and the user callback capture the fixture, so a dispatcher must not be used
    // after the fixture has gone.
    std::unique_ptr<EnvelopePushDispatcher> makeDispatcher() {
        QHash<QString, EnvelopePushDispatcher::Handler> handlers;
        handlers.insert(QStringLiteral("friend.added"), [this](PushEnvelope envelope) -> QCoro::Task<void> {
            // Recorded before the throw, so that a failing handler still shows as having been
            // called.
            handled << envelope.eventId;
            if (envelope.eventId == QLatin1String("boom")) throw std::runtime_error("handler failed");
            co_return;
        });
        return std::make_unique<EnvelopePushDispatcher>([this] { return user; }, dedup, handlers);
    }

    // The tests keep no handle to this scheduler and cannot advance its clock, so a key admitted
    // once stays known until the dispatcher is cleared.
    std::shared_ptr<NotifyDedup> dedup =
        std::make_shared<LruNotifyDedup>(std::shared_ptr<const Scheduler>(std::make_shared<FakeScheduler>()));
    QString user = QStringLiteral("u-1");
    QStringList handled;
};

TEST_F(PushDispatcherTest, drops_what_is_not_for_this_user_and_version) {
    auto dispatcher = makeDispatcher();
    struct Case {
        QString name;
        QVariantMap data;
        QString signedIn;
        bool handled;
        QString log;
    };
    auto with = [](QVariantMap data, const QString& key, const QVariant& value) {
        data.insert(key, value);
        return data;
    };
    int n = 0;
    // Gives a row an event id of its own, e-1, e-2 and so on. The rows share one dispatcher and
    // dedup, and a repeated id would be dropped as a duplicate, whatever the row is meant to show.
    auto fresh = [&](QVariantMap data) {
        return with(std::move(data), QStringLiteral("event_id"), QStringLiteral("e-%1").arg(++n));
    };
    // Version 0 is handled like 1, while 2 is refused. A refused version and a malformed envelope
    // leave a log line. A foreign recipient, a missing user and an unknown type are dropped in
    // silence: an empty log column demands that nothing at all is logged.
    const Case cases[] = {
        {QStringLiteral("v1"), fresh(validEnvelope()), QStringLiteral("u-1"), true, {}},
        {QStringLiteral("v0"), fresh(with(validEnvelope(), QStringLiteral("v"), 0)), QStringLiteral("u-1"), true, {}},
        {QStringLiteral("v2"), fresh(with(validEnvelope(), QStringLiteral("v"), 2)), QStringLiteral("u-1"), false,
         QStringLiteral("unknown protocol version v=2, dropping")},
        {QStringLiteral("malformed"), with(validEnvelope(), QStringLiteral("v"), QStringLiteral("1")),
         QStringLiteral("u-1"), false, QStringLiteral("malformed envelope (missing or non-integer v), dropping")},
        {QStringLiteral("other recipient"), fresh(validEnvelope()), QStringLiteral("u-9"), false, {}},
        {QStringLiteral("nobody signed in"), fresh(validEnvelope()), QString(), false, {}},
        {QStringLiteral("unknown type"), fresh(with(validEnvelope(), QStringLiteral("event_type"), QStringLiteral("x.y"))),
         QStringLiteral("u-1"), false, {}},
    };
    for (const Case& c : cases) {
        // Takes effect although the dispatcher already exists, because it gets the user through a
        // callback and not as a fixed value.
        user = c.signedIn;
        handled.clear();
        test::MessageCapture capture;
        runTask(dispatcher->handle(c.data));
        EXPECT_EQ(!handled.isEmpty(), c.handled) << qPrintable(c.name);
        if (c.log.isEmpty()) EXPECT_TRUE(capture.lines().isEmpty()) << qPrintable(c.name + capture.text());
        else EXPECT_TRUE(capture.text().contains(c.log)) << qPrintable(c.name + capture.text());
    }
}

TEST_F(PushDispatcherTest, dedupes_by_notify_event_id_else_event_id_and_logs_a_failing_handler) {
    auto dispatcher = makeDispatcher();
    QVariantMap first = validEnvelope();
    first.insert(QStringLiteral("notify_event_id"), QStringLiteral("n-1"));
    QVariantMap sameNotice = first;
    sameNotice.insert(QStringLiteral("event_id"), QStringLiteral("e-2"));
    QVariantMap byEventId = validEnvelope();
    byEventId.insert(QStringLiteral("event_id"), QStringLiteral("n-1"));
    // The first message is admitted under n-1. The second has another event id but the same notice
    // id and is dropped. The third has no notice id, so its event id n-1 serves as the key and
    // meets the same entry, both times it is sent.
    for (const QVariantMap& data : {first, sameNotice, byEventId, byEventId}) runTask(dispatcher->handle(data));
    EXPECT_EQ(handled, (QStringList{QStringLiteral("e-1")})) << "event id n-1 collides with the notice's key";

    dispatcher->clear();
    // The cleared set no longer knows n-1, so the message that was dropped above is handled now.
    runTask(dispatcher->handle(sameNotice));
    EXPECT_EQ(handled.size(), 2);

    QVariantMap failing = validEnvelope();
    failing.insert(QStringLiteral("event_id"), QStringLiteral("boom"));
    test::MessageCapture capture;
    // This message passes the dedup under its own key, "boom", and reaches the handler. The
    // exception must end in the dispatcher, which logs the event type along with the exception's
    // text.
    EXPECT_NO_THROW(runTask(dispatcher->handle(failing)));
    EXPECT_TRUE(capture.text().contains(QStringLiteral("handler for friend.added threw"))) << qPrintable(capture.text());
    EXPECT_TRUE(capture.text().contains(QStringLiteral("handler failed"))) << qPrintable(capture.text());
}

TEST(PushDispatchProviders, the_realtime_dedup_and_the_dispatcher_share_one_set) {
    auto scheduler = std::make_shared<FakeScheduler>();
    std::vector<Override> overrides = pushDispatchOverrides();
    // Puts the fake clock under the dedup, so that the test can let the window pass without
    // waiting.
    overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
    ProviderContainer container(std::move(overrides));
    setCurrentUserId(container, QStringLiteral("u-1"));
    const std::shared_ptr<NotifyDedup> dedup = *container.read(notifyDedupProvider);
    ASSERT_TRUE(dedup);
    EXPECT_TRUE(dedup->admit(QStringLiteral("n-1")));
    EXPECT_FALSE(dedup->admit(QStringLiteral("n-1")));
    // The extra millisecond is needed: at an age of exactly timeToLiveMs the key would still be
    // refused.
    scheduler->fakeClock().advanceMs(PushLruSet::timeToLiveMs + 1);
    EXPECT_TRUE(dedup->admit(QStringLiteral("n-1"))) << "the set runs on the scheduler's clock";
    const std::shared_ptr<PushDispatcher> dispatcher = *container.read(pushDispatcherProvider);
    ASSERT_TRUE(dispatcher);
    // The key was admitted just above and the clock has not moved since, so the next admission can
    // succeed only if this call empties the set behind the dedup.
    dispatcher->clear();
    EXPECT_TRUE(dedup->admit(QStringLiteral("n-1"))) << "clearing the dispatcher clears the shared set";
}

}  // namespace
}  // namespace ostrel
