// The service's own database: migrations to the latest schema and bound statements.
#include "service/service_error.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel::test {
namespace {

using service::ServiceStore;

TEST(ServiceStore, running_service_has_the_latest_schema) {
    ServiceFixture fixture;
    EXPECT_GE(ServiceStore::latestSchemaVersion(), 1);
    EXPECT_EQ(fixture.service().store().schemaVersion(), ServiceStore::latestSchemaVersion());
}

TEST(ServiceStore, reopening_keeps_rows_and_version) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.sqlite"));
    // Quotes and SQL in values stay values.
    const QString nickname = QStringLiteral("Robert'); DROP TABLE users;--");
    {
        ServiceStore store(path);
        store.exec(QStringLiteral("INSERT INTO users (id, nickname, created_at) VALUES (?, ?, ?)"),
                   {QStringLiteral("u1"), nickname, 1767225600000LL});
    }
    ServiceStore reopened(path);
    EXPECT_EQ(reopened.schemaVersion(), ServiceStore::latestSchemaVersion());
    const auto rows =
        reopened.query(QStringLiteral("SELECT nickname, type FROM users WHERE id = ?"), {QStringLiteral("u1")});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("nickname")).toString(), nickname);
    EXPECT_EQ(rows[0].value(QStringLiteral("type")).toString(), QStringLiteral("human"));
}

TEST(ServiceStore, failed_transaction_leaves_nothing_behind) {
    QTemporaryDir dir;
    ServiceStore store(dir.filePath(QStringLiteral("service.sqlite")));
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
        store.exec(QStringLiteral("UPDATE schema_version SET version = ?"), {ServiceStore::latestSchemaVersion() + 1});
    }
    EXPECT_THROW(ServiceStore{path}, service::ServiceError);
}

}  // namespace
}  // namespace ostrel::test
