/*
 * Gives each test a preference store of its own, backed by a file in a new temporary directory and
 * run on a fake scheduler.
 */
#pragma once

#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

/// A preference store in a temporary file.
class PrefsTest : public ::testing::Test {
protected:
    // Declared before the store, as members are built in this order and destroyed in reverse.
    QTemporaryDir dir;
    FakeScheduler scheduler;
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), scheduler);
};

}  // namespace ostrel::test
