#pragma once

#include "app/framework/time/clock.h"
#include "tests/core/db/db_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {

/// A fresh per-user database in a temporary folder, closed after the test.
class DbTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!db->isClosed()) closeNow(*db);
    }

    template <typename F>
    auto sql(F fn) {
        return runJob(*db, std::move(fn));
    }

    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

}  // namespace ostrel::test
