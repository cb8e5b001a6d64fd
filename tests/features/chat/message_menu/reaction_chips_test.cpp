// The reaction pills under a message: labels and the reactors' tooltip, the toggle through the
// timeline, the accent of one's own reaction, the layout (no space when empty, own rows to the
// right, wrapping) and screenshots.
#include "app/core/theme/theme_context.h"
#include "app/features/chat/presentation/bubbles/reaction_chips.h"
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QHash>
#include <QTest>
#include <QVBoxLayout>

namespace ostrel::test {
namespace {

// Feeds reactions in through the timeline, as if the server had sent them, and mounts chips that
// read the same timeline. Names come from a table in the fixture instead of the chat's members.
class ReactionChipsTest : public TimelineTest {
protected:
    // The key is a pair of chat and user, and only the user is looked up. An id missing from the
    // table gives an empty name. Tests add their names before they mount the chips.
    void addOverrides(std::vector<Override>& overrides) override {
        overrides.push_back(conversationSenderNameProvider.overrideWith(
            [this](Ref&, const QPair<QString, QString>& chatAndUser) { return names.value(chatAndUser.second); }));
    }
    void SetUp() override {
        TimelineTest::SetUp();
        // Stored before open(), so both messages are in the timeline when it loads.
        store({storedText("m1", 100), storedText("m2", 100)});
        open();
    }

    MessageNotifier& timeline() { return container->read(messageProvider(kChat)); }
    // Each call uses a later time, 1001, 1002 and so on, so no reaction looks older than the one
    // before it.
    void react(const QString& from, const QString& emoji, const QString& target = QStringLiteral("m1")) {
        run(timeline().onReaction(chatFrame("message.reaction", {{"target_message_id", target}, {"emoji", emoji}, {"removed", false}},
                                            from, ++at)));
    }

    /// The chips of `messageId` inside a bubble-like column, shown at `width`.
    ReactionChips* mount(const QString& messageId, bool isMine, int width = 320) {
        // Replacing the host destroys the previous one with its chips, so pointers from an earlier
        // mount() must not be used after this.
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* chips = new ReactionChips(*container, kChat, messageId, isMine, 4);
        column->addWidget(chips);
        // The stretch takes the spare height, so the chips keep the height they ask for.
        column->addStretch();
        host->resize(width, 120);
        host->show();
        frames(1);
        return chips;
    }

    static QStringList labels(const ReactionChips& chips) {
        QStringList shown;
        for (const ReactionChip* chip : chips.chips()) shown << chip->summary().emoji + ' ' + chip->label();
        return shown;
    }

