#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "tests/features/local_agents/logic/channel/channel_golden.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using channel_golden::expectMatchesGolden;

TEST(SystemPrompt, four_combinations_of_behavior_and_persona) {
    struct Case {
        const char* golden;
        QString behavior;
        QString persona;
    };
    const Case cases[] = {
        {"system_prompt_plain.txt", QStringLiteral("  \n "), QString()},
        {"system_prompt_behavior.txt", QStringLiteral("\n\nBe brief in groups.\nNever post links.\n\n"), QString()},
        {"system_prompt_persona.txt", QString(), QStringLiteral("\nYou maintain the billing service.\n")},
        {"system_prompt_both.txt", QStringLiteral("Be brief in groups."), QStringLiteral("Use the staging database.")},
    };
    for (const Case& c : cases) {
        expectMatchesGolden(composeSystemPrompt(c.behavior, c.persona), QString::fromLatin1(c.golden));
    }
}

TEST(SystemPrompt, turn_notices) {
    expectMatchesGolden(renderWorkspaceLocationPrompt(QStringLiteral("/home/ann/agents/helper")),
                        QStringLiteral("workspace_block.txt"));
    expectMatchesGolden(renderDeclaredServiceTurnPrompt(QStringLiteral("Scout")),
                        QStringLiteral("declared_block_nickname.txt"));
    expectMatchesGolden(renderDeclaredServiceTurnPrompt(QString()), QStringLiteral("declared_block_plain.txt"));
    expectMatchesGolden(toolsUnavailablePrompt(), QStringLiteral("tools_unavailable.txt"));
    expectMatchesGolden(renderDeclaredServiceRepairPrompt(
                            QStringLiteral("/usr/local/bin/scout --serve"), QStringLiteral("exit 127: node: not found"),
                            QStringLiteral("/usr/bin:/bin"), 600, QStringLiteral("/home/ann/project")),
                        QStringLiteral("repair_report.txt"));
}

}  // namespace
}  // namespace ostrel
