// The agent ask card: its countdown and ticker on fake time, one answer per press, the reply
// marker its answers carry in every language, and the result line.
#include "app/core/models/ask_marker.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/features/chat/presentation/bubbles/agent_ask_card.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "app/framework/errors/app_exception.h"
#include "tests/features/chat/agent_cards/agent_cards_env.h"

#include <QLabel>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Phase = AgentAskCard::Phase;

// Puts ask cards on a fake scheduler and checks what they show, how often they tick and what they
// send. askContent makes the card data, AnswerLog stands in for the chat by recording each answer
// and, if told to, holding or failing the send, and pressAnswer clicks a button by index. Sending
// an answer does not settle a card: it goes back to live until setResolution supplies an outcome
// or its time runs out. A last test parses a complete message into a card and measures its wrapped
// title.
AskCardContent askContent(AskKind kind, std::chrono::seconds ttl, QStringList options = {}) {
    AskCardContent card;
    card.marker.id = QStringLiteral("01HASK0000ABCDEF");
    card.marker.kind = kind;
    card.marker.ttl = ttl;
    card.title = kind == AskKind::permission ? QStringLiteral("Run this command?") : QStringLiteral("Which branch?");
    card.lines = kind == AskKind::permission ? QStringList{QStringLiteral("rm -rf build"), QStringLiteral("make")} : QStringList{};
    card.options = std::move(options);
    return card;
}

/// Records every answer text; a set gate keeps the send waiting.
struct AnswerLog {
    QStringList texts;
    std::shared_ptr<SharedCompletion<bool>> gate;
    bool fail = false;
    std::function<QCoro::Task<void>(QString)> callback() {
        // The text is taken by value, so it lives in the coroutine across the wait. The log itself
        // is reached through the captured pointer and must outlive a send that is still held.
        return [this](QString text) -> QCoro::Task<void> {
            texts.push_back(text);
            // The local copy keeps the completion alive until the wait ends, even if the test
            // resets gate meanwhile.
            if (const std::shared_ptr<SharedCompletion<bool>> waiting = gate) {
                auto holding = waiting->wait();
                co_await std::move(holding);
            }
            // Checked after the wait, so a test can decide on failure while the send is held.
            if (fail) throw AppException(QStringLiteral("the chat is gone"));
        };
    }
};

void pressAnswer(AgentAskCard* card, int index) {
    // This assert leaves just the helper; the test that called it runs on.
    ASSERT_NE(card->actions(), nullptr);
    QTest::mouseClick(card->actions()->buttons().at(index), Qt::LeftButton);
}

