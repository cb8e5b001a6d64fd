#pragma once

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

/// A container over a preference file in a temporary folder and fake time; restart() builds a
/// fresh store and container over the same file, as the next run of the app would.
class ComposerPrefsTest : public ::testing::Test {
protected:
    ComposerPrefsTest() { restart(); }

    void restart(std::vector<Override> extra = {}) {
        if (preferences) preferences->flush();
        container.reset();
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        std::vector<Override> overrides{preferencesStoreProvider.overrideWithValue(preferences),
                                        schedulerProvider.overrideWithValue(scheduler)};
        for (auto& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void signIn(const QString& userId) { setCurrentUserId(*container, userId); }

    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> fakeScheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Scheduler> scheduler = fakeScheduler;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<ProviderContainer> container;
};

}  // namespace ostrel::test
