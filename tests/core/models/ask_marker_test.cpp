/*
 * Checks the one-line markers, shaped like Markdown link definitions, that carry a question or its
 * reply inside message text. The first tests build markers and parse them back, then cover invalid
 * ones and their removal from the body. The card tests append a built marker to a message and read
 * the title, options and detail from the text above it, so they depend on the builder and the
 * parser agreeing. The id test takes its time from a fake clock, and no state passes from one test
 * to another.
 */
#include "app/core/models/ask_marker.h"
#include "app/core/utils/ulid.h"
#include "app/framework/time/clock.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

TEST(AskMarker, build_writes_fields_in_order_and_parses_back) {
    const QString marker = buildAskMarker("A1", AskKind::choice, 3, 120s, {2, 0});
    // Danger options are zero-based in code and one-based in the text, written in ascending order:
    // {2, 0} becomes "1,3" and parses back to {0, 2}.
    EXPECT_EQ(marker, "[ostrel:ask]: # (v1 id=A1 ttl=120 kind=choice danger=1,3 lines=3)");
    EXPECT_EQ(parseAskMarker("Question\n\n" + marker), (AskMarker{"A1", AskKind::choice, 120s, {0, 2}, 3}));
    // An absent line count and an empty danger set leave their fields out altogether.
    EXPECT_EQ(buildAskMarker("P", AskKind::permission, std::nullopt, 90s), "[ostrel:ask]: # (v1 id=P ttl=90 kind=permission)");

    const QString reply = buildAskReplyMarker("A1", "option:2");
    // The outcome is free text up to the closing bracket here, so its colon survives the round
    // trip.
    EXPECT_EQ(reply, "[ostrel:ask-reply]: # (v1 id=A1 outcome=option:2)");
    EXPECT_EQ(parseAskReplyMarker("ok\n" + reply), (AskReplyMarker{"A1", "option:2"}));
    // Each parser only takes its own label.
    EXPECT_FALSE(parseAskMarker(reply));
    EXPECT_FALSE(parseAskReplyMarker(marker));
}

