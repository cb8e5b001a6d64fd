/*
 * Checks mentions in the composer from typing to storage: the text controller that tracks them as
 * runs, the rules that open and close the mention and slash triggers, and the pinned users of each
 * chat. The controller receives whole new text values and has to work out from the old text what
 * changed and which runs survive. Its runs then give the fragments and the styled spans. Pins are
 * saved per user and appear only after ensureLoaded().
 */
#include "app/features/chat/logic/mention_pins_notifier.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "tests/features/chat/composer/composer_test_support.h"

namespace ostrel {
namespace {

using namespace test;

/// "Hi @Alice @Bob rest" with two mentions: Alice [3,9) and Bob [10,14).
std::unique_ptr<MentionTextEditingController> twoMentions() {
    auto controller = std::make_unique<MentionTextEditingController>(QStringLiteral("Hi rest"));
    // Inserting writes "@Alice " with a space, seven characters, so the next free position is 3 +
    // 7 = 10, where Bob goes. The space is not part of the run, which ends at 9.
    controller->insertMention(3, QStringLiteral("Alice"), QStringLiteral("u_alice"));
    controller->insertMention(10, QStringLiteral("Bob"), QStringLiteral("u_bob"));
    return controller;
}

TEST(MentionControllerTest, inserting_writes_the_token_and_places_the_caret_after_it) {
    auto controller = twoMentions();
    EXPECT_EQ(controller->text(), QStringLiteral("Hi @Alice @Bob rest"));
    // Bob's token with its space is five characters long, so the caret lands at 10 + 5 = 15, right
    // before "rest".
    EXPECT_EQ(controller->value().selectionBase, 15);
    const QList<MentionRun> expected{{3, 9, "u_alice", "Alice"}, {10, 14, "u_bob", "Bob"}};
    EXPECT_EQ(controller->runs(), expected);
}

TEST(MentionControllerTest, edits_keep_mentions_atomic) {
    struct Case {
        const char* name;
        ComposerTextValue edit;  // applied to "Hi @Alice @Bob rest"
        QString text;
        int caret;
        QList<MentionRun> runs;
    };
    const MentionRun alice{3, 9, "u_alice", "Alice"};
    const MentionRun bob{10, 14, "u_bob", "Bob"};
    // Deleting any part of a mention removes all of it: backspace at its end takes the six
    // characters of "@Alice", so the caret falls to 3 and Bob moves by -6. In the replacing case
    // "ob r" becomes "Z"; the left-over "@B" goes as well, and the caret drops from 13 to 11.
    // Typing inside deletes nothing, so the text stays and only the run is lost.
    const Case cases[] = {
        {"typing inside a mention leaves plain text", ComposerTextValue::collapsed("Hi @Alxice @Bob rest", 7),
         "Hi @Alxice @Bob rest", 7, {bob.shifted(1)}},
        {"backspace at the end of a mention removes all of it", ComposerTextValue::collapsed("Hi @Alic @Bob rest", 8),
         "Hi  @Bob rest", 3, {bob.shifted(-6)}},
        {"backspace after the trailing space removes only the space",
         ComposerTextValue::collapsed("Hi @Alice@Bob rest", 9), "Hi @Alice@Bob rest", 9, {alice, bob.shifted(-1)}},
        {"replacing half a mention and the text after it removes the whole mention",
         ComposerTextValue::collapsed("Hi @Alice @BZest", 13), "Hi @Alice Zest", 11, {alice}},
        {"pasting before a mention moves it", ComposerTextValue::collapsed("XYHi @Alice @Bob rest", 2),
         "XYHi @Alice @Bob rest", 2, {alice.shifted(2), bob.shifted(2)}},
        {"pasting after a mention leaves it", ComposerTextValue::collapsed("Hi @Alice @Bob XYrest", 17),
         "Hi @Alice @Bob XYrest", 17, {alice, bob}},
        {"a selection change keeps every run", ComposerTextValue::collapsed("Hi @Alice @Bob rest", 5),
         "Hi @Alice @Bob rest", 5, {alice, bob}},
        {"a reset of the whole text drops every run", ComposerTextValue::collapsed("", 0), "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = twoMentions();
        // The edit arrives as a complete value, as from a text field, with no hint about which
        // characters changed.
        controller->setValue(c.edit);
        EXPECT_EQ(controller->text(), c.text);
        EXPECT_EQ(controller->value().selectionBase, c.caret);
        EXPECT_EQ(controller->runs(), c.runs);
    }
}

TEST(MentionControllerTest, converts_to_fragments_with_the_token_space_in_the_next_text) {
    MentionTextEditingController controller;
    controller.insertMention(0, QStringLiteral("Alice"), QStringLiteral("u_alice"));
    controller.insertMention(7, QStringLiteral("Bob"), QStringLiteral("u_bob"));
    ASSERT_EQ(controller.text(), QStringLiteral("@Alice @Bob "));
    // The space written behind each token is ordinary text, so it appears as a fragment of its
    // own. An empty controller gives no fragments at all, not one with empty text.
    const QList<Fragment> expected{MentionFragment{"u_alice", "Alice"}, TextFragment{" "},
                                   MentionFragment{"u_bob", "Bob"}, TextFragment{" "}};
    EXPECT_EQ(controller.toFragments(), expected);
    EXPECT_EQ(controller.toMentionFragments(),
              (QList<MentionFragment>{{"u_alice", "Alice"}, {"u_bob", "Bob"}}));
    EXPECT_TRUE(MentionTextEditingController().toFragments().isEmpty());
}

TEST(MentionControllerTest, spans_mark_mentions_and_the_composing_range) {
    MentionTextEditingController controller(QStringLiteral("ab"));
    controller.insertMention(1, QStringLiteral("Al"), QStringLiteral("u"));  // "a@Al b"
    ComposerTextValue composing = controller.value();
    // The composing range starts inside the mention [1,4) and ends at the end of the text. The
    // cuts therefore fall at 1, 2 and 4, and the piece from 2 to 4 carries both marks.
    composing.composingStart = 2;
    composing.composingEnd = 6;
    controller.setValue(composing);
    const QList<ComposerTextSpan> expected{{0, 1, false, false}, {1, 2, true, false}, {2, 4, true, true},
                                           {4, 6, false, true}};
    EXPECT_EQ(controller.textSpans(), expected);
}

TEST(ComposerTriggerTest, open_and_close_like_the_composer_expects) {
    struct Case {
        bool slash;
        QString text;
        int caret;
        // The position of a trigger that is already open, or nothing. While one is open the
        // functions decide whether it stays; otherwise they look for a new one at the caret.
        std::optional<int> open;
        std::optional<int> expected;
    };
    // A mention may open right after a letter, but a slash may not: it opens at the start, after a
    // space or after "(", and is refused after a letter, a digit, ":" or ".". A caret of -1 opens
    // nothing.
    const Case cases[] = {
        {false, "a@", 2, std::nullopt, 1},           // right after a letter, as in an address
        {false, "@", 1, std::nullopt, 0},
        {false, "@bob", 4, 0, 0},                    // still typing the query
        {false, "@bo b", 5, 0, std::nullopt},        // a space closes it
        {false, "xbob", 4, 0, std::nullopt},         // its "@" is gone
        {false, "@", -1, std::nullopt, std::nullopt},
        {true, "/", 1, std::nullopt, 0},
        {true, "hi /", 4, std::nullopt, 3},
        {true, "(/", 2, std::nullopt, 1},
        {true, "a/", 2, std::nullopt, std::nullopt},  // inside a word
        {true, "1/", 2, std::nullopt, std::nullopt},  // a fraction
        {true, "http:/", 6, std::nullopt, std::nullopt},
        {true, "./", 2, std::nullopt, std::nullopt},
        {true, "/ne", 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.text + " caret " + QString::number(c.caret)).toStdString());
        const auto found = c.slash ? computeSlashTrigger(c.caret, c.open, c.text)
                                   : computeMentionTrigger(c.caret, c.open, c.text);
        EXPECT_EQ(found, c.expected);
    }
}

class MentionPinsTest : public ComposerPrefsTest {};

TEST_F(MentionPinsTest, pins_are_kept_once_per_chat_written_through_and_survive_a_restart) {
    signIn("usr_me");
    auto& pins = container->read(mentionPinsProvider);
    int changes = 0;
    auto subscription = container->listen(mentionPinsProvider, [&](MentionPinsNotifier&) { ++changes; });
    pins.pin("c1", "u_a");
    pins.pin("c1", "u_a");
    pins.pin("c1", "u_b");
    pins.toggle("c2", "u_c");
    // Four calls give three notifications, because pinning u_a a second time changes nothing.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(pins.pinsFor("c1"), (QStringList{"u_a", "u_b"}));

    pins.unpin("c2", "u_c");
    // Removing the last pin of c2 also removes its key, so no empty list is left behind. The
    // stored text is already current without a flush.
    EXPECT_EQ(*parseJson(preferences->getString("chat_mention_pinned_v1_usr_me")->toUtf8()),
              Json::parse(R"({"c1":["u_a","u_b"]})"));

    // The subscription belongs to the container that restart() destroys, so it is closed first.
    subscription.close();
    restart();
    signIn("usr_me");
    auto& reloaded = container->read(mentionPinsProvider);
    EXPECT_TRUE(reloaded.pinsFor("c1").isEmpty()) << "reading does not load";
    reloaded.ensureLoaded();
    EXPECT_EQ(reloaded.pinsFor("c1"), (QStringList{"u_a", "u_b"}));
    signIn("usr_other");
    // The notifier is read again after the sign-in, and the new user starts without the other
    // user's pins.
    auto& other = container->read(mentionPinsProvider);
    other.ensureLoaded();
    EXPECT_TRUE(other.state().isEmpty());
}

TEST(MentionPinOrderTest, pinned_candidates_come_first_in_pin_order) {
    using Candidate = std::pair<QString, QString>;  // user id, label
    const QList<Candidate> candidates{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"b", "B again"}};
    const std::function<QString(const Candidate&)> idOf = [](const Candidate& c) { return c.first; };
    const QList<Candidate> expected{{"c", "C"}, {"b", "B"}, {"a", "A"}, {"b", "B again"}};
    // Pins are followed in their own order: c, then b. "x" matches no candidate and the second "c"
    // has nothing left to move. Only the first candidate with id b is lifted; "B again" keeps its
    // place behind A.
    EXPECT_EQ(orderPinnedFirst(candidates, idOf, {"c", "x", "b", "c"}), expected);
    EXPECT_EQ(orderPinnedFirst(candidates, idOf, {}), candidates);
}

}  // namespace
}  // namespace ostrel
