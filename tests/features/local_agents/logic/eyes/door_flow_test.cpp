// The sign-in door of one turn, on its own and as the agent's connection wires it.
#include "app/features/local_agents/logic/eyes/door_flow.h"
#include "app/features/local_agents/logic/eyes/eyes_sentences.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/async/run_task.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

void drainDoorEvents() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

/// Operations that log each step; the owner's answers wait until the test gives them.
struct DoorSteps {
    DoorFlowOperations operations() {
        DoorFlowOperations ops;
        ops.askOwner = [this](QString site) -> QCoro::Task<bool> {
            log << QStringLiteral("ask ") + site;
            if (askFails) throw AppException(QStringLiteral("no link"));
            const SharedCompletion<bool> answer;
            answers << answer;
            auto waiting = answer.wait();
            co_return co_await waiting;
        };
        ops.openWindow = [this](QUrl url, QString site) -> QCoro::Task<bool> {
            log << QStringLiteral("window ") + url.toString() + QLatin1Char(' ') + site;
            co_return windowAnswer;
        };
        ops.remember = [this](QString site) { log << QStringLiteral("remember ") + site; };
        ops.wake = [this](QString task) -> QCoro::Task<void> {
            log << QStringLiteral("wake ") + task;
            co_return;
        };
        ops.reportError = [this](std::exception_ptr error) { errors << describeException(error); };
        return ops;
    }

    QStringList log;
    QStringList errors;
    QList<SharedCompletion<bool>> answers;
    bool windowAnswer = true;
    bool askFails = false;
};

TEST(DoorFlow, only_a_turn_that_may_ask_the_owner_offers_the_door) {
    struct Case {
        bool noDoor;
        bool canAsk;
        bool offers;
    };
    const Case cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "noDoor " << c.noDoor << ", canAsk " << c.canAsk);
        DoorSteps steps;
        DoorFlow flow(c.noDoor, c.canAsk, steps.operations());
        EXPECT_EQ(flow.offersDoor(), c.offers);
        flow.requestDoor(QUrl(QStringLiteral("https://site.example/private")));
        drainDoorEvents();
        EXPECT_EQ(steps.log.size(), c.offers ? 1 : 0);
    }
}

TEST(DoorFlow, a_site_is_asked_about_once_at_a_time_within_a_turn) {
    DoorSteps steps;
    DoorFlow flow(false, true, steps.operations());
    flow.requestDoor(QUrl(QStringLiteral("https://www.Site.example/a")));
    flow.requestDoor(QUrl(QStringLiteral("https://site.example/b")));
    flow.requestDoor(QUrl(QStringLiteral("https://other.example/")));
    flow.requestDoor(QUrl(QStringLiteral("file:///etc/passwd")));
    drainDoorEvents();
    EXPECT_EQ(steps.log, (QStringList{QStringLiteral("ask site.example"), QStringLiteral("ask other.example")}));

    // A later turn has a flow of its own and may ask again while the first card still waits.
    DoorFlow laterTurn(false, true, steps.operations());
    laterTurn.requestDoor(QUrl(QStringLiteral("https://site.example/c")));
    drainDoorEvents();
    EXPECT_EQ(steps.log.size(), 3);

    // Once the owner said no, the same turn may ask about the site again.
    steps.answers[0].resolve(false);
    drainDoorEvents();
    flow.requestDoor(QUrl(QStringLiteral("https://site.example/d")));
    drainDoorEvents();
    EXPECT_EQ(steps.log.size(), 4);
    EXPECT_EQ(steps.log.last(), QStringLiteral("ask site.example"));
}

TEST(DoorFlow, the_owner_signing_in_is_remembered_and_wakes_the_agent_and_nothing_less_does) {
    const QUrl url(QStringLiteral("https://www.site.example/inbox?id=3"));
    const QString site = QStringLiteral("site.example");
    struct Case {
        const char* name;
        bool ownerSaysYes;
        bool windowAnswer;
        QStringList log;
    };
    const QString asked = QStringLiteral("ask ") + site;
    const QString window = QStringLiteral("window ") + url.toString() + QLatin1Char(' ') + site;
    const Case cases[] = {
        {"no", false, true, {asked}},
        {"a window closed without success", true, false, {asked, window}},
        {"signed in", true, true,
         {asked, window, QStringLiteral("remember ") + site, QStringLiteral("wake ") + doorOpenedTask(url)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorSteps steps;
        steps.windowAnswer = c.windowAnswer;
        DoorFlow flow(false, true, steps.operations());
        flow.requestDoor(url);
        drainDoorEvents();
        ASSERT_EQ(steps.answers.size(), 1);
        steps.answers[0].resolve(c.ownerSaysYes);
        drainDoorEvents();
        EXPECT_EQ(steps.log, c.log);
        EXPECT_TRUE(steps.errors.isEmpty());
    }
    EXPECT_TRUE(doorOpenedTask(url).contains(QStringLiteral(" Read https://www.site.example/inbox?id=3 now — ")));
}

TEST(DoorFlow, a_failing_request_is_reported_and_frees_its_site) {
    DoorSteps steps;
    steps.askFails = true;
    DoorFlow flow(false, true, steps.operations());
    flow.requestDoor(QUrl(QStringLiteral("https://site.example/")));
    drainDoorEvents();
    EXPECT_EQ(steps.errors, QStringList{QStringLiteral("no link")});
    flow.requestDoor(QUrl(QStringLiteral("https://site.example/")));
    drainDoorEvents();
    EXPECT_EQ(steps.log.size(), 2);
}

}  // namespace
}  // namespace ostrel
