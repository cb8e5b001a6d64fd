// The recall purger without a database, its reply-draft rule and the recall window.
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/live_chat_sink_registry.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Gives both drafts of the first test the same message, chatId c included, so they differ only in
// the chat key they are stored under.
Message quoted(const QString& id) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("c");
    return m;
}

// With an empty DatabaseHandle the purger still has to reach three places in memory: the live chat
// sink, the reply draft of the recalled chat and the viewer bus.
TEST(RecallPurger, without_a_database_it_clears_memory_but_acknowledges_nothing) {
    ProviderContainer container({appDatabaseProvider.overrideWithValue(DatabaseHandle{})});
    QSet<QString> dropped;
    int owner = 0;
    (*container.read(liveChatSinkRegistryProvider))->registerSink(QStringLiteral("c"), &owner,
                                                               [&](const QSet<QString>& ids) { dropped += ids; });
    container.set(chatReplyDraftProvider(QStringLiteral("c")), std::optional<Message>(quoted(QStringLiteral("m-1"))));
    container.set(chatReplyDraftProvider(QStringLiteral("d")), std::optional<Message>(quoted(QStringLiteral("m-1"))));
    const auto purger = *container.read(recallPurgerProvider);
    int acked = 0;
    purger->setDeliveryCallback([&](const Envelope&) { ++acked; });
    QStringList viewer;
    // The bus outlives this test while the lambda captures the local viewer list, so the
    // connection is kept and cut again before that list goes out of scope.
    const auto connection = QObject::connect(&viewerRecallBus(), &ViewerRecallBus::onMessageRemoved,
                                             [&](const QString& id) { viewer << id; });

    Envelope frame;
    frame.event = QStringLiteral("message.recall");
    runTask(purger->applyRecall(frame, QStringLiteral("c"), QStringLiteral("m-1")));
    // An empty chat id turns the call into a no-op: m-2 turns up in neither dropped nor viewer
    // below.
    runTask(purger->applyRecall(frame, QString(), QStringLiteral("m-2")));
    QObject::disconnect(connection);

    EXPECT_EQ(dropped, QSet<QString>{QStringLiteral("m-1")});
    EXPECT_EQ(viewer, QStringList{QStringLiteral("m-1")});
    EXPECT_FALSE(container.read(chatReplyDraftProvider(QStringLiteral("c")))->has_value());
    EXPECT_TRUE(container.read(chatReplyDraftProvider(QStringLiteral("d")))->has_value()) << "another chat's draft stays";
    EXPECT_EQ(acked, 0) << "nothing durable to acknowledge";
}

TEST(RecallPurger, the_recall_window_is_110_seconds_inclusive) {
    const qint64 t = 1'000'000;
    // Times are in milliseconds. With t = 1,000,000 the last allowed moment is 1,110,000, and
    // 1,110,001 is already too late.
    EXPECT_TRUE(canRecallMessage(t, true, true, t + 110'000));
    EXPECT_FALSE(canRecallMessage(t, true, true, t + 110'001));
    EXPECT_FALSE(canRecallMessage(t, true, true, t - 1)) << "a clock behind the message";
    EXPECT_FALSE(canRecallMessage(t, false, true, t));
    EXPECT_FALSE(canRecallMessage(t, true, false, t));
    // A message time of 0 is refused by itself, since an age of 5 ms would otherwise lie well
    // inside the window.
    EXPECT_FALSE(canRecallMessage(0, true, true, 5));
    EXPECT_TRUE(isRecallOutboxBlocked(QStringLiteral("m"), {QStringLiteral("m")}));
    // An empty id does not count as blocked even when the blocked set holds an empty id too.
    EXPECT_FALSE(isRecallOutboxBlocked(QString(), {QString()}));
    EXPECT_FALSE(isRecallOutboxBlocked(std::nullopt, {QStringLiteral("m")}));
}

}  // namespace
}  // namespace ostrel::test
