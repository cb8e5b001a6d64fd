/*
 * Builds a provider container for each test, with fake time, recorded snacks and file-backed
 * preferences, and opens pages from it as sheets. Tests change state through `wallpapers()` or a
 * page, then call `settle` so that timers and frames catch up before they look at widgets. The
 * scheduler, preferences and snack list are shared by the container and the test, so what a page
 * does can be read directly from the members. Teardown runs widgets first and container second,
 * because pages keep using the container while they live.
 */
#pragma once

// The wallpaper and encryption widgets against state: a container with the kit's real sheets and
// navigation on fake time, snacks recorded, the wallpaper store on a temporary folder, and a
// window the pages open in as sheets.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/sheet_host.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// A small PNG of one colour.
inline QByteArray extrasPng(QRgb color, QSize size = {48, 32}) {
    // This format has no alpha, so the colour is stored opaque. PNG is lossless, which lets tests
    // compare pixels with the colour they passed in.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ExtrasFixture : public ::testing::Test, protected SheetHost {
protected:
    void SetUp() override {
        // A process-wide setting, which is why `TearDown` has to switch it back for tests that
        // follow.
        motion::setReducedMotion(true);
        std::vector<Override> overrides;
        overrides.push_back(
            desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
        overrides.push_back(
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
        overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        // Shares ownership of the scheduler while pointing at its clock, so the clock cannot
        // outlive the object it is part of.
        overrides.push_back(clockProvider.overrideWithValue(std::shared_ptr<const Clock>(scheduler, &scheduler->clock())));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(prefs));
        // Resolved after `roots` has been constructed, and captured by value so that the provider
        // can build the store later, at its first read.
        const QString dir = ChatWallpaperNotifier::resolveDirPath();
        Preferences* store = prefs.get();
        overrides.push_back(chatWallpaperProvider.overrideWith([dir, store](Ref& ref) {
            return std::make_unique<ChatWallpaperNotifier>(ref, WallpaperMap{}, dir, store);
        }));
        // A derived fixture's overrides are added last, after the shared ones.
        for (Override& o : extraOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void TearDown() override {
        // The sheet and window go before the container, since the pages inside them were built
        // with a reference to it.
        sheet.reset();
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
    }
    virtual std::vector<Override> extraOverrides() { return {}; }

    ChatWallpaperNotifier& wallpapers() { return container->read(chatWallpaperProvider); }

    /// Opens `page` in a sheet titled `title` and lets it settle.
    template <typename Page>
    Page* openInSheet(Page* page, const QString& title) {
        openSheet(*container, page, title);
        settle();
        return page;
    }
    void settle() {
        // Advances 400 ms of fake time in 20 ms steps with a frame after each, so work that one
        // step starts can finish in a later one.
        for (int i = 0; i < 20; ++i) {
            scheduler->advance(std::chrono::milliseconds(20));
            frames(1);
        }
    }
    /// The route on top of the window, or null.
    OverlayRoute* top() { return origin ? OverlayStack::of(origin)->top() : nullptr; }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }

    // Order matters from here: `prefs` uses both `roots` and `scheduler` in its initializer, and
    // members are constructed in declaration order.
    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> prefs =
        std::make_shared<Preferences>(roots.path() + QStringLiteral("/prefs.json"), *scheduler);
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    // Always English, whatever look a test has switched to.
    const AppLocalizations& texts = lookupAppLocalizations(u"en");
};

}  // namespace ostrel::test
