/*
 * Gives the local agent page tests a window, a clock and services that they control. The fixture's
 * constructor prepares the folders, the preferences, the secret store and the window; start() then
 * builds the provider container over the test's hosts, so whatever reads the container or shows a
 * sheet comes after it. The fake scheduler is shared by the preferences, the secret store and the
 * container, and lapse() moves it for all three. The test hosts answer from public fields that a
 * test sets before the page asks, and they record some of the calls they receive.
 */
#pragma once

// The capability and creation pages over test hosts: the kit's real sheets, menus and navigation
// in a shown window on fake time, snacks recorded, preferences and the model-service store in a
// temporary folder, and the hosts the catalogue offers chosen by the test.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// A program host whose probe answers what the test set, and which records the program files it
/// is given by hand.
class TestProgramHost : public LocalAgentHost {
public:
    TestProgramHost(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    QString id() const override { return m_id; }
    QString displayName() const override { return m_name; }
    std::optional<QString> brandAsset() const override { return brand; }
    std::optional<QString> installUrl() const override { return install; }
    std::optional<QString> loginCommand() const override { return login; }
    std::optional<QString> terminalCommand() const override { return terminal; }
    LocalAgentServiceKind serviceKind() const override { return kind; }
    LocalAgentServiceCredit serviceCredit() const override { return credit; }
    std::optional<QString> subscriptionName() const override { return subscription; }
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return false; }
    // Follows from `profiles` being set at all: an empty list still answers true, nullopt answers
    // false. listProfiles() returns an empty list in both cases, so the difference shows here
    // alone.
    bool needsProfileSkills() const override { return profiles.has_value(); }
    bool acceptsManualExecutable() const override { return manual; }
    QCoro::Task<HostProbe> probe() override {
        // Counted before the wait, so a probe that is still held already shows in `probes`.
        ++probes;
        // The answer is copied before the wait. Changing `nextProbe` while a probe is held affects
        // the next probe, not the one that is waiting.
        HostProbe answer = nextProbe;
        if (holdOn) {
            // Never advanced by the shots that use it: the probe stays running.
            auto waiting = holdOn->sleep(std::chrono::hours(1));
            co_await std::move(waiting);
        }
        co_return answer;
    }
    QCoro::Task<HostTurn> run(HostRunRequest) override { co_return HostTurn{}; }
    QCoro::Task<QList<HostProfileOption>> listProfiles() override {
        QList<HostProfileOption> answer = profiles.value_or(QList<HostProfileOption>());
        co_return answer;
    }
    QCoro::Task<void> setManualExecutablePath(std::optional<QString> path) override {
        // Calls are kept in order, with nullopt for a cleared path, so a test can tell a clearing
        // from no call at all.
        manualPaths.append(path);
        co_return;
    }

    QString m_id;
    QString m_name;
    std::optional<QString> brand = QStringLiteral("assets/brands/test.svg");
    std::optional<QString> install;
    std::optional<QString> login;
    std::optional<QString> terminal;
    std::optional<QString> subscription;
    LocalAgentServiceKind kind = LocalAgentServiceKind::openSourceCli;
    LocalAgentServiceCredit credit = LocalAgentServiceCredit::ownIdentity;
    std::optional<QList<HostProfileOption>> profiles;
    bool manual = false;
    HostProbe nextProbe{.state = HostProbeState::ready, .version = QStringLiteral("1.0")};
    int probes = 0;
    QList<std::optional<QString>> manualPaths;
    /// While set, a probe waits on this scheduler's time.
    std::shared_ptr<Scheduler> holdOn;
};

/// A program host that runs the staged checkup: its checkup is the one the test set.
class TestCheckupHost final : public TestProgramHost, public CheckupHost {
public:
    using TestProgramHost::TestProgramHost;
    // Reports the finished result once as progress and then returns the same result, with no
    // stages in between. The callback may be empty, hence the check, and the surface probe is not
    // used.
    QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                     std::shared_ptr<ToolSurfaceProbe>) override {
        if (onProgress) onProgress(result);
        HostCheckup answer = result;
        co_return answer;
    }
    HostCheckup result;
};

