/*
 * Checks that date texts become whole milliseconds since 1970 in UTC, and that unusable text gives
 * no value, or zero from the variant that needs a number.
 */
#include "app/core/utils/date_time_text.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ParseDateTimeMs, rfc3339_to_floored_milliseconds) {
    struct Case {
        const char* text;
        std::optional<qint64> ms;
    };
    // 07:05:09 at +08:00 and 18:05:09 at -0500 are the same instant, 23:05:09 UTC on 4 March. A
    // date alone means midnight UTC.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01.999999Z", 1999},
        {"1970-01-01T00:00:00.0000009Z", 0},
        {"1969-12-31T23:59:59.9995Z", -1},  // floor, not toward zero
        {"2024-03-05T07:05:09+08:00", 1709593509000},
        {"2024-03-04 23:05:09.123z", 1709593509123},
        {"2024-03-04T18:05:09-0500", 1709593509000},
        {"2024-03-05", 1709596800000},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-03-05T24:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDateTimeMs(QString::fromLatin1(c.text)), c.ms);
    }
    EXPECT_EQ(parseDateTimeMsOrZero(std::nullopt), 0);
    EXPECT_EQ(parseDateTimeMsOrZero(QStringLiteral("bad")), 0);
}
