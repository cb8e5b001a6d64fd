// The answer buttons of the agent cards: which arrangement a width gets, and where the buttons go.
#include "app/core/widgets/app_button.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "tests/features/chat/agent_cards/agent_cards_env.h"

#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Layout = AgentCardActionsLayout;

// Neighbouring buttons have a gap of 8 between them, so n labels add n - 1 gaps: two labels
// measuring 60 and 50 need 60 + 50 + 8 = 118. An empty list would give -8, so pass at least one
// label.
qreal rowWidthOf(const QStringList& labels) {
    qreal total = 8 * (labels.size() - 1);
    for (const QString& label : labels) total += AgentCardActions::buttonWidth(label);
    return total;
}

TEST(AgentCardActions, the_arrangement_follows_the_width_and_the_platform) {
    const QStringList twoShort{"Allow", "Deny"};
    const QStringList threeLong{"Reinstall every dependency from scratch", "Keep the cache and retry the build",
                                "Give up and report the failure"};
    const QStringList oneLong{"Allow", "Allow this agent to act for me from now on"};
    const qreal twoRow = rowWidthOf(twoShort);
    // In the split arrangement both halves are equally wide, so the wider label sets the size of
    // both, and the gap is 12 instead of the row's 8. Labels measuring 60 and 50 need 2 * 60 + 12
    // = 132.
    const qreal splitNeed = 2 * std::max(AgentCardActions::buttonWidth("Allow"), AgentCardActions::buttonWidth("Deny")) + 12;
    struct Case {
        const char* name;
        QStringList labels;
        bool desktop;
        qreal width;
        Layout expected;
    };
    // The exact width still fits and one pixel less falls back to the stack. A width of -1 means
    // no limit, which gives the desktop its row even for labels that stack at 420, while compact
    // stacks. In the 320 case a half has (320 - 12) / 2 = 154 pixels, too few for the long label.
    const Case cases[] = {
        {"desktop, fits", twoShort, true, 480, Layout::trailingRow},
        {"desktop, exactly the row", twoShort, true, twoRow, Layout::trailingRow},
        {"desktop, a pixel short", twoShort, true, twoRow - 1, Layout::stack},
        {"desktop, long labels", threeLong, true, 420, Layout::stack},
        {"desktop, unbounded", threeLong, true, -1, Layout::trailingRow},
        {"compact, two short halves", twoShort, false, splitNeed, Layout::splitRow},
        {"compact, halves a pixel short", twoShort, false, splitNeed - 1, Layout::stack},
        {"compact, one label too long for its half", oneLong, false, 320, Layout::stack},
        {"compact, a single answer", QStringList{"OK"}, false, 600, Layout::stack},
        {"compact, three answers", QStringList{"A", "B", "C"}, false, 600, Layout::stack},
        {"compact, unbounded", twoShort, false, -1, Layout::stack},
    };
    for (const Case& c : cases) EXPECT_EQ(AgentCardActions::chooseLayout(c.labels, c.desktop, c.width), c.expected) << c.name;
}

TEST(AgentCardActions, buttons_sit_at_the_trailing_edge_or_fill_the_width_and_danger_wins_over_primary) {
    test::AgentCardsEnv env;
    int pressed = -1;
    // Deny carries both flags, so its kind below shows which of them wins.
    auto* row = env.add(new AgentCardActions(
        {{"Allow", [&] { pressed = 0; }, true, false}, {"Deny", [&] { pressed = 1; }, true, true}}, true));
    // The geometry checks that follow hold for a row alone, so another arrangement ends the test
    // here.
    ASSERT_EQ(row->currentLayout(), Layout::trailingRow);
    // QRect::right() is left + width - 1, so a button flush with the edge of a row 520 wide
    // reports 519.
    EXPECT_EQ(row->buttons()[1]->geometry().right(), row->width() - 1) << "aligned to the right";
    EXPECT_LT(row->buttons()[0]->geometry().right(), row->buttons()[1]->geometry().left());
    EXPECT_EQ(row->buttons()[0]->kind(), AppButtonKind::primary);
    EXPECT_EQ(row->buttons()[1]->kind(), AppButtonKind::danger);
    QTest::mouseClick(row->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(pressed, 1);

    auto* stacked = env.add(new AgentCardActions({{"Only choice", [] {}, false, false}}, false));
    EXPECT_EQ(stacked->buttons()[0]->width(), stacked->width()) << "a compact single answer spans the card";
    EXPECT_EQ(stacked->buttons()[0]->kind(), AppButtonKind::neutral);

    // The first button's handler would set pressed to 0, so the 1 left by the earlier click proves
    // that this click did not get through.
    row->setAnswersEnabled(false);
    QTest::mouseClick(row->buttons()[0], Qt::LeftButton);
    EXPECT_EQ(pressed, 1) << "disabled while an answer is on its way";
}

}  // namespace
}  // namespace ostrel
