/*
 * Checks the composer's saved phrases and slash commands: how candidates are ordered and filtered,
 * how commands are read and written as JSON, and how the per-user lists persist. The first tests
 * call plain functions on hand-made lists. The store tests sign a user in, change a notifier,
 * restart over the same preference file and load again, since a new notifier stays empty until
 * ensureLoaded(). They also cover moving an old shared list to a user and adding the default
 * commands once.
 */
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "tests/features/chat/composer/composer_test_support.h"

#include <QUuid>

namespace ostrel {
namespace {

using namespace test;

// The arguments are ordered by how often the tests need them: content comes last here but third in
// QuickCommand.
QuickCommand command(const QString& id, const QString& name, QuickCommandScope scope = QuickCommandScope::all,
                     std::optional<QString> conv = std::nullopt, std::optional<QString> content = std::nullopt) {
    return QuickCommand{id, name, std::move(content), scope, std::move(conv)};
}

QStringList names(const QList<QuickCommand>& commands) {
    QStringList out;
    for (const auto& c : commands) out.push_back(c.name);
    return out;
}

TEST(SlashCandidateTest, pins_then_recents_by_last_use_then_quick_commands) {
    const QList<QuickCommand> quick{command("1", "/new"), command("2", "/stop"), command("3", "/restart"),
                                    command("4", "plain phrase"), command("5", "/new", QuickCommandScope::all,
                                                                          std::nullopt, QString("second"))};
    const QList<SlashRecent> recents{{"/new", 100}, {"/help", 200}, {"/new", 50}};
    // The pinned /stop leads, while /ghost is dropped because no quick command has that name.
    // Recents follow, newest first: /help at 200, then /new at 100, with its older entry ignored.
    // /restart fills the rest; the phrase without a slash and the second /new are left out.
    const QList<SlashCandidate> ordered = orderSlashCandidates(quick, {"/stop", "/ghost"}, "", recents);
    const QList<SlashCandidate> expected{{"/stop", std::nullopt, true},
                                         {"/help", std::nullopt, false},
                                         {"/new", std::nullopt, false},
                                         {"/restart", std::nullopt, false}};
    EXPECT_EQ(ordered, expected);

    struct Case {
        QString query;
        QStringList commands;
    };
    // The query matches from the start of the name behind the slash, ignoring case: "st" finds
    // /stop but not /restart, which only contains it. A blank query filters nothing.
    const Case cases[] = {{"RE", {"/restart"}}, {"   ", {"/stop", "/help", "/new", "/restart"}}, {"st", {"/stop"}},
                          {"x", {}}};
    for (const Case& c : cases) {
        QStringList got;
        for (const auto& candidate : orderSlashCandidates(quick, {"/stop"}, c.query, recents)) got.push_back(candidate.cmd);
        EXPECT_EQ(got, c.commands) << c.query.toStdString();
    }
    EXPECT_EQ(SlashCandidate({"/stop", std::nullopt, true}).toString(), "SlashCandidate(/stop, pinned: true)");
}

TEST(SlashCandidateTest, leading_command_is_read_after_white_space) {
    // The name must start with a lower-case letter and ends at the first character that cannot
    // belong to it, so "/re-start!x" gives "/re-start". Text before the slash means there is no
    // leading command.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"  /restart now", QString("/restart")}, {"/Restart", std::nullopt}, {"/1st", std::nullopt},
        {"/re-start!x", QString("/re-start")},   {"say /new", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(leadingSlashCommand(text), expected) << text.toStdString();
}

TEST(QuickCommandTest, json_scope_and_effective_text_rules) {
    // A conversation command without a conversation key falls back to the scope for all chats, and
    // blank content is stored as no content.
    const QuickCommand conversationWithoutKey =
        QuickCommand::create("hi", QString("  "), QuickCommandScope::conversation, QString());
    EXPECT_EQ(conversationWithoutKey.scope, QuickCommandScope::all);
    EXPECT_EQ(conversationWithoutKey.content, std::nullopt);
    EXPECT_EQ(QUuid::fromString(conversationWithoutKey.id).version(), QUuid::Random);

    const QuickCommand allWithKey = command("1", "n", QuickCommandScope::all, QString("c1"), QString("x"));
    // The scope "all" is left out of the JSON along with its key, because a key has meaning only
    // for a conversation.
    EXPECT_EQ(allWithKey.toJson(), Json::parse(R"({"id":"1","name":"n","content":"x"})"));
    EXPECT_EQ(command("1", "n", QuickCommandScope::conversation, QString("c1")).toJson(),
              Json::parse(R"({"id":"1","name":"n","scope":"conversation","conv":"c1"})"));

    // Blank content falls back to the name, while real content is used as it is, outer spaces
    // included.
    EXPECT_EQ(command("1", "n", {}, {}, QString("  word ")).effectiveText(), "  word ");
    EXPECT_EQ(command("1", "n", {}, {}, QString("   ")).effectiveText(), "n");

    // The entry with an empty id and the bare number are skipped without failing the list. The
    // other two are repaired: the conversation without a key becomes "all", and the agents entry
    // loses its key.
    const auto read = quickCommandsFromJson(Json::parse(
        R"([{"id":"a","name":"x","scope":"conversation"},{"id":"","name":"y"},7,{"id":"b","name":"z","scope":"agents","conv":"c"}])"));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].scope, QuickCommandScope::all);
    EXPECT_EQ(read[1].scope, QuickCommandScope::agents);
    EXPECT_EQ(read[1].conv, std::nullopt);
}

TEST(QuickCommandTest, visibility_and_drag_targets_in_a_filtered_list) {
    const QList<QuickCommand> full{command("a", "A"), command("b", "B", QuickCommandScope::agents),
                                   command("c", "C", QuickCommandScope::conversation, QString("c1")),
                                   command("d", "D")};
    EXPECT_EQ(names(visibleQuickCommands(full, QString(""), true)), (QStringList{"A", "B", "D"}));
    EXPECT_EQ(names(visibleQuickCommands(full, QString("c1"), false)), (QStringList{"A", "C", "D"}));

    const QList<QuickCommand> visible = visibleQuickCommands(full, std::nullopt, false);  // A, D
    // The arguments are the target row, then the dragged row, both counted in the visible list;
    // the result is an index in the full one. A target of 5 is taken as the end, a dragged row
    // that does not exist gives -1.
    EXPECT_EQ(quickCommandReorderTarget(full, 0, 1, visible), 0) << "D before A";
    EXPECT_EQ(quickCommandReorderTarget(full, 5, 0, visible), 3) << "A after D, hidden ones keep their places";
    EXPECT_EQ(quickCommandReorderTarget(full, 0, 2, visible), -1);
    EXPECT_EQ(quickCommandReorderTarget(full, 0, 0, {command("a", "A")}), 3) << "only visible one: the end";
}

class QuickCommandsStoreTest : public ComposerPrefsTest {};

TEST_F(QuickCommandsStoreTest, legacy_list_moves_to_the_user_once) {
    preferences->setString("chat_quick_commands_v1",
                           R"([{"id":"1","name":"/help"},{"id":"2","name":"thanks","content":"Thank you!"}])");
    preferences->setBool("chat_quick_commands_seeded_v1", true);
    signIn("usr_me");
    auto& store = container->read(quickCommandsProvider);
    store.ensureLoaded();
    ASSERT_EQ(store.state().size(), 2);
    // A legacy entry has no scope: here the slash command is moved to the agents scope and the
    // plain phrase to all.
    EXPECT_EQ(store.state()[0].scope, QuickCommandScope::agents);
    EXPECT_EQ(store.state()[1].scope, QuickCommandScope::all);
    EXPECT_FALSE(preferences->contains("chat_quick_commands_v1"));
    EXPECT_FALSE(preferences->contains("chat_quick_commands_seeded_v1"));
    EXPECT_EQ(preferences->getBool("chat_quick_commands_seeded_v1_usr_me"), true);

    store.remove("1");
    restart();
    // The old key appears again after the user's own list exists. It must be ignored, or "late"
    // would replace or join the user's commands.
    preferences->setString("chat_quick_commands_v1", R"([{"id":"9","name":"late"}])");
    signIn("usr_me");
    auto& reloaded = container->read(quickCommandsProvider);
    reloaded.ensureLoaded();
    EXPECT_EQ(names(reloaded.state()), QStringList{"thanks"}) << "the user's keys exist: no second migration";
}

TEST_F(QuickCommandsStoreTest, seeding_happens_once_and_never_over_own_commands) {
    signIn("usr_me");
    auto& store = container->read(quickCommandsProvider);
    store.add(std::nullopt, std::nullopt, "mine");
    // The user already has a command, so nothing is added, but the flag is still set. That is why
    // the second call leaves the list empty after "mine" is removed.
    store.seedIfNeeded(defaultQuickCommands());
    EXPECT_EQ(names(store.state()), QStringList{"mine"});
    EXPECT_EQ(preferences->getBool(store.seededKey()), true);
    store.remove(store.state()[0].id);
    store.seedIfNeeded(defaultQuickCommands());
    EXPECT_TRUE(store.state().isEmpty());

    signIn("usr_new");
    auto& fresh = container->read(quickCommandsProvider);
    // The flag is stored per user, so a new user gets the defaults although usr_me was already
    // marked.
    fresh.seedIfNeeded(defaultQuickCommands());
    EXPECT_EQ(names(fresh.state()), (QStringList{"/new", "/stop", "/restart", "/help",
                                                 "Let's discuss creating a Glimlet",
                                                 "Summarize our recent conversation"}));
    EXPECT_EQ(fresh.state()[4].scope, QuickCommandScope::agents);
}

TEST_F(QuickCommandsStoreTest, edits_reorder_and_persist) {
    signIn("usr_me");
    auto& store = container->read(quickCommandsProvider);
    int changes = 0;
    auto subscription = container->listen(quickCommandsProvider, [&](QuickCommandsNotifier&) { ++changes; });
    for (const char* name : {"a", "b", "c"}) store.add(std::nullopt, std::nullopt, name);
    // Targets outside the list are clamped: 99 means the end and -4 the start.
    store.reorder(0, 99);
    EXPECT_EQ(names(store.state()), (QStringList{"b", "c", "a"}));
    store.reorder(2, -4);
    EXPECT_EQ(names(store.state()), (QStringList{"a", "b", "c"}));
    // No command has index 7, so this neither changes the list nor notifies; the count below
    // depends on that.
    store.reorder(7, 0);
    store.update(store.state()[1].id, QString("text"), QString("c9"), "B", QuickCommandScope::conversation);
    store.update(store.state()[1].id, std::nullopt, std::nullopt, "B2", QuickCommandScope::conversation);
    EXPECT_EQ(store.state()[1].conv, QString("c9")) << "an update without a key keeps the old one";
    // Three adds, two moves and two updates make seven.
    EXPECT_EQ(changes, 7);

    subscription.close();
    restart();
    signIn("usr_me");
    auto& reloaded = container->read(quickCommandsProvider);
    reloaded.ensureLoaded();
    EXPECT_EQ(names(reloaded.state()), (QStringList{"a", "B2", "c"}));
    EXPECT_EQ(reloaded.state()[1].scope, QuickCommandScope::conversation);
}

TEST_F(QuickCommandsStoreTest, slash_recents_and_pins_per_user) {
    signIn("usr_me");
    auto& recents = container->read(slashRecentsProvider);
    // Twenty-one commands are recorded and twenty are kept, so /c0 falls out. Recording /c5 again
    // moves it to the front with its new time instead of adding a second entry.
    for (int i = 0; i < 21; ++i) recents.record(QStringLiteral("/c%1").arg(i), i);
    recents.record("/c5", 100);
    ASSERT_EQ(recents.state().size(), 20);
    EXPECT_EQ(recents.state().front(), (SlashRecent{"/c5", 100}));
    EXPECT_EQ(recents.state().back().cmd, "/c1") << "/c0 was pushed out";

    auto& pins = container->read(slashPinsProvider);
    pins.pin("/stop");
    pins.pin("/stop");
    pins.toggle("/new");
    // Toggling removes /stop completely, because pinning it twice had stored it once.
    pins.toggle("/stop");
    EXPECT_EQ(pins.state(), QStringList{"/new"});

    restart();
    signIn("usr_me");
    // The earlier references point into the container that restart() destroyed, so both notifiers
    // are fetched again.
    auto& recentsAgain = container->read(slashRecentsProvider);
    auto& pinsAgain = container->read(slashPinsProvider);
    recentsAgain.ensureLoaded();
    pinsAgain.ensureLoaded();
    EXPECT_EQ(recentsAgain.state().size(), 20);
    EXPECT_EQ(pinsAgain.state(), QStringList{"/new"});
    signIn("");
    // With no user signed in there is no one to keep the entry for, and the list stays empty.
    container->read(slashRecentsProvider).record("/x", 1);
    EXPECT_TRUE(container->read(slashRecentsProvider).state().isEmpty());
}

}  // namespace
}  // namespace ostrel