TEST(AskMarker, parse_reads_lenient_fields_and_skips_invalid_markers) {
    struct Case {
        const char* text;
        std::optional<AskMarker> expected;
    };
    // The version, the id and a known kind are required. Bad optional fields are ignored instead:
    // "ttl=soon" gives the default 90 s and "lines=0" gives no count. When a field is repeated the
    // last one wins, so "id=b" replaces "id=a". An invalid marker does not end the search, and the
    // v3 line is passed over for the valid one below it.
    const Case cases[] = {
        {"[ostrel:ask]: # (v2 id=a kind=choice)", std::nullopt},
        {"[ostrel:ask]: # (v1 id=a kind=question)", std::nullopt},
        {"[ostrel:ask]: # (v1 kind=choice)", std::nullopt},
        {"text [ostrel:ask]: # (v1 id=a kind=choice)", std::nullopt},  // not at a line start
        {"[ostrel:ask]: # (v1 id=a kind=choice ttl=soon =x junk lines=0)", AskMarker{"a", AskKind::choice, 90s, {}, std::nullopt}},
        {"[ostrel:ask]:#(  v1   id=a kind=permission ttl=5 id=b )  ", AskMarker{"b", AskKind::permission, 5s, {}, std::nullopt}},
        {"[ostrel:ask]: # (v3 id=x kind=choice)\n[ostrel:ask]: # (v1 id=second kind=choice lines=2)",
         AskMarker{"second", AskKind::choice, 90s, {}, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseAskMarker(QString::fromUtf8(c.text)), c.expected);
    }
    // 0 and non-numbers are ignored; each piece is trimmed (a no-break space does not split fields).
    EXPECT_EQ(parseAskMarker(QString::fromUtf8("[ostrel:ask]: # (v1 id=a kind=choice danger=0,2,x,\u00a03)"))->dangerOptions,
              (QSet<int>{1, 2}));
    EXPECT_FALSE(parseAskReplyMarker("[ostrel:ask-reply]: # (v1 id=a outcome=)"));
}

TEST(AskMarker, strip_removes_marker_lines_only_when_present) {
    // The blank lines left above a removed marker go with it.
    EXPECT_EQ(stripAskMarkers("Body\n\n\n[ostrel:ask]: # (v1 id=a kind=choice)"), "Body");
    // Text without a marker comes back unchanged, outer spaces included, so ordinary messages are
    // not trimmed.
    EXPECT_EQ(stripAskMarkers("  no marker here \n"), "  no marker here \n");
    EXPECT_EQ(stripAskMarkers("Yes\n[ostrel:ask-reply]: # (v1 id=a outcome=allow)\nafter"), "Yes\nafter");
    // Looser than the parsers: an unfinished marker in the middle of a line is enough.
    EXPECT_TRUE(hasAskMarker("x [ostrel:ask-reply"));
}

TEST(AskCard, reads_blocks_and_options) {
    // Without a line count, blank lines split the text into title, body, detail and closing. The
    // closing sentence ends up in none of the card's checked fields.
    const QString choice = "Pick a branch\n\n1. main\n2.  release \n\nSee the diff first.\n\nReply in the app.\n\n" +
                           buildAskMarker("c", AskKind::choice, std::nullopt, 90s);
    const auto card = parseAskCard(choice);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "Pick a branch");
    // Lines keep their numbers and inner spacing and lose the space at the end, while options drop
    // the number and the spaces around the text.
    EXPECT_EQ(card->lines, (QStringList{"1. main", "2.  release"}));
    EXPECT_EQ(card->detail, "See the diff first.");
    EXPECT_EQ(card->options, (QStringList{"main", "release"}));

    // A body line that is not an option means no options at all.
    const auto mixed = parseAskCard("T\n\nPick one\n1. a\n2. b\n\nclosing\n\n" + buildAskMarker("c", AskKind::choice, std::nullopt, 90s));
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->options.isEmpty());

    // Permission cards never have options.
    const auto permission = parseAskCard("T\n\n1. run rm\n\nclosing\n\n" + buildAskMarker("p", AskKind::permission, std::nullopt, 90s));
    ASSERT_TRUE(permission);
    EXPECT_TRUE(permission->options.isEmpty());
    // Three blocks are title, body and closing, which leaves no detail.
    EXPECT_FALSE(permission->detail);

    // Two blocks (no closing block) is not a card.
    EXPECT_FALSE(parseAskCard("T\n\nbody\n\n" + buildAskMarker("p", AskKind::permission, std::nullopt, 90s)));
}

TEST(AskCard, announced_line_count_shapes_the_card) {
    // The marker announces two body lines, so the body is taken by count from the third line on,
    // and what follows it can be a detail and a closing block.
    const QString marker = buildAskMarker("c", AskKind::choice, 2, 90s);
    // The body may itself contain a blank-looking layout the block reader would split wrongly.
    const auto card = parseAskCard("Title\n\n1. a\n2. b\n\nDetail\n\nClosing\n\n" + marker);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->options, (QStringList{"a", "b"}));
    EXPECT_EQ(card->detail, "Detail");

    EXPECT_FALSE(parseAskCard("Title\n\n1. a\n2. b\n\n" + marker));              // five lines: too short
    EXPECT_FALSE(parseAskCard("Title\nx\n1. a\n2. b\n\nClosing\n\n" + marker));  // line 2 not blank
    EXPECT_FALSE(parseAskCard("Title\n\n1. a\n2. b\n\nA\n\nB\n\nC\n\n" + marker));  // three trailing blocks
    EXPECT_FALSE(parseAskCard("no marker"));
}

TEST(AskId, time_prefix_and_secure_random_tail) {
    FakeClock clock(1700000000000);
    const QString first = mintAskId(clock);
    // Ten time characters and a random tail of six. The size is asserted first because the prefix
    // check below relies on it.
    ASSERT_EQ(first.size(), 16);
    EXPECT_EQ(first.left(10), crockfordTime(1700000000000));
    EXPECT_NE(mintAskId(clock), first);  // same millisecond, random tail differs
}