    TempRoots roots;
    qint64 at = 1000;
    // Covers a name to be trimmed and two blank ones. usr_z is left out on purpose by the tests
    // that use it, and so has no name at all.
    QHash<QString, QString> names = {{"usr_a", "Ann"}, {"usr_b", "  Bo "}, {"usr_c", "Cy"}, {"usr_x", ""}, {"usr_y", " "}};
    std::unique_ptr<QWidget> host;
};

// 👍 has three reactors and shows 3, 🎉 has one named reactor and shows Ann, 😂 has one with a blank
// name and falls back to 1, and 🔥 has two without names and shows 2. Only 👍 gets a tooltip: 🎉
// already shows its name and the others have none to list.
TEST_F(ReactionChipsTest, a_single_reactor_is_named_and_several_are_counted_with_their_names_listed) {
    for (const char* user : {"usr_a", "usr_b", "usr_c"}) react(user, "👍");
    names.insert("usr_a2", "Ann");
    react("usr_a2", "🎉");
    react("usr_x", "😂");
    react("usr_y", "🔥");
    react("usr_z", "🔥");
    ReactionChips* chips = mount("m1", false);

    EXPECT_EQ(labels(*chips), (QStringList{"👍 3", "🎉 Ann", "😂 1", "🔥 2"}));
    QStringList tooltips;
    for (const ReactionChip* chip : chips->chips()) tooltips << chip->toolTip();
    EXPECT_EQ(tooltips, (QStringList{"Ann、Bo、Cy", "", "", ""})) << "blank names are dropped, and nobody named gives none";

    // With names switched off, the single named reactor becomes a 1 and the tooltip goes too.
    ReactionChips unnamed(*container, kChat, "m1", false, 0, /*showNames=*/false);
    EXPECT_EQ(labels(unnamed), (QStringList{"👍 3", "🎉 1", "😂 1", "🔥 2"}));
    EXPECT_TRUE(unnamed.chips().front()->toolTip().isEmpty());
}

TEST_F(ReactionChipsTest, a_click_toggles_the_own_reaction_and_only_that_pill_takes_the_accent) {
    react("usr_a", "👍");
    react("usr_b", "🎉");
    ReactionChips* chips = mount("m1", false);
    const AppPalette& palette = ThemeContext::instance().palette();
    for (const ReactionChip* chip : chips->chips()) EXPECT_EQ(chip->borderColor(), palette.border);

    QTest::mouseClick(chips->chips()[1], Qt::LeftButton);
    // The reactions played in by react() send nothing, so the click accounts for the only
    // envelope.
    ASSERT_EQ(uplink->sent.size(), 1);
    EXPECT_EQ(*uplink->sent[0].payload, (Json{{"target_message_id", "m1"}, {"emoji", "🎉"}, {"removed", false}}));
    // The pills may be rebuilt after a change, so the test lets frames pass and asks chips() for
    // them again.
    frames(2);
    ASSERT_EQ(labels(*chips), (QStringList{"👍 Ann", "🎉 2"}));
    const ReactionChip* mine = chips->chips()[1];
    EXPECT_EQ(mine->fillColor(), palette.accentSoft);
    EXPECT_EQ(mine->borderColor(), palette.accent);
    EXPECT_EQ(mine->labelColor(), palette.accent);
    const ReactionChip* theirs = chips->chips()[0];
    EXPECT_EQ(theirs->fillColor(), palette.surfaceMuted);
    EXPECT_EQ(theirs->labelColor(), palette.textSecondary);

    QTest::mouseClick(chips->chips()[1], Qt::LeftButton);
    ASSERT_EQ(uplink->sent.size(), 2);
    // Taking a reaction back sends an empty emoji with `removed` set, not the emoji that was
    // there. Bo's reaction stays, so the pill returns to his name.
    EXPECT_EQ(*uplink->sent[1].payload, (Json{{"target_message_id", "m1"}, {"emoji", ""}, {"removed", true}}));
    frames(2);
    EXPECT_EQ(labels(*chips), (QStringList{"👍 Ann", "🎉 Bo"}));
}

TEST_F(ReactionChipsTest, others_pills_darken_under_the_pointer) {
    react("usr_a", "👍");
    ReactionChips* chips = mount("m1", false);
    ReactionChip* chip = chips->chips().front();
    const QColor resting = chip->fillColor();
    chip->hoverFade().animateTo(1.0);
    // Moves the animation forward by hand, so the test need not wait in real time.
    chip->hoverFade().animation().setCurrentTime(150);
    const QColor hovered = chip->fillColor();
    EXPECT_LT(hovered.lightness(), resting.lightness());
    // 28 of 255 is about 0.11, so the fill keeps 0.89 of each channel: a red of 240 would become
    // about 213.7. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(hovered.red(), resting.red() * (1 - 28.0 / 255), 1.0) << "black at alpha 0x1C laid over the fill";
}

TEST_F(ReactionChipsTest, no_reactions_take_no_space_and_own_rows_end_at_the_right_edge) {
    ReactionChips* empty = mount("m2", false);
    EXPECT_TRUE(empty->chips().isEmpty());
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(empty->sizeHint(), QSize(0, 0));

    // Six emojis from six users make six pills, too many for one row at a width of 150.
    for (const char* emoji : {"👍", "🎉", "😂", "🔥", "❤️", "👀"}) react(QStringLiteral("usr_") + emoji, emoji);
    ReactionChips* own = mount("m1", true, 150);
    const QList<ReactionChip*> pills = own->chips();
    ASSERT_EQ(pills.size(), 6);
    EXPECT_GT(pills.last()->y(), pills.first()->y()) << "a long row wraps";
    EXPECT_EQ(pills.first()->y(), 4) << "the top spacing";
    // QRect::right() is x + width - 1, so a pill touching the edge of a 150 wide row ends at 149.
    // The maximum shows that no pill passes the edge, and the last pill shows that the final row
    // is aligned as well.
    int runRight = 0;
    for (const ReactionChip* pill : pills) runRight = std::max(runRight, pill->geometry().right());
    EXPECT_EQ(runRight, own->width() - 1);
    EXPECT_EQ(pills.last()->geometry().right(), own->width() - 1) << "every run ends at the right edge";
    // The layout must be given the height it asked for at this width, or wrapped rows would be cut
    // off.
    EXPECT_EQ(own->height(), own->heightForWidth(150));

    ReactionChips* theirs = mount("m1", false, 150);
    EXPECT_EQ(theirs->chips().first()->x(), 0);
}

TEST_F(ReactionChipsTest, gallery) {
    for (const char* user : {"usr_a", "usr_b", "usr_c"}) react(user, "👍");
    // The user's own reaction puts an accented pill next to a plain one.
    react(kMe, "🎉");
    react("usr_a", "❤️", "m2");
    // A very long name shows how a pill copes with the limited width of the canvas.
    names.insert("usr_long", QStringLiteral("A member with a very long group nickname"));
    react("usr_long", "😂", "m2");
    names.insert("usr_zh", QStringLiteral("小明"));
    react("usr_zh", "👀", "m2");
    motion::setReducedMotion(true);
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto canvas = makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->setContentsMargins(12, 12, 12, 12);
        // The rows differ in side and top spacing, and the last one shows the message with the
        // long name.
        column->addWidget(new ReactionChips(*container, kChat, "m1", false, 0));
        column->addWidget(new ReactionChips(*container, kChat, "m1", true, 4));
        column->addWidget(new ReactionChips(*container, kChat, "m2", false, 4));
        canvas->resize(360, 120);
        canvas->show();
        frames(2);
        EXPECT_FALSE(saveSnapshot(*canvas, QStringLiteral("reaction_chips_") + look.suffix).isEmpty());
    }
    motion::setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel::test