TEST(AgentAskCard, countdown_reading_width_and_ticker_from_the_first_showing) {
    struct Case {
        const char* name;
        std::chrono::seconds ttl;
        std::chrono::seconds age;
        const char* text;
        /// The text whose width the countdown keeps while it counts down.
        const char* widest;
        std::optional<std::chrono::milliseconds> tick;
        qreal progress;
    };
    // The expected width text has the shape of the first reading with 8 for each digit, so 90s
    // gives 88s, 10m gives 88m and 3h gives 8h. Progress is the share left, 30 of 60 s being 0.5,
    // and the step is 1 s for the short waits and 20 s for the long ones.
    const Case cases[] = {
        {"90 s", 90s, 0s, "90s", "88s", 1s, 1.0},
        {"10 min", 600s, 0s, "10m", "88m", 20s, 1.0},
        {"30 s left of 60", 60s, 30s, "30s", "88s", 1s, 0.5},
        {"3 h", 3h, 0s, "3h", "8h", 20s, 1.0},
        {"ttl 0", 0s, 0s, "", "", std::nullopt, 0.0},
        {"long gone", 60s, 120s, "", "", std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AgentCardsEnv env;
        AnswerLog log;
        // The creation time is set back by the age, so a card can start part-used or already over
        // at its first showing.
        auto* card = env.add(new AgentAskCard(env.container, askContent(AskKind::permission, c.ttl),
                                              env.scheduler->nowMs() - std::chrono::milliseconds(c.age).count(),
                                              std::nullopt, log.callback()));
        EXPECT_EQ(card->tickInterval(), c.tick);
        EXPECT_DOUBLE_EQ(card->progress(), c.progress);
        if (c.tick) {
            EXPECT_EQ(card->phase(), Phase::live);
            EXPECT_EQ(card->countdownText(), c.text);
            const QLabel* countdown = card->findChild<QLabel*>("ask-card-countdown");
            ASSERT_NE(countdown, nullptr);
            EXPECT_EQ(countdown->minimumWidth(), int(std::ceil(QFontMetricsF(countdown->font()).horizontalAdvance(c.widest))));
        } else {
            EXPECT_EQ(card->phase(), Phase::expired);
            EXPECT_EQ(card->resultText(), "Expired · treated as denied");
            EXPECT_EQ(card->actions(), nullptr);
        }
    }
}

TEST(AgentAskCard, the_ticker_steps_20_s_until_two_minutes_remain_then_every_second_until_expiry) {
    test::AgentCardsEnv env;
    AnswerLog log;
    auto* card = env.add(new AgentAskCard(env.container, askContent(AskKind::choice, 600s, {"main", "dev"}),
                                          env.scheduler->nowMs(), std::nullopt, log.callback()));
    // 480 of 600 s leave exactly 120, which still reads in minutes and keeps the 20 s step. The
    // next tick, at 500 s, finds 100 s left and changes both.
    env.scheduler->advance(480s);
    EXPECT_EQ(card->countdownText(), "2m");
    EXPECT_EQ(card->tickInterval(), 20s);
    env.scheduler->advance(19s);
    EXPECT_EQ(card->tickInterval(), 20s) << "no tick between 480 s and 500 s";
    env.scheduler->advance(1s);
    EXPECT_EQ(card->countdownText(), "100s");
    EXPECT_EQ(card->tickInterval(), 1s);
    env.scheduler->advance(1s);
    EXPECT_EQ(card->findChild<QLabel*>("ask-card-countdown")->text(), "99s") << "the shown text moves every second";
    // Adds up to the full 600 s: 480 + 19 + 1 + 1 + 99. A choice that expires says nobody
    // answered, while a permission counts as denied.
    env.scheduler->advance(99s);
    EXPECT_EQ(card->phase(), Phase::expired);
    EXPECT_EQ(card->resultText(), "Expired · nobody answered in time");
    EXPECT_EQ(card->tickInterval(), std::nullopt);
    EXPECT_EQ(env.scheduler->pendingCount(), 0) << "the ticker stopped for good";
}

TEST(AgentAskCard, a_double_press_sends_one_answer_and_a_failed_send_shows_a_snack_and_takes_answers_again) {
    test::AgentCardsEnv env;
    AnswerLog log;
    // An unresolved gate keeps the first send open, so the two further presses arrive while the
    // card is sending.
    log.gate = std::make_shared<SharedCompletion<bool>>();
    auto* card = env.add(new AgentAskCard(env.container, askContent(AskKind::permission, 90s), env.scheduler->nowMs(),
                                          std::nullopt, log.callback()));
    pressAnswer(card, 0);
    pressAnswer(card, 0);
    pressAnswer(card, 2);
    ASSERT_EQ(log.texts.size(), 1);
    EXPECT_EQ(parseAskReplyMarker(log.texts[0])->outcome, "allow");
    EXPECT_EQ(card->phase(), Phase::sending);
    EXPECT_TRUE(card->actions()->buttons().at(1)->isInactive());

    // Set before the gate opens, because the held send looks at this flag as soon as it resumes.
    log.fail = true;
    log.gate->resolve(true);
    ASSERT_TRUE(test::waitUntil([&] { return card->phase() == Phase::live; }));
    ASSERT_EQ(env.snacks->snacks.size(), 1);
    EXPECT_EQ(env.snacks->snacks[0].type, AppSnackType::error);
    EXPECT_EQ(env.snacks->snacks[0].message,
              humanError(std::make_exception_ptr(AppException(QStringLiteral("the chat is gone"))), activeAppLocalizations()));
    EXPECT_FALSE(card->actions()->buttons().at(0)->isInactive());

    log.gate.reset();
    log.fail = false;
    pressAnswer(card, 2);
    EXPECT_EQ(log.texts.size(), 2) << "answering again after a failure";
    EXPECT_EQ(card->phase(), Phase::live) << "the card waits for the answer to show up in the chat";
}

TEST(AgentAskCard, answers_carry_the_reply_marker_and_the_marker_turns_the_card_answered_in_every_language) {
    const QLocale locales[] = {QLocale(QLocale::English), QLocale(QLocale::Spanish), QLocale(QLocale::Japanese),
                               QLocale(QLocale::Korean), QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China),
                               QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan)};
    // Indexed by button like labels below, so 0 is allow, 1 is allow_always and 2 is deny.
    const char* outcomes[] = {"allow", "allow_always", "deny"};
    for (const QLocale& locale : locales) {
        // Comes before the texts are fetched, since activeAppLocalizations follows the language
        // this object sets.
        test::AgentCardsLook look(false, locale);
        const AppLocalizations& l10n = activeAppLocalizations();
        const QString labels[] = {l10n.agentPermissionStateAllow(), l10n.agentAskCardAllowAlways(), l10n.agentAskCardDeny()};
        for (int button = 0; button < 3; ++button) {
            SCOPED_TRACE(l10n.localeName().toStdString() + " " + outcomes[button]);
            test::AgentCardsEnv env;
            AnswerLog log;
            const AskCardContent content = askContent(AskKind::permission, 90s);
            auto* card = env.add(new AgentAskCard(env.container, content, env.scheduler->nowMs(), std::nullopt, log.callback()));
            pressAnswer(card, button);
            ASSERT_EQ(log.texts.size(), 1);
            const QString sent = log.texts[0];
            EXPECT_EQ(stripAskMarkers(sent), labels[button]) << "the visible text is the button's label";
            const std::optional<AskReplyMarker> marker = parseAskReplyMarker(sent);
            ASSERT_TRUE(marker.has_value());
            EXPECT_EQ(marker->id, content.marker.id);
            EXPECT_EQ(marker->outcome, outcomes[button]);

            // The sent answer, back in the chat's timeline, is what settles the card.
            Message answer;
            answer.id = QStringLiteral("m-answer");
            answer.fragments = {TextFragment{sent}};
            // Answers are looked up by the id in the reply marker, the one the card was created
            // with, so the message's own id plays no part.
            const AgentAskAnswers answers = agentAskAnswersIn({answer});
            card->setResolution(answers.value(content.marker.id));
            EXPECT_EQ(card->phase(), Phase::answered);
            EXPECT_EQ(card->resultText(), l10n.agentAskCardAnswered(labels[button]));
        }
    }
}

