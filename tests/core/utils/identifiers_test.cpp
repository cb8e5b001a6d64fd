/*
 * Checks the generators of message ids, UUIDs and trace ids for their layout, and for how time and
 * randomness share the text. A fake clock fixes the time part, so it can be compared exactly,
 * while the random part is checked only by shape, range or difference.
 */
#include "app/core/utils/ulid.h"
#include "app/framework/time/clock.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(Ulid, message_ids_have_shape_alphabet_and_time_order) {
    FakeClock clock(1700000000000);
    QStringList ids;
    for (int i = 0; i < 50; ++i) {
        ids.push_back(newMessageId(clock));
        // One millisecond per id gives each a later time part; ids from the same millisecond would
        // have no defined order.
        clock.advanceMs(1);
    }
    const QRegularExpression shape(QStringLiteral("^msg-[0-9A-HJKMNP-TV-Z]{26}$"));
    for (const QString& id : ids) {
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    }
    // mid(4, 10) skips the "msg-" prefix and compares only the ten time characters.
    for (qsizetype i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1].mid(4, 10), ids[i].mid(4, 10));
}

TEST(Ulid, time_part_encodes_low_fifty_bits_and_nothing_orders_one_millisecond) {
    EXPECT_EQ(crockfordTime(0), "0000000000");
    EXPECT_EQ(crockfordTime(1), "0000000001");
    EXPECT_EQ(crockfordTime(32), "0000000010");
    // Ten characters of 5 bits hold 50 bits, so this is the largest value that fits, and one more
    // wraps to zeros.
    EXPECT_EQ(crockfordTime((qint64(1) << 50) - 1), "ZZZZZZZZZZ");
    EXPECT_EQ(crockfordTime(qint64(1) << 50), "0000000000");

    // Same millisecond: same time part, only the random part differs.
    FakeClock clock;
    // The clock is not advanced between the two calls, so the time parts must match.
    const QString a = Ulid::generate(clock);
    const QString b = Ulid::generate(clock);
    EXPECT_EQ(a.left(10), b.left(10));
    EXPECT_NE(a.mid(10), b.mid(10));
}

TEST(Uuid, version_four_layout) {
    const QRegularExpression v4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString id = newUuidV4();
        EXPECT_TRUE(v4.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100);
}

TEST(LocalAgentTraceId, time_and_base36_random) {
    FakeClock clock(1700000000123);
    const QRegularExpression shape(QStringLiteral("^trace-1700000000123-[0-9a-z]{1,7}$"));
    for (int i = 0; i < 20; ++i) {
        const QString id = newLocalAgentTraceId(clock);
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        bool ok = false;
        // Seven base-36 digits can exceed 32 bits, so the pattern alone does not prove the upper
        // limit.
        EXPECT_LE(id.section('-', 2).toULongLong(&ok, 36), 0xFFFFFFFFull);
        EXPECT_TRUE(ok);
    }
}
