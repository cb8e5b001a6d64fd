/*
 * These tests fix the exact text of labels for times, dates and file sizes, and the addresses of
 * legal documents. Time labels depend on a FakeClock, with every moment built in local time by
 * localMs(), so the expectations do not depend on when the tests run. Each table sits on the edges
 * where one wording gives way to the next.
 */
#include "app/core/utils/legal_doc.h"
#include "app/core/utils/time_labels.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
qint64 localMs(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}
}  // namespace

TEST(FormatLastSeen, relative_labels_in_local_time) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    FakeClock clock(localMs(2024, 3, 13, 9, 30));
    struct Case {
        qint64 time;
        QString expected;
    };
    // Days are counted by calendar date, not by elapsed hours: 23:59 on the 12th is yesterday
    // though only 9 h 31 min have passed, and 7 March at 10:00 is six days ago though slightly
    // less than six full days have. Minutes round down, and a future time reads as just now.
    const Case cases[] = {
        {clock.nowMs() - 30'000, en.relativeJustNow()},
        {clock.nowMs() + 3'600'000, en.relativeJustNow()},
        {clock.nowMs() - 60'000, en.relativeMinutesAgo(1)},
        {clock.nowMs() - 59 * 60'000 - 59'000, en.relativeMinutesAgo(59)},
        {localMs(2024, 3, 13, 7, 5), en.relativeTodayAt("07:05")},
        {localMs(2024, 3, 13, 0, 0), en.relativeTodayAt("00:00")},
        {localMs(2024, 3, 12, 23, 59), en.relativeYesterday()},
        {localMs(2024, 3, 7, 10, 0), en.relativeDaysAgo(6)},
        {localMs(2024, 3, 5, 22, 0), "2024-03-05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(formatLastSeen(c.time, en, clock), c.expected);
    }
    // The table compares labels with the same localizations object, so this line pins the actual
    // English wording once.
    EXPECT_EQ(en.relativeMinutesAgo(59), "59 minutes ago");
}

TEST(FormatMonthDay, passes_month_number_and_day) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    EXPECT_EQ(formatMonthDay(en, QDate(2024, 3, 5)), "Mar 5");
    EXPECT_EQ(formatMonthDayAtClock(en, QDate(2024, 12, 31), "07:05"), "Dec 31 07:05");
}

TEST(FormatFileSize, unit_table) {
    struct Case {
        qint64 bytes;
        const char* label;
    };
    // Zero and negative sizes give an empty label. Units step at 1024, so 1536 bytes are 1.5 KB,
    // and GB is the last unit: 3 x 1024 GB stays 3072.0 GB.
    const Case cases[] = {
        {0, ""}, {-5, ""}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {5LL * 1024 * 1024 * 1024, "5.0 GB"}, {3LL * 1024 * 1024 * 1024 * 1024, "3072.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.label) << c.bytes;
}

TEST(LegalDocUrl, language_segments) {
    const QString origin = "https://www.example.test/";
    // The script matters only for choosing zh-tw over zh here; English and German get no language
    // segment. The origin's trailing slash must not be doubled.
    EXPECT_EQ(legalDocUrl(LegalDoc::privacy, "zh", "Hant", origin), "https://www.example.test/zh-tw/ostrel/legal/privacy");
    EXPECT_EQ(legalDocUrl(LegalDoc::terms, "zh", "", origin), "https://www.example.test/zh/ostrel/legal/terms");
    EXPECT_EQ(legalDocUrl(LegalDoc::agentTerms, "ko", "", origin), "https://www.example.test/ko/ostrel/legal/agent-terms");
    EXPECT_EQ(legalDocUrl(LegalDoc::terms, "en", "", origin), "https://www.example.test/ostrel/legal/terms");
    EXPECT_EQ(legalDocUrl(LegalDoc::terms, "de", "", origin), "https://www.example.test/ostrel/legal/terms");
}