TEST(AgentAskCard, choices_send_their_number_and_the_result_line_names_the_outcome) {
    test::AgentCardsEnv env;
    AnswerLog log;
    AskCardContent content = askContent(AskKind::choice, 90s, {"Keep going", "Start over"});
    // Danger options count from 0, so 1 marks the second button. The outcome counts from 1, which
    // is why pressing that same button sends choice:2.
    content.marker.dangerOptions = {1};
    auto* card = env.add(new AgentAskCard(env.container, content, env.scheduler->nowMs(), std::nullopt, log.callback()));
    EXPECT_EQ(card->actions()->buttons().at(0)->kind(), AppButtonKind::primary);
    EXPECT_EQ(card->actions()->buttons().at(1)->kind(), AppButtonKind::danger);
    pressAnswer(card, 1);
    ASSERT_EQ(log.texts.size(), 1);
    EXPECT_EQ(parseAskReplyMarker(log.texts[0])->outcome, "choice:2");
    EXPECT_EQ(stripAskMarkers(log.texts[0]), "Start over");

    // choice:2 resolves to the second label. With two options choice:3 is out of range and
    // choice:x is no number, so both are shown as they came.
    const std::pair<std::optional<QString>, const char*> results[] = {
        {"choice:2", "You answered · Start over"},
        {"choice:3", "You answered · choice:3"},
        {"choice:x", "You answered · choice:x"},
        {"allow", "You answered · Allow"},
        {"timeout", "Expired · nobody answered in time"},
        {"stopped", "Stopped · nothing was answered"},
    };
    // One card takes the outcomes in turn, each replacing the last. stopped has to stay at the end
    // because the phase check after the loop relies on it.
    for (const auto& [resolution, text] : results) {
        card->setResolution(resolution);
        EXPECT_EQ(card->resultText(), text) << resolution.value_or("none").toStdString();
    }
    EXPECT_EQ(card->phase(), Phase::stopped) << "the turn was stopped while the card waited";
    EXPECT_EQ(card->tickInterval(), std::nullopt) << "a settled card stops ticking";
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(AgentAskCard, a_long_title_wraps_whole_at_the_bubbles_card_width) {
    // One flag switches both theme and language: the light run is in English, the dark run in
    // Simplified Chinese.
    for (const bool dark : {false, true}) {
        const QLocale locale = dark ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China) : QLocale(QLocale::English);
        test::AgentCardsLook look(dark, locale);
        const AppLocalizations& texts = activeAppLocalizations();
        // The machine channel's welcome card: the longest title any card carries.
        const QString title = texts.machineChannelGreetingTitle();
        // Assembled in the form parseAskCard reads: the title, a blank line, the numbered options,
        // a blank line and the hint, with a marker that announces two choices and 600 s.
        const QString text = withAskMarker(title + QStringLiteral("\n\n1. ") + texts.machineChannelGreetingTry() +
                                               QStringLiteral("\n2. ") + texts.machineChannelGreetingOff() + QStringLiteral("\n\n") +
                                               texts.machineChannelGreetingHint() + QStringLiteral("\n"),
                                           buildAskMarker(QStringLiteral("01HASK0000GREET1"), AskKind::choice, 2, 600s));
        const std::optional<AskCardContent> content = parseAskCard(text);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->title, title);
        test::AgentCardsEnv env(320);
        AnswerLog log;
        auto* card = env.add(new AgentAskCard(env.container, *content, env.scheduler->nowMs(), std::nullopt, log.callback()));
        test::frames(3);
        QLabel* shown = nullptr;
        // Matching the label's text exactly also shows that the title was not shortened; a title
        // that was would leave shown null and fail the assert.
        for (QLabel* label : card->findChildren<QLabel*>())
            if (label->text() == title) shown = label;
        ASSERT_NE(shown, nullptr);
        // heightForWidth is the height the wrapped text needs at the label's present width, so a
        // smaller label would cut off lines.
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the title is cut off in " << locale.name().toStdString();
        EXPECT_FALSE(test::saveSnapshot(*env.window, QStringLiteral("ask_card_long_title_") + locale.name()).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
