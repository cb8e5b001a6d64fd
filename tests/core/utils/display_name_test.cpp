#include "app/core/utils/display_name.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(SanitizeDisplayName, strips_unsafe_units_and_trims) {
    struct Case {
        QString in;
        QString out;
    };
    const QChar loneHigh(char16_t(0xD83D));
    const QChar loneLow(char16_t(0xDE00));
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral(u"\u200e \u200f\u202a \u2066"), QString()},
        {QStringLiteral(u" An\u0000n\u0085a\u061c\u200b\ufeff "), QStringLiteral("Anna")},
        {QStringLiteral(u"bad\u202eevil\u2069"), QStringLiteral("badevil")},
        {QStringLiteral("a") + loneHigh + QStringLiteral("b") + loneLow + QStringLiteral("c"), QStringLiteral("abc")},
        {QStringLiteral(u"ok \U0001F600"), QStringLiteral(u"ok \U0001F600")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(sanitizeDisplayName(c.in), c.out);
    }
    EXPECT_FALSE(sanitizeDisplayNameOrNull(std::nullopt));
    EXPECT_EQ(sanitizeDisplayNameOrNull(QStringLiteral(u"\u200e")), QString());
}

TEST(SanitizeDisplayName, counts_grapheme_clusters) {
    // Man, woman, girl, boy joined by zero-width joiners: 11 code units, one cluster.
    const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString seventy;
    for (int i = 0; i < 70; ++i) seventy += family;
    EXPECT_EQ(sanitizeDisplayName(seventy), family.repeated(64));

    QString letters = QString(70, QLatin1Char('x'));
    EXPECT_EQ(sanitizeDisplayName(letters).size(), 64);

    // One cluster of 20 code units (a letter with 19 combining marks) keeps its first 16.
    const QString stacked = QStringLiteral("e") + QString(19, QChar(char16_t(0x0301)));
    EXPECT_EQ(sanitizeDisplayName(stacked + QStringLiteral("z")), stacked.left(16) + QStringLiteral("z"));

    // Cut by code points: a long cluster of astral characters keeps 16 of them (32 units).
    const QString flagTags = QStringLiteral(u"\U0001F3F4") + QString::fromUcs4(U"\U000E0067\U000E0062").repeated(9) +
                             QStringLiteral(u"\U000E007F");
    ASSERT_GT(flagTags.size(), 16);
    EXPECT_EQ(sanitizeDisplayName(flagTags).size(), 32);
}

// Names made only of units that are graphemes of their own skip the break iterator; the result must
// be what it would give.
TEST(SanitizeDisplayName, single_unit_names_are_cut_and_trimmed_as_clusters_would_be) {
    struct Case {
        QString in;
        QString out;
    };
    const QString cjk = QString(70, QChar(char16_t(0x674E)));
    const QString latin = QString(70, QChar(char16_t(0x00E9)));
    const QString decomposed = QStringLiteral(u"e\u0301").repeated(70);
    const Case cases[] = {
        {QStringLiteral(u"\u00a0 Zo\u00eb \u00a0"), QStringLiteral(u"Zo\u00eb")},
        {cjk, cjk.left(64)},
        {latin, latin.left(64)},
        // Cut first, then trimmed.
        {QStringLiteral("  ") + QString(63, QLatin1Char('x')) + QStringLiteral("  "), QString(62, QLatin1Char('x'))},
        // A combining mark makes two units one cluster: 64 clusters are 128 units.
        {decomposed, decomposed.left(128)},
        {QStringLiteral(u"Ann\u00ad\u2066e"), QStringLiteral(u"Ann\u00ade")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(sanitizeDisplayName(c.in), c.out);
    }
}