class LaFlowHarness : public ::testing::Test {
protected:
    LaFlowHarness() {
        // The override is static and outlives the fixture object unless it is undone, so the
        // destructor resets it. The same goes for reduced motion.
        AppPaths::overrideRoots({.support = roots.path() + "/support", .cache = roots.path() + "/cache"});
        motion::setReducedMotion(true);
        // An empty list is written, so a test begins with no added services by an explicit entry.
        preferences->setStringList(AddedLocalAgentServicesNotifier::key, {});
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        // Opened here, because start() hands the store to the container as a finished value.
        runTask(secrets->open());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(anchor);
        window->resize(900, 900);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    ~LaFlowHarness() override {
        // The window goes before the container: pages inside it were built with a reference to the
        // container and may still use it while they are destroyed.
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
        AppPaths::resetRoots();
    }

    /// Builds the container over `hosts` (the catalogue's registry, in order), with `extra`
    /// overrides after the harness's own.
    void start(LocalAgentHostList hosts, std::vector<Override> extra = {}) {
        catalog = std::make_shared<LocalAgentHostCatalog>(std::move(hosts));
        std::vector<Override> overrides;
        overrides.push_back(contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }));
        overrides.push_back(desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
        overrides.push_back(desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
        overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
        overrides.push_back(schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(secureStoreProvider.overrideWithValue(secrets));
        overrides.push_back(localAgentHostCatalogProvider.overrideWithValue(catalog));
        // The container gets a plain pointer to the fixture's bus. The bus is declared before the
        // container and so outlives it.
        overrides.push_back(methodChannelBusProvider.overrideWithValue(&bus));
        for (Override& override : extra) overrides.push_back(std::move(override));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        frames(2);
    }

    /// Shows `page` in a real sheet over the window.
    void showInSheet(QWidget* page, const QString& title = QStringLiteral("Sheet")) {
        // The push is not waited for, since a modal's task goes on while its sheet is up. The
        // result lands in `sheetOutcome`, one shared object that further sheets of the same test
        // write to as well.
        detail::capture(pushAsModal(*container, anchor, page, title), sheetOutcome);
        frames(3);
    }
    void lapse(int ms) {
        // The clock moves first and the frames follow, so that widgets get a chance to react to
        // timers that have come due.
        scheduler->advance(std::chrono::milliseconds(ms));
        frames(2);
    }
    // Returns false when the condition still fails after ten seconds, so callers wrap it in
    // ASSERT_TRUE.
    bool settle(const std::function<bool()>& done) { return waitUntil(done, std::chrono::seconds(10)); }
    // Null when the anchor has no overlay stack, so a test can check for "nothing open" without
    // asking first.
    OverlayRoute* topRoute() const { return OverlayStack::of(anchor) ? OverlayStack::of(anchor)->top() : nullptr; }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }
    /// Answers the folder dialog of the host side with `path` (empty: cancelled).
    void answerFolderDialog(const QString& path) {
        bus.setHandler(ChannelSide::Host, QStringLiteral("downloads_dir"), [path](MethodCall) -> QCoro::Task<QVariant> {
            // A null variant is the cancelled dialog. A chosen folder comes as a map with the path
            // and an empty bookmark.
            if (path.isEmpty()) co_return QVariant();
            co_return QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("bookmark"), QString()}};
        });
    }
    // Reads the provider's state and not the preferences, so it needs start() to have run.
    QStringList added() const { return container->read(addedLocalAgentServicesProvider).state(); }

    // The order of these fields matters. `preferences` is initialised from roots.path() and
    // *scheduler, so both have to be declared before it.
    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<LocalAgentHostCatalog> catalog;
    MethodChannelBus bus;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // A child of the window, which owns it: the pointer is dead once the window is reset, and the
    // window has to be declared first. Sheets and the overlay stack are found through this widget.
    QLabel* anchor = new QLabel(QStringLiteral("Local agents"), window.get());
    std::shared_ptr<detail::TaskOutcome<QVariant>> sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
};

}  // namespace ostrel::test
