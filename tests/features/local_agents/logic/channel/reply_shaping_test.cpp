#include "app/features/local_agents/logic/channel/reply_shaping.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReplyShaping, suppression) {
    struct Case {
        const char* reply;
        bool attachments;
        SuppressionCheck expected;
    };
    const Case cases[] = {
        {"", false, {false, ""}},
        {"NO_REPLY", false, {true, "NO_REPLY"}},
        {"  no reply \n", false, {true, "  no reply \n"}},
        {"[silent]", false, {true, "[silent]"}},
        {"silent", true, {false, ""}},
        {"<ostrel:no-reply/>", false, {true, ""}},
        {"<ostrel:no-reply/>", true, {false, ""}},
        {"Done.\n<OSTREL:NO-REPLY/>", false, {false, "Done."}},
        {"<NoReply/>", false, {true, ""}},
        {"I will stay silent on this one.", false, {false, "I will stay  on this one."}},
        {"Here is the summary.", false, {false, "Here is the summary."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applySuppression(QString::fromUtf8(c.reply), c.attachments), c.expected) << c.reply;
    }
}

/// `count` short lines of one code block, opened with a language.
QString fencedBlock(int count) {
    QStringList lines{QStringLiteral("```python")};
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("value_%1 = compute(%1)  # step").arg(i, 4, 10, QLatin1Char('0'));
    lines << QStringLiteral("```");
    return lines.join(u'\n');
}

TEST(ReplyShaping, chunk_lengths_at_the_limit) {
    EXPECT_EQ(chunkForWire(QStringLiteral(" \n\t")), QStringList());
    EXPECT_EQ(chunkForWire(QString(4000, u'a') + QStringLiteral("\n \n")), QStringList{QString(4000, u'a')});
    EXPECT_EQ(chunkForWire(QString(4001, u'a')), (QStringList{QString(4000, u'a'), QStringLiteral("a")}));
    // A long line after a short one fills the first frame up to the limit.
    const QStringList mixed = chunkForWire(QStringLiteral("head\n") + QString(4500, u'b'));
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_EQ(mixed[0], QStringLiteral("head\n") + QString(3995, u'b'));
    EXPECT_EQ(mixed[1], QString(505, u'b'));
}

TEST(ReplyShaping, a_long_fenced_block_is_closed_and_reopened_across_frames) {
    const QString block = fencedBlock(257);
    ASSERT_GT(block.size(), 8800);
    ASSERT_LT(block.size(), 9200);
    const QStringList chunks = chunkForWire(block);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_TRUE(chunks[0].startsWith(QStringLiteral("```python\nvalue_0000")));
    for (int i : {0, 1}) EXPECT_TRUE(chunks[i].endsWith(QStringLiteral("# step\n```"))) << i;
    for (int i : {1, 2}) EXPECT_TRUE(chunks[i].startsWith(QStringLiteral("```python\nvalue_"))) << i;
    EXPECT_TRUE(chunks[2].endsWith(QStringLiteral("# step\n```")));
    EXPECT_FALSE(chunks[2].endsWith(QStringLiteral("```\n```")));
    // Nothing is lost or repeated: removing the added fence lines gives back the code lines.
    QStringList codeLines;
    for (const QString& chunk : chunks) {
        for (const QString& line : chunk.split(u'\n')) {
            if (!line.startsWith(QStringLiteral("```"))) codeLines << line;
        }
    }
    EXPECT_EQ(codeLines.size(), 257);
    EXPECT_EQ(codeLines.last(), QStringLiteral("value_0256 = compute(0256)  # step"));
}

TEST(ReplyShaping, which_fence_lines_close_a_block) {
    struct Case {
        const char* name;
        QString closer;
        bool closes;
    };
    const Case cases[] = {
        {"tildes do not close backticks", QStringLiteral("~~~"), false},
        {"four backticks close three", QStringLiteral("````"), true},
        {"indented three backticks close", QStringLiteral("   ```"), true},
    };
    for (const Case& c : cases) {
        // After the would-be closer comes enough prose to force a cut: an open block shows as a
        // closing line at the end of the first frame.
        const QString text = QStringLiteral("```js\nlet a = 1;\n") + c.closer + u'\n' + QString(3980, u'p') +
                             QStringLiteral("\nlast line");
        const QStringList chunks = chunkForWire(text);
        ASSERT_EQ(chunks.size(), 2) << c.name;
        EXPECT_EQ(chunks[0].endsWith(QStringLiteral("\n```")), !c.closes) << c.name;
        EXPECT_EQ(chunks[1].startsWith(QStringLiteral("```js\n")), !c.closes) << c.name;
    }
}

TEST(ReplyShaping, a_cut_just_before_an_opening_fence_adds_no_stray_closing_line) {
    const QString text = QString(3996, u'p') + QStringLiteral("\n```sh\necho hi\n```");
    const QStringList chunks = chunkForWire(text);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].size(), 3996);
    EXPECT_FALSE(chunks[0].contains(u'`'));
    EXPECT_EQ(chunks[1], QStringLiteral("```sh\necho hi\n```"));
}

}  // namespace
}  // namespace ostrel
