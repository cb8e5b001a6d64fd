/*
 * Supplies the fixture and frame builders that the timeline tests share. Each test gets its own
 * database, fake scheduler and recording uplink, which are put into a provider container through
 * overrides; the notifier under test is read from that container. The container can be thrown away
 * and rebuilt while the database stays, which is how a restart is played. Work that the notifier
 * starts without waiting for it has to be drained with settle() before a test looks at the
 * database or rebuilds.
 */
#pragma once

// A timeline over a real per-user database in a temporary folder, on fake time, with a recording
// uplink in place of the connection.
#include "app/core/db/message_repository.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/core/network/ws/ws_test_fakes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {

// Stands in for the connection and keeps each accepted envelope in order. A send while
// disconnected fails before anything is recorded, so sent never holds a frame that was refused.
class RecordingUplink final : public TimelineUplink {
public:
    bool isConnected() const override { return connected; }
    UplinkOutcome send(const Envelope& envelope) override {
        if (!connected) return UplinkOutcome::failed;
        sent.push_back(envelope);
        return UplinkOutcome::sent;
    }
    // Only notes the trace id; envelopes already in sent stay there.
    void dropInflight(const QString& traceId) override { dropped.push_back(traceId); }

    // Tests switch this off to make the next send fail.
    bool connected = true;
    QList<Envelope> sent;
    QStringList dropped;
};

inline const QString kMe = QStringLiteral("usr_me");
inline const QString kChat = QStringLiteral("cnv_a");

// The default sender is not kMe, so a stored message counts as someone else's unless a test says
// otherwise.
inline Message storedText(const QString& id, qint64 at, const QString& sender = QStringLiteral("usr_b"),
                          const QString& text = QStringLiteral("hi")) {
    return textMessage(id, kChat, sender, at, text);
}

/// A chat frame of `kChat` from `sender`.
inline Envelope chatFrame(const QString& event, Json payload, const QString& sender = QStringLiteral("usr_b"),
                          qint64 at = 1000, const QString& chatType = QStringLiteral("direct")) {
    // Chat id and chat type each appear twice, at the top level and inside "to", and are filled
    // from the same values so the two cannot disagree.
    return frame(event, std::move(payload),
                 {{"chat_id", kChat},
                  {"emitted_at", at},
                  {"chat_type", chatType},
                  {"to", {{"id", kChat}, {"type", chatType}}},
                  {"sender", {{"id", sender}, {"type", "user"}}}});
}

inline Json textBody(const QString& id, const QString& text) {
    return {{"message_id", id}, {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
}

// Members are destroyed in reverse order of declaration, so the folder has to stay first: it is
// then removed only after everything that uses the database file in it.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        // The container goes first, since its providers hold the database; the check lets a test
        // close the database itself.
        container.reset();
        if (!db->isClosed()) closeNow(*db);
    }

    /// (Re)builds the app side, as a new process would.
    void start(bool withDatabase = true) {
        // The old app side is gone before the new one is built. The database, scheduler and uplink
        // are members and carry over, so sent frames survive a restart as well.
        container.reset();
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        // An empty handle plays the case of an app without a database.
        overrides.push_back(appDatabaseProvider.overrideWithValue(withDatabase ? db : DatabaseHandle{}));
        overrides.push_back(timelineUplinkProvider.overrideWithValue(uplink));
        overrides.push_back(apiClientProvider.overrideWithValue(nullptr));
        // Has to run before the list is moved into the container on the next line.
        addOverrides(overrides);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, kMe);
    }

    /// A test's own stand-ins, on top of the ones above.
    virtual void addOverrides(std::vector<Override>&) {}

    // Returns once the first page is in and follow-up work has had time to finish. The notifier
    // belongs to the current container, so after start() it must be opened again.
    MessageNotifier& open(const QString& chatId = kChat) {
        MessageNotifier& n = container->read(messageProvider(chatId));
        runTask(n.whenSeeded());
        settle();
        return n;
    }

    /// Lets fire-and-forget work (notices, persistence) finish.
    void settle() {
        // Each round waits for one more query to come back, which gives work that queues further
        // work several chances to finish. The count is fixed; nothing checks that the queue is
        // empty.
        for (int i = 0; i < 5; ++i) runTask(drainDb());
    }
    QCoro::Task<void> drainDb() {
        (void)co_await repo.existsById(QStringLiteral("-"));
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return runTask(std::move(task));
    }

    void store(const QList<Message>& messages) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on after the
        // failure is recorded.
        for (const Message& m : messages) ASSERT_EQ(runTask(repo.upsertFinalized(m)), UpsertOutcome::stored);
    }

    /// Moves the messages table aside, so that every read of it fails, or back.
    void setMessagesReadable(bool readable) {
        // Renaming keeps the rows, so they are all there again once the table is moved back. Calls
        // must alternate, hiding first, because a rename fails when its source table does not
        // exist.
        const QString from = readable ? QStringLiteral("messages_aside") : QStringLiteral("messages");
        const QString to = readable ? QStringLiteral("messages") : QStringLiteral("messages_aside");
        runJob(*db, [from, to](Conn& c) { c.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to)); });
    }

    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    ChatMessageRepository repo{db};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
    std::unique_ptr<ProviderContainer> container;
};

}  // namespace ostrel::test
