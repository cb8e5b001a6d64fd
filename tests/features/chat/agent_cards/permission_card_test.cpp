// The permission request card: the countdown and pie from its first showing, expiry, the three
// decisions (one per double click), failures, the asking agent's name; and the result pill.
#include "app/core/text/permission_receipt.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "tests/features/chat/agent_cards/agent_cards_env.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

PermissionRequest pendingRequest(qint64 expiresAt, QString agentId = QStringLiteral("agt_1")) {
    return PermissionRequest{.requestId = QStringLiteral("prq_1"),
                             .agentId = std::move(agentId),
                             .chatId = QStringLiteral("cnv_1"),
                             .operation = QStringLiteral("friend.add"),
                             .label = QStringLiteral("Ann Lee"),
                             .hint = QStringLiteral("Met at the fair"),
                             .expiresAt = expiresAt};
}

// The request goes into the fake's open list before the card is built, so a test can watch it
// leave that list when it is resolved. A negative expiresInMs gives a request that has already run
// out. The window owns the returned card.
PermissionRequestCard* openCard(test::AgentCardsEnv& env, qint64 expiresInMs, QString agentId = QStringLiteral("agt_1")) {
    PermissionRequest request = pendingRequest(env.scheduler->nowMs() + expiresInMs, std::move(agentId));
    env.requests->open.push_back(request);
    return env.add(new PermissionRequestCard(env.container, request));
}

// Indexes follow the button order: 0 allows once, 1 allows for good, 2 denies. at() asserts on an
// index outside the list in debug builds.
void pressDecision(PermissionRequestCard* card, int index) {
    QTest::mouseClick(card->actions()->buttons().at(index), Qt::LeftButton);
}

TEST(PermissionRequestCard, countdown_and_pie_run_from_the_first_showing_and_expiry_resolves_at_the_next_tick) {
    test::AgentCardsEnv env;
    auto* soon = openCard(env, 4200);
    // 4200 ms is 4.2 s, shown as 5.
    EXPECT_EQ(soon->countdownText(), "5s") << "whole seconds, rounded up";
    EXPECT_DOUBLE_EQ(soon->findChild<CountdownPie*>()->painter().fraction, 1.0);
    env.scheduler->advance(2100ms);
    // 2100 of the 4200 ms are left, so the pie is at 0.5, and 2.1 s rounds up to 3.
    EXPECT_DOUBLE_EQ(soon->progress(), 0.5) << "the pie empties over the time left when the card appeared";
    EXPECT_EQ(soon->countdownText(), "3s");
    EXPECT_TRUE(env.requests->resolved.isEmpty());

    test::AgentCardsEnv late;
    // The deadline is 3 s in the past; both the countdown and the pie stop at zero instead of
    // going negative.
    auto* expired = openCard(late, -3000);
    EXPECT_EQ(expired->countdownText(), "0s");
    EXPECT_DOUBLE_EQ(expired->progress(), 0.0);
    // The tick comes 1000 ms after the card appears: 999 ms leaves the request open and one more
    // resolves it. Even a request that was late from the start waits for that tick.
    late.scheduler->advance(999ms);
    EXPECT_TRUE(late.requests->resolved.isEmpty()) << "nothing happens before the first tick";
    late.scheduler->advance(1ms);
    EXPECT_EQ(late.requests->resolved, QStringList{"prq_1"});
    EXPECT_TRUE(late.agents->decisions.isEmpty()) << "no answer is sent on expiry";
}

