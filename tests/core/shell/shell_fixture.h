/*
 * Gives a widget test one provider container whose inputs it can drive and whose effects it can
 * read back. The badge overrides all watch a single RailSources value, so a write to
 * railSourcesForTest inside the container reaches each of them. The fakes belong to the fixture
 * and are shared with the container, which lets a test act on them directly. The container is
 * built by make() during member initialisation, so the order of the members matters.
 */
#pragma once

// A signed-out container for the desktop shell's widgets: fake time, preferences in a temporary
// folder, recording window, menu and router services, and the rail's badge sources as plain
// state the tests set.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/shell/side_rail.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/downloads/logic/download_badge_providers.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/temp_roots.h"

namespace ostrel::test {

struct RailSources {
    bool askWaiting = false;
    int unreadChats = 0;
    int friendRequests = 0;
    int downloading = 0;
    bool downloadsUnseen = false;

    // Equality covers all five inputs, so two values differ as soon as one badge source does.
    friend bool operator==(const RailSources&, const RailSources&) = default;
};

// Starts from the defaults, so no badge has anything to show until a test writes a value.
inline const StateProvider<RailSources> railSourcesForTest{QStringLiteral("railSourcesForTest"),
                                                           [](Ref&) { return RailSources{}; }};

struct ShellFixture {
    // Declared first because the preferences path is built from it, and destroyed last, after the
    // fixture has let go of everything that uses the folder.
    TempRoots roots;
    // Must come before preferences, whose initialiser dereferences it.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
    std::shared_ptr<fakes::FakeWindowService> window = std::make_shared<fakes::FakeWindowService>();
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    int friendReloads = 0;
    // Must stay the last member: make() reads the fakes above, and the container is then the first
    // to be destroyed.
    std::unique_ptr<ProviderContainer> container = make({});

    /// `extra` replaces what the fixture would install for the same providers.
    std::unique_ptr<ProviderContainer> make(std::vector<Override> extra) {
        // The caller's overrides go in first, and add() skips a provider that already has one. An
        // `extra` entry for localeProvider therefore stays and the fixture's own is dropped.
        std::vector<Override> overrides = std::move(extra);
        const auto add = [&overrides](Override override) {
            for (const Override& existing : overrides)
                if (existing.target() == override.target()) return;
            overrides.push_back(std::move(override));
        };
        add(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        add(preferencesStoreProvider.overrideWithValue(preferences));
        add(windowServiceProvider.overrideWithValue(std::shared_ptr<WindowService>(window)));
        add(contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)));
        add(appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)));
        // The callback keeps `this`, so the fixture must stay at its address while a container
        // made here can still call it.
        add(friendsReloaderProvider.overrideWithValue(FriendsReloader([this] { ++friendReloads; })));
        // The language stays the one the test put in force.
        add(localeProvider.overrideWith([](Ref& ref) {
            // activeLocale() is read when the notifier is built, not when the override is
            // installed.
            return std::make_unique<LocaleNotifier>(ref, nullptr, LocalePref::system, QList<QLocale>{activeLocale()});
        }));
        add(railAccountProvider.overrideWithValue(RailAccount{.userId = "usr_me", .name = "Mei"}));
        add(pendingAskMarkProvider.overrideWith([](Ref& ref) { return ref.watch(railSourcesForTest)->askWaiting; }));
        add(unreadChatCountProvider.overrideWith([](Ref& ref) { return ref.watch(railSourcesForTest)->unreadChats; }));
        add(railFriendRequestCountProvider.overrideWith(
            [](Ref& ref) { return ref.watch(railSourcesForTest)->friendRequests; }));
        add(downloadingCountProvider.overrideWith([](Ref& ref) { return ref.watch(railSourcesForTest)->downloading; }));
        add(downloadsUnseenProvider.overrideWith([](Ref& ref) {
            // The flag is applied to a real notifier before it is handed over. A rebuild starts
            // from a fresh notifier, so setting the flag back to false leaves no earlier mark
            // behind.
            auto unseen = std::make_unique<DownloadsUnseenNotifier>(ref);
            if (ref.watch(railSourcesForTest)->downloadsUnseen) unseen->markLanded();
            return unseen;
        }));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }
};

}  // namespace ostrel::test
