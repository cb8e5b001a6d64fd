// Screenshots of the agent cards for a person to look at: the ask card live, answered and expired,
// the permission card and the result pill, light and dark, in English and Chinese.
#include "app/features/chat/presentation/bubbles/agent_ask_card.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/json/json.h"
#include "tests/features/chat/agent_cards/agent_cards_env.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The marker's kind decides which fields are filled: a permission ask has command lines and a
// detail, a choice ask has options. The two lifetimes, 90 s and 600 s, are what the start times in
// the gallery are measured against.
AskCardContent galleryAsk(AskKind kind) {
    AskCardContent card;
    card.marker.id = kind == AskKind::permission ? QStringLiteral("ASKPERM") : QStringLiteral("ASKCHOICE");
    card.marker.kind = kind;
    card.marker.ttl = kind == AskKind::permission ? 90s : 600s;
    if (kind == AskKind::permission) {
        card.title = QStringLiteral("Run a shell command in ~/projects/ostrel?");
        card.lines = {QStringLiteral("git clean -fdx"), QStringLiteral("cmake --build build -j2")};
        card.detail = QStringLiteral("Removes every untracked file in the work tree.");
    } else {
        card.title = QStringLiteral("Which branch should I rebase onto? 请选择分支");
        card.options = {QStringLiteral("main"), QStringLiteral("release/1.4"), QStringLiteral("Drop my changes")};
        // Option indexes count from 0, so 2 marks "Drop my changes".
        card.marker.dangerOptions = {2};
    }
    return card;
}

TEST(AgentCardsGallery, gallery_every_card_state_light_and_dark_in_english_and_chinese) {
    for (const bool dark : {false, true}) {
        for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)}) {
            // Declared before the environment, so the cards are built in this look and are gone
            // before it is reset.
            test::AgentCardsLook look(dark, locale);
            test::AgentCardsEnv env(560);
            env.agents->agentNames.insert("agt_1", QStringLiteral("Scout 侦察员"));
            // The gallery presses no button, so the answer callback can finish at once without
            // sending anything.
            const auto noAnswer = [](QString) -> QCoro::Task<void> { co_return; };
            const qint64 now = env.scheduler->nowMs();
            // Started 20 s ago with a 90 s lifetime, so 70 s remain now and 55 s after the 15 s
            // advance below.
            env.add(new AgentAskCard(env.container, galleryAsk(AskKind::permission), now - 20'000, std::nullopt, noAnswer));
            env.add(new AgentAskCard(env.container, galleryAsk(AskKind::choice), now, std::nullopt, noAnswer));
            // Already answered with option 2, the dangerous one, so the picture covers a chosen
            // danger option.
            env.add(new AgentAskCard(env.container, galleryAsk(AskKind::choice), now, QStringLiteral("choice:2"), noAnswer));
            // Started 120 s ago with a lifetime of 90 s, so it ran out 30 s before it was built.
            env.add(new AgentAskCard(env.container, galleryAsk(AskKind::permission), now - 120'000, std::nullopt, noAnswer));
            // The deadline is a point in time, not a duration. Of the 45 s left at first showing,
            // 30 s remain after the advance, which leaves the pie two thirds full.
            PermissionRequest request{.requestId = QStringLiteral("prq_1"),
                                      .agentId = QStringLiteral("agt_1"),
                                      .chatId = QStringLiteral("cnv_1"),
                                      .operation = QStringLiteral("friend.add"),
                                      .label = QStringLiteral("Ann Lee (@ann)"),
                                      .hint = QStringLiteral("You met at the design meetup."),
                                      .expiresAt = now + 45'000};
            env.add(new PermissionRequestCard(env.container, request));
            Message result;
            result.id = QStringLiteral("m-result");
            // The receipt needs the outcome together with the operation; with one of them missing
            // the pill would fall back to the message text, and this message has none.
            result.metadata = JsonValue(Json{{"kind", "permission_result"}, {"outcome", "allow_once"}, {"operation", "friend.add"}});
            env.add(makePermissionResultBubble(env.container, result));
            // Time moves after the cards are built, so the countdowns are pictured partly run
            // down.
            env.scheduler->advance(15s);
            test::frames(3);
            // The window opens 640 high, so it is fitted to the height the finished column asks
            // for, and the frames after it let the new size take effect.
            env.window->resize(560, env.window->sizeHint().height());
            test::frames(2);
            const QString name = QStringLiteral("agent_cards_%1_%2").arg(dark ? "dark" : "light", locale.name());
            // Checks that a picture was written, not what it looks like; theme and locale in the
            // name keep the four runs from overwriting one another.
            EXPECT_FALSE(test::saveSnapshot(*env.window, name).isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
