#include "app/features/local_agents/logic/channel/turn_outcome_texts.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/agent_fakes/scripted_host.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const AppLocalizations& englishTexts() { return lookupAppLocalizations(u"en"); }

TEST(TurnOutcomeTexts, failure_texts) {
    struct Case {
        HostTurnFailure failure;
        std::optional<QString> detail;
        bool resumable;
        const char* expected;
    };
    const Case cases[] = {
        {HostTurnFailure::timeout, std::nullopt, true,
         "That did not finish in time. Say it again and I will pick up where I left off; if the limit keeps running "
         "out, /timeout can raise it."},
        {HostTurnFailure::timeout, QStringLiteral("killed"), false,
         "That did not finish in time. Say it again, or check the computer to see where it is stuck."},
        {HostTurnFailure::notLoggedIn, std::nullopt, false,
         "Scripted Host on the computer needs signing in again — run `scripted` in a terminal and finish `/login`."},
        {HostTurnFailure::quotaExhausted, std::nullopt, true,
         "You've hit today's usage limit. It resets tomorrow — or you can raise it in settings."},
        {HostTurnFailure::other, QStringLiteral(" \n "), false, "Something went wrong running this on the computer."},
        {HostTurnFailure::other, std::nullopt, false, "Something went wrong running this on the computer."},
        {HostTurnFailure::other, QStringLiteral("  exit status 2\n"), false,
         "Something went wrong running this on the computer: exit status 2"},
    };
    test::ScriptedHost host;
    host.terminal = QStringLiteral("scripted");
    host.login = QStringLiteral("/login");
    for (const Case& c : cases) {
        EXPECT_EQ(describeFailure(c.failure, c.detail, c.resumable, host, englishTexts()), QString::fromUtf8(c.expected))
            << c.expected;
    }
}

TEST(TurnOutcomeTexts, repair_report_once_per_detail_of_a_declared_other_failure) {
    struct Case {
        const char* name;
        std::optional<QString> previous;
        std::optional<HostTurnFailure> failure;
        bool declared;
        bool attach;
    };
    const QString detail = QStringLiteral("exit 127");
    const Case cases[] = {
        {"first failure", std::nullopt, HostTurnFailure::other, true, true},
        {"new detail", QStringLiteral("exit 1"), HostTurnFailure::other, true, true},
        {"same detail again", detail, HostTurnFailure::other, true, false},
        {"not declared", std::nullopt, HostTurnFailure::other, false, false},
        {"a time-out", std::nullopt, HostTurnFailure::timeout, true, false},
        {"no failure", std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shouldAttachRepairPrompt(c.previous, detail, c.failure, c.declared), c.attach) << c.name;
    }
}

TEST(TurnOutcomeTexts, advisory_decisions_and_texts) {
    const HostAdvisory stale{HostAdvisoryKind::browserOriginStaleDenial, QStringLiteral("example.org")};
    const HostAdvisory never{HostAdvisoryKind::toolSurfaceNeverConnected, QStringLiteral("Hostly")};
    EXPECT_EQ(decideAdvisory(stale, QStringLiteral("Hostly"), false), stale);
    EXPECT_EQ(decideAdvisory(std::nullopt, QStringLiteral("Hostly"), false), never);
    EXPECT_EQ(decideAdvisory(std::nullopt, QStringLiteral("Hostly"), true), std::nullopt);
    EXPECT_EQ(decideAdvisory(std::nullopt, QStringLiteral("Hostly"), std::nullopt), std::nullopt);

    EXPECT_TRUE(describeAdvisory(stale, englishTexts())
                    .startsWith(QStringLiteral("(By the way: my visit to example.org was blocked — Codex on the "
                                               "computer has not authorised that site. Open")));
    EXPECT_TRUE(describeAdvisory(never, englishTexts())
                    .contains(QStringLiteral("if it keeps happening, Hostly's setup probably no longer matches")));
}

}  // namespace
}  // namespace ostrel
