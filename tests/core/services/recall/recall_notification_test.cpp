// A recall withdraws the chat's desktop notification, on the durable path and the memory-only one,
// and a notification service that fails does not stop the purge.
#include "app/core/network/ws/envelope.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "tests/core/db/db_test_support.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/message_capture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(RecallNotification, the_chats_notification_is_withdrawn_and_a_failing_service_does_not_stop_the_purge) {
    QTemporaryDir dir;
    // Both rows with a database use this one, so the second recall of m-1 meets what the first has
    // left there.
    const DatabaseHandle stored = databaseIn(dir.path());
    struct Case {
        const char* name;
        DatabaseHandle db;
        bool cancelFails;
        int acks;
    };
    // A recall in the database reports one delivery, also when it repeats an earlier one and when
    // the notification service fails. Without a database the notification is still withdrawn, but
    // no delivery is reported.
    const Case cases[] = {
        {"with a database", stored, false, 1},
        {"with a database and a failing service", stored, true, 1},
        {"memory only", DatabaseHandle{}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto notifications = std::make_shared<fakes::FakeDesktopMessageNotificationService>();
        if (c.cancelFails) notifications->cancelFailure = std::make_exception_ptr(AppException(QStringLiteral("no centre")));
        ProviderContainer container({appDatabaseProvider.overrideWithValue(c.db),
                                     desktopMessageNotificationServiceProvider.overrideWithValue(
                                         std::shared_ptr<DesktopMessageNotificationService>(notifications))});
        const auto purger = *container.read(recallPurgerProvider);
        int acks = 0;
        // Set before the recall is applied, so that a delivery reported during the run is counted.
        purger->setDeliveryCallback([&](const Envelope&) { ++acks; });
        MessageCapture log;
        Envelope frame;
        frame.event = QStringLiteral("message.recall");
        runTask(purger->applyRecall(frame, QStringLiteral("c-1"), QStringLiteral("m-1")));
        // Notifications are withdrawn by chat, so the id is c-1 and not the message's m-1. It is
        // expected once in each row, so the failing service must have been asked too.
        EXPECT_EQ(notifications->cancelled, QStringList{QStringLiteral("c-1")});
        EXPECT_EQ(acks, c.acks);
        // The failure shows in the log and nowhere else: the count of deliveries above stays the
        // same.
        EXPECT_EQ(log.text().contains(QStringLiteral("recall: desktop toast cancel failed: ")), c.cancelFails)
            << log.text().toStdString();
    }
    // Closed after the loop, when the containers that used the database are gone, and before the
    // temporary directory is removed at the end of the scope.
    closeNow(*stored);
}

}  // namespace
}  // namespace ostrel::test
