/*
 * Table tests for judging an agent's reply by its text alone: whether it claims that something was
 * written, whether it denies it, and whether a tool call leaked into the prose. The claim and
 * denial patterns are matched independently of each other, so a reply may hit both, one or
 * neither.
 */
#include "app/core/services/local_agent/claimed_write.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ClaimedWrite, claim_and_denial_patterns) {
    struct Case {
        QString reply;
        bool claim;
        bool denial;
    };
    // "NOT SAVED" hits both patterns, so a claim match alone does not show that the reply reports
    // success; the denial has to be looked at too. "Unsaved" hits neither, because "saved" must
    // begin at a word boundary.
    const QList<Case> cases = {
        {"I have saved the note to memory.md.", true, false},
        {"Sorry, I couldn't save the note.", false, true},
        {"I could not write it.", false, true},
        {"The file was NOT SAVED.", true, true},
        {"已经记下了", true, false},
        {"好的，已把这条写入记忆文件", true, false},
        {"没能保存", false, true},
        {"写入失败", false, true},
        {"Unsaved changes remain", false, false},
        // Word boundaries are ASCII: a letter outside ASCII ends a word.
        {"Notiz savedé", true, false},
        {"Nothing happened here.", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claimedWritePattern().match(c.reply).hasMatch(), c.claim) << c.reply.toStdString();
        EXPECT_EQ(deniedWritePattern().match(c.reply).hasMatch(), c.denial) << c.reply.toStdString();
    }
}

TEST(ClaimedWrite, leaked_tool_calls) {
    const QStringList tools = {"send_file", "read_page", "memory.write"};
    struct Case {
        QStringList tools;
        QString reply;
        bool leaked;
    };
    // Without tool names, only a JSON object with a call-like key and an arguments key counts,
    // whatever the case of its letters. With names, a known name followed by a parenthesis or by
    // an assignment on the same line counts as well. Names are matched literally and as whole
    // words: the dot in "memory.write" does not stand for the X in "memoryXwrite", and
    // "resend_file" is not "send_file".
    const QList<Case> cases = {
        {{}, R"({"tool": "send_file", "arguments": {"path": "a.txt"}})", true},
        {{}, R"({"Function":"x.y-z" , "params" : [1]})", true},
        {{}, "send_file(path='a.txt')", false},
        {tools, "send_file (path='a.txt')", true},
        {tools, "I will call send_file with path = a.txt now", true},
        {tools, R"({"name": "read_page", "url": "https://example.com"})", true},
        {tools, "memory.write(key)", true},
        {tools, "memoryXwrite(key)", false},
        {tools, "I used send_file to share it with you.", false},
        {tools, "resend_file(x)", false},
        {tools, "send_file\npath = a.txt", false},
        {tools, "   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeLeakedToolCall(c.tools, c.reply), c.leaked) << c.reply.toStdString();
}

}  // namespace
}  // namespace ostrel
