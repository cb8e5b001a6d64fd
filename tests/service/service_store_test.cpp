// The service's own database: migrations to the latest schema, bound statements, and ids that
// sort in the order they were made.
#include "app/core/utils/ulid.h"
#include "app/framework/time/clock.h"
#include "service/service_error.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel::test {
namespace {

using service::ServiceStore;

// The fake clock stands still for the first 200 ids, so their time parts are equal and the order
// has to come from the rest of the id.
TEST(ServiceStore, ids_of_one_millisecond_sort_in_the_order_they_were_made) {
    FakeClock clock(1'700'000'000'000);
    QStringList made;
    for (int i = 0; i < 200; ++i) made.append(service::orderedUlid(clock));
    clock.advanceMs(1);
    const QString later = service::orderedUlid(clock);
    QStringList sorted = made;
    sorted.sort();
    EXPECT_EQ(sorted, made);
    // Sorting alone would accept equal neighbours; a set of the same size shows that no id was
    // made twice.
    EXPECT_EQ(QSet<QString>(made.begin(), made.end()).size(), made.size());
    EXPECT_GT(later, made.last());
    // The time part stays the time each id was made.
    EXPECT_EQ(made.last().left(10), crockfordTime(clock.nowMs() - 1));
    EXPECT_EQ(later.left(10), crockfordTime(clock.nowMs()));
}

TEST(ServiceStore, running_service_has_the_latest_schema) {
    ServiceFixture fixture;
    // Keeps the comparison below from passing with both versions at 0.
    EXPECT_GE(ServiceStore::latestSchemaVersion(), 1);
    EXPECT_EQ(fixture.service().store().schemaVersion(), ServiceStore::latestSchemaVersion());
}

TEST(ServiceStore, reopening_keeps_rows_and_version) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.sqlite"));
    // Quotes and SQL in values stay values.
    const QString nickname = QStringLiteral("Robert'); DROP TABLE users;--");
    {
        // The inner scope destroys the first store, so the rows read later come from the file and
        // not from an object still open.
        ServiceStore store(path);
        // The insert leaves out type, so the "human" expected below is not a value this test
        // supplied.
        store.exec(QStringLiteral("INSERT INTO users (id, nickname, created_at) VALUES (?, ?, ?)"),
                   {QStringLiteral("u1"), nickname, 1767225600000LL});
    }
    ServiceStore reopened(path);
    EXPECT_EQ(reopened.schemaVersion(), ServiceStore::latestSchemaVersion());
    const auto rows =
        reopened.query(QStringLiteral("SELECT nickname, type FROM users WHERE id = ?"), {QStringLiteral("u1")});
    // An assertion rather than an expectation, because the lines below index rows[0].
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("nickname")).toString(), nickname);
    EXPECT_EQ(rows[0].value(QStringLiteral("type")).toString(), QStringLiteral("human"));
}

TEST(ServiceStore, failed_transaction_leaves_nothing_behind) {
    QTemporaryDir dir;
    ServiceStore store(dir.filePath(QStringLiteral("service.sqlite")));
    // The insert succeeds before the throw, so the empty table afterwards shows a rollback. The
    // original exception must also reach the caller with its type unchanged.
    EXPECT_THROW(store.transaction([&] {
        store.exec(QStringLiteral("INSERT INTO users (id, created_at) VALUES (?, ?)"), {QStringLiteral("u1"), 1});
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_TRUE(store.query(QStringLiteral("SELECT id FROM users")).isEmpty());
    EXPECT_THROW(store.exec(QStringLiteral("INSERT INTO nowhere VALUES (?)"), {1}), service::ServiceError);
}

TEST(ServiceStore, database_of_a_newer_service_is_refused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.sqlite"));
    {
        ServiceStore store(path);
        // Raises the stored version to one above the latest this build knows, the smallest step
        // that counts as newer.
        store.exec(QStringLiteral("UPDATE schema_version SET version = ?"), {ServiceStore::latestSchemaVersion() + 1});
    }
    // The braces matter: with parentheses the statement would declare a variable named path
    // instead of opening the store.
    EXPECT_THROW(ServiceStore{path}, service::ServiceError);
}

}  // namespace
}  // namespace ostrel::test
