/*
 * These tests check matching of a search query against text, both directly and through the pinyin
 * of Chinese characters.
 */
#include "app/core/utils/search_match.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(SearchMatches, plain_and_pinyin_matching) {
    struct Case {
        QString text;
        QString query;
        bool matches;
    };
    // The query is trimmed and case is ignored. It may use initials (zs), full syllables, or a mix
    // such as ZhangS, and may start inside a syllable: "hangs" lies within "zhangsan". A blank
    // query matches.
    const Case cases[] = {
        {QStringLiteral(u"张三"), QStringLiteral("zs"), true},
        {QStringLiteral(u"张三"), QStringLiteral("zhang san"), true},
        {QStringLiteral(u"张三"), QStringLiteral(" ZhangS "), true},
        {QStringLiteral(u"张三"), QStringLiteral("hangs"), true},
        {QStringLiteral(u"张三"), QStringLiteral("ls"), false},
        {QStringLiteral(u"张三"), QStringLiteral("z1"), false},
        {QStringLiteral(u"room z1"), QStringLiteral("Z1"), true},
        {QStringLiteral(u"李四Team"), QStringLiteral("lsteam"), true},
        {QStringLiteral(u"Alice"), QStringLiteral("LIC"), true},
        {QStringLiteral(u"Alice"), QStringLiteral("   "), true},
        {QStringLiteral(u"Alice"), QStringLiteral("bob"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.text + " / " + c.query).toStdString());
        EXPECT_EQ(searchMatches(c.text, c.query), c.matches);
    }
}

TEST(SearchMatches, survives_cache_turnover) {
    // Each text is different, so no lookup repeats an earlier one; only the answer after the loop
    // is checked.
    for (int i = 0; i < 600; ++i) searchMatches(QStringLiteral(u"王%1").arg(i), QStringLiteral("w"));
    EXPECT_TRUE(searchMatches(QStringLiteral(u"张三"), QStringLiteral("zs")));
}