TEST(PermissionRequestCard, each_button_sends_its_outcome_once_and_success_resolves_the_request) {
    const char* outcomes[] = {"allow_once", "allow_always", "deny_once"};
    for (int button = 0; button < 3; ++button) {
        SCOPED_TRACE(outcomes[button]);
        test::AgentCardsEnv env;
        // The gate holds back the fake's reply, so the presses below arrive while the first
        // decision is still under way.
        env.agents->decisionGate = std::make_shared<SharedCompletion<bool>>();
        auto* card = openCard(env, 60'000);
        EXPECT_EQ(card->actions()->buttons().at(0)->kind(), AppButtonKind::primary);
        // The same button twice stands for a double click, then a neighbour is tried; (button + 1)
        // % 3 wraps from the last button to the first. Just the first press may reach the
        // repository.
        pressDecision(card, button);
        pressDecision(card, button);
        pressDecision(card, (button + 1) % 3);
        EXPECT_EQ(env.agents->decisions, QStringList{QStringLiteral("agt_1/prq_1/") + outcomes[button]});
        EXPECT_TRUE(card->isDeciding());

        // The reply comes back through a coroutine, so the outcome has to be waited for instead of
        // read straight away.
        env.agents->decisionGate->resolve(true);
        ASSERT_TRUE(test::waitUntil([&] { return !env.requests->resolved.isEmpty(); }));
        EXPECT_EQ(env.requests->resolved, QStringList{"prq_1"});
        EXPECT_TRUE(env.requests->open.isEmpty());
        EXPECT_TRUE(env.snacks->snacks.isEmpty());
    }
}

TEST(PermissionRequestCard, a_failed_decision_keeps_the_card_answerable_and_shows_the_error) {
    test::AgentCardsEnv env;
    // While this is set the fake repository's calls fail with it.
    env.agents->failure = std::make_exception_ptr(AppException(QStringLiteral("service unavailable")));
    auto* card = openCard(env, 60'000);
    pressDecision(card, 0);
    // Presses are ignored while a decision is under way, so the retry below must wait until this
    // one has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !card->isDeciding(); }));
    // Ends the test on a wrong count, because the next lines index into the list.
    ASSERT_EQ(env.snacks->snacks.size(), 1);
    EXPECT_EQ(env.snacks->snacks[0].type, AppSnackType::error);
    // The expected text is worked out from an equal exception, so a change of wording or language
    // does not break the test.
    EXPECT_EQ(env.snacks->snacks[0].message,
              humanError(std::make_exception_ptr(AppException(QStringLiteral("service unavailable"))), activeAppLocalizations()));
    EXPECT_TRUE(env.requests->resolved.isEmpty());

    // The retry uses another button, so the two records can be told apart. The fake notes the
    // failed attempt too, which is why both show up in the list below.
    env.agents->failure = nullptr;
    pressDecision(card, 2);
    ASSERT_TRUE(test::waitUntil([&] { return !env.requests->resolved.isEmpty(); }));
    EXPECT_EQ(env.agents->decisions, (QStringList{"agt_1/prq_1/allow_once", "agt_1/prq_1/deny_once"}));
}

TEST(PermissionRequestCard, names_the_agent_that_asked_by_its_agent_id) {
    test::AgentCardsEnv env;
    // The name has to be known before the card is built and asks for it.
    env.agents->agentNames.insert("agt_1", "Scout");
    auto* named = openCard(env, 60'000);
    ASSERT_TRUE(test::waitUntil([&] { return named->titleText() == "Scout requests"; }));
    EXPECT_TRUE(env.agents->calls.contains("agt_1"));

    // A wait for the fallback title could end before the lookup has answered, so a few frames pass
    // first and the title is read after them.
    auto* unnamed = openCard(env, 60'000, QStringLiteral("agt_unknown"));
    test::frames(3);
    EXPECT_EQ(unnamed->titleText(), "An Agent requests");
    // A failed lookup must end in the same title as an unknown agent. The id is one not used
    // before, so no earlier answer can stand in for the failure.
    env.agents->failure = std::make_exception_ptr(AppException(QStringLiteral("offline")));
    auto* failed = openCard(env, 60'000, QStringLiteral("agt_2"));
    test::frames(3);
    EXPECT_EQ(failed->titleText(), "An Agent requests");
}

// Absent metadata and empty text leave their fields untouched, so a test can build a message with
// neither and reach the last fallback.
Message permissionResult(std::optional<Json> metadata, QString text = {}) {
    Message message;
    message.id = QStringLiteral("m-result");
    if (metadata) message.metadata = JsonValue(*metadata);
    if (!text.isEmpty()) message.fragments = {TextFragment{text}};
    return message;
}

TEST(PermissionResultBubble, a_known_outcome_is_a_receipt_with_its_icon_else_the_message_text) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const QString friendAdd = operationLabel(l10n, "friend.add");
    struct Case {
        const char* name;
        std::optional<Json> metadata;
        QString text;
        PermissionResultContent expected;
    };
    // The text "x" in the first case must not appear, which shows that the receipt wins over the
    // message text. Where both places name an outcome, the metadata's deny_once beats the
    // payload's approved. An unknown outcome, or a known one without an operation, yields the text
    // with no icon, and with no text either a fixed sentence remains.
    const Case cases[] = {
        {"allow_always", Json{{"kind", "permission_result"}, {"outcome", "allow_always"}, {"operation", "friend.add"}}, "x",
         {permissionReceiptLine(l10n, PermissionReceiptOutcome::allowed, friendAdd), 0xE15A}},
        {"in the payload", Json{{"payload", {{"outcome", "expired"}, {"operation", "friend.add"}}}}, "",
         {permissionReceiptLine(l10n, PermissionReceiptOutcome::expired, friendAdd), 0xE556}},
        {"metadata before payload",
         Json{{"outcome", "deny_once"}, {"operation", "friend.add"}, {"payload", {{"outcome", "approved"}}}}, "",
         {permissionReceiptLine(l10n, PermissionReceiptOutcome::denied, friendAdd), 0xE0E1}},
        {"timeout is no outcome", Json{{"outcome", "timeout"}, {"operation", "friend.add"}}, "Timed out", {"Timed out", std::nullopt}},
        {"no operation", Json{{"outcome", "failed"}}, "Failed", {"Failed", std::nullopt}},
        {"nothing at all", std::nullopt, "", {"Permission request handled", std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(permissionResultContent(l10n, permissionResult(c.metadata, c.text)), c.expected) << c.name;

    // Without a known outcome, a leading status glyph of the text becomes the pill's icon.
    test::AgentCardsEnv env;
    // The check mark is cut from the text together with the space after it, and it maps to the
    // same icon as the allowed receipt above.
    auto* pill = env.add(makePermissionResultBubble(env.container, permissionResult(Json{{"outcome", "timeout"}}, "✅ Done")));
    EXPECT_EQ(pill->shownText(), "Done");
    EXPECT_EQ(pill->shownIcon(), 0xE15A);
    // The object name ends in the message id, here "m-result".
    EXPECT_EQ(pill->objectName(), "perm-result-m-result");
}

}  // namespace
}  // namespace ostrel
