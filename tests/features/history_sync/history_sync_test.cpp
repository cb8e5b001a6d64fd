// The history-sync source pages, the rail's sync glyph and the monitor, on fake time over a
// controller whose request the test answers.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/core/services/history_sync/history_sync_records.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/elided_label.h"
#include "app/features/history_sync/logic/sync_history_rules.h"
#include "app/features/history_sync/presentation/sync_history_pages.h"
#include "app/features/history_sync/presentation/sync_monitor.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Device times and the clock reading they are compared with are in milliseconds, so 3 * 24 * 60 *
// kMinute gives 259'200'000, three days.
constexpr qint64 kMinute = 60 * 1000;

// Builds a list entry from just the facts the rules look at. The defaults give an unregistered
// Linux device that is not the current one, and an empty lastSeen stands for a device that was
// never seen.
DeviceListItem device(const QString& id, std::optional<qint64> lastSeen, bool registered = false, bool current = false,
                      const QString& platform = QStringLiteral("linux")) {
    DeviceListItem item;
    item.deviceId = id;
    item.platform = platform;
    item.lastSeenAtMs = lastSeen;
    item.e2eeRegistered = registered;
    item.isCurrent = current;
    return item;
}

// A policy whose answer is fixed at construction; the reconcile and prewarm calls do nothing, so
// it cannot change during a test. The two getters differ when no value was given: isEnabled()
// yields false, while isEnabledSync() throws.
class FixedPolicy final : public E2EEPolicy {
public:
    explicit FixedPolicy(std::optional<bool> cached) : m_cached(cached) {}
    QCoro::Task<void> reconcileFromServer() override { co_return; }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return m_cached.value_or(false); }
    bool isEnabledSync() const override {
        // start(std::nullopt) leads here. Code that reads the policy synchronously has to cope
        // with this exception, and the empty-state test expects the page to report encryption as
        // off.
        if (!m_cached) throw E2EEPolicyCacheEmpty(QStringLiteral("not read yet"));
        return *m_cached;
    }

private:
    std::optional<bool> m_cached;
};

// Counts pops and closes nothing, so a page that asked to be closed still exists and can be
// examined afterwards. Pushes finish at once with an invalid QVariant, as if the pushed page gave
// no result.
class HistorySyncNavigator final : public PageNavigator {
public:
    QCoro::Task<QVariant> pushOnRoot(QWidget*, QWidget*) override { co_return QVariant(); }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget*) override { co_return QVariant(); }
    bool nearestCanPop(QWidget*) const override { return false; }
    void popNearest(QWidget*, const QVariant&) override { ++nearestPops; }
    void popRoot(QWidget*, const QVariant&) override { ++rootPops; }
    int nearestPops = 0;
    int rootPops = 0;
};

/// The service's device list as the compact page asks for it.
class ListingDeviceApi final : public DeviceApi {
public:
    // Takes its own copy of the devices, so changing the fixture's list later does not alter what
    // this object answers.
    explicit ListingDeviceApi(QList<DeviceListItem> devices) : m_devices(std::move(devices)) {}
    QCoro::Task<DeviceRegistrationResult> registerDevice(std::optional<QString>) override { co_return DeviceRegistrationResult{}; }
    QCoro::Task<void> unregister(const QString&) override { co_return; }
    // The answer is a copy of m_devices, which stays intact, so repeated calls give the same list.
    QCoro::Task<QList<DeviceListItem>> listMyDevices() override {
        QList<DeviceListItem> answer = m_devices;
        co_return answer;
    }
    QCoro::Task<void> removeDevice(const QString&) override { co_return; }

private:
    QList<DeviceListItem> m_devices;
};

/// An archive task the test puts in any state.
class ScriptedArchiveTask final : public ArchiveTaskController {
public:
    // Forwards to the inherited setState, which lets a test move the task into a phase without
    // running an export.
    void put(ArchiveTaskState next) { setState(std::move(next)); }
};

// Builds a provider container around fakes. SetUp fills the devices, start() turns them into
// overrides, and the test then creates its widgets on the returned container. gtest runs TearDown
// after the locals of the test body are gone, so widgets declared there are destroyed before the
// container they were built on.
class HistorySyncUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Device ages are counted back from the fake clock rather than the real one, so they stay
        // exact however long the test takes.
        now = scheduler->clock().nowMs();
        // One source fits each mode. dev_online was seen 299 seconds ago, one second inside the
        // five-minute limit, but is not registered; dev_registered was last seen three days ago
        // but is registered. Encryption on allows only the second, encryption off only the first.
        devices = {device(QStringLiteral("dev_me"), now, true, true),
                   device(QStringLiteral("dev_online"), now - 4 * kMinute - 59'000, false),
                   device(QStringLiteral("dev_registered"), now - 3 * 24 * 60 * kMinute, true, false, QStringLiteral("macos"))};
    }
    // The reset has to happen here: container is declared before devices, sent and failSend, so
    // implicit destruction would remove those members first, while the overrides still hold this.
    void TearDown() override { container.reset(); }

    // Pass nullopt for a policy that was not read yet. The device list is copied into the
    // overrides, so set devices before calling this. The returned reference is valid until the
    // container is reset or start() runs again, because both destroy the object behind it.
    ProviderContainer& start(std::optional<bool> e2ee) {
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)));
        // The same list goes in twice, directly here and through the DeviceApi below, so both
        // routes to the devices agree.
        overrides.push_back(myDevicesProvider.overrideWithValue(devices));
        overrides.push_back(e2eePolicyProvider.overrideWithValue(std::shared_ptr<E2EEPolicy>(std::make_shared<FixedPolicy>(e2ee))));
        overrides.push_back(resolvedDeviceIdProvider.overrideWithValue(QStringLiteral("dev_me")));
        overrides.push_back(
            deviceApiProvider.overrideWithValue(std::static_pointer_cast<DeviceApi>(std::make_shared<ListingDeviceApi>(devices))));
        overrides.push_back(historySyncControllerProvider.overrideWith([this](Ref&) {
            // Payload and target are taken by value so that the coroutine frame owns them. The
            // lambda reads sent and failSend through this at the moment of the call.
            HistoryTransitSend send = [this](Json payload, QString target) -> QCoro::Task<bool> {
                // Recorded before the failure check, so sent lists attempts and not only requests
                // that went out.
                sent.append({QString::fromStdString(payload.dump()), target});
                // Thrown inside a coroutine, the exception travels in the returned task and
                // surfaces where that task is awaited, not at the call itself.
                if (failSend) throw AppException(QStringLiteral("The connection is closed."));
                co_return true;
            };
            return std::make_unique<HistorySyncController>(std::move(send), scheduler);
        }));
        // exportTask() casts to ScriptedArchiveTask without a check, so the type created here and
        // the type in that cast must change together.
        overrides.push_back(chatArchiveExportControllerProvider.overrideWith(
            [](Ref&) -> std::unique_ptr<ArchiveTaskController> { return std::make_unique<ScriptedArchiveTask>(); }));
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, std::move(deps));
        }));
        overrides.push_back(pageNavigatorProvider.overrideWithValue(std::static_pointer_cast<PageNavigator>(navigator)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::static_pointer_cast<AppSnackService>(snacks)));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        return *container;
    }

    HistorySyncController& controller() { return container->read(historySyncControllerProvider); }
    // The unchecked cast holds because start() installs exactly this type. Call it only between
    // start() and the reset of the container.
    ScriptedArchiveTask& exportTask() {
        return static_cast<ScriptedArchiveTask&>(container->read(chatArchiveExportControllerProvider));
    }
    // Advances by zero, so delays measured on the fake clock are not used up by it. The glyph test
    // depends on this: its settle() calls between two advances add nothing to the 1.6 s it
    // measures.
    void settle() {
        scheduler->advance(0ms);
        frames(2);
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<HistorySyncNavigator> navigator = std::make_shared<HistorySyncNavigator>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    QList<DeviceListItem> devices;
    // Each pair holds the payload as JSON text and the id of the device it was addressed to, in
    // sending order.
    QList<std::pair<QString, QString>> sent;
    // Looked at on each send, so it may be set after start() as long as that is before the click.
    bool failSend = false;
    qint64 now = 0;
};

/// The texts of the labels named `name` under `root`.
QStringList labelTexts(QWidget& root, const QString& name) {
    QStringList texts;
    // One name can sit on widgets of different classes, so the search is for QWidget and the class
    // is sorted out below.
    for (QWidget* child : root.findChildren<QWidget*>(name)) {
        // The text is read through two unrelated accessors; a widget of another class adds
        // nothing. Comparing the result with a one-element list therefore also proves that there
        // is just one such label.
        if (auto* label = qobject_cast<QLabel*>(child)) texts << label->text();
        else if (auto* elided = qobject_cast<ElidedLabel*>(child)) texts << elided->text();
    }
    return texts;
}

// ---- rules ----

TEST(SyncHistoryRules, online_is_under_five_whole_minutes_since_last_seen) {
    // Any fixed instant would do, because the rule gets the current time as an argument.
    const qint64 now = 1'767'225'600'000;
    struct Case {
        const char* name;
        std::optional<qint64> lastSeen;
        bool online;
    };
    // The limit is exclusive: 299'000 ms is four whole minutes and counts as online, 300'000 ms is
    // five and does not. A last-seen time ahead of the clock gives a negative age and still counts
    // as online, while a missing one means offline.
    const Case cases[] = {
        {"4:59 ago", now - 4 * kMinute - 59'000, true},
        {"exactly 5:00 ago", now - 5 * kMinute, false},
        {"a day ago", now - 24 * 60 * kMinute, false},
        {"never seen", std::nullopt, false},
        {"ahead of the clock", now + 30 * kMinute, true},
    };
    for (const Case& c : cases) EXPECT_EQ(isDeviceOnline(device(QStringLiteral("d"), c.lastSeen), now), c.online) << c.name;
}

// Runs the same four devices through both modes and checks which siblings may be chosen, the
// status line of each, and that the order of the list is kept once the current device is taken
// out.
TEST(SyncHistoryRules, encryption_decides_by_registration_and_otherwise_by_presence) {
    const qint64 now = 1'767'225'600'000;
    // The three siblings cover online without registration, registration without presence, and
    // both together. That way each mode has one device it refuses and the other mode accepts.
    const QList<DeviceListItem> list{
        device(QStringLiteral("me"), now, true, true),
        device(QStringLiteral("online_plain"), now - kMinute, false),
        device(QStringLiteral("offline_registered"), now - 60 * kMinute, true),
        device(QStringLiteral("online_registered"), now, true),
    };
    struct Case {
        bool e2ee;
        QStringList selectable;
        QStringList statuses;
    };
    const AppLocalizations& l10n = activeAppLocalizations();
    // With encryption on, offline_registered is allowed although it was last seen an hour ago.
    // With it off, the same device is refused despite its registration, and online_plain takes its
    // place. Statuses are listed in sibling order.
    const Case cases[] = {
        {true,
         {QStringLiteral("offline_registered"), QStringLiteral("online_registered")},
         {l10n.historySyncE2eeNotEnabled(), l10n.historySyncE2eeRegistered(), l10n.historySyncE2eeRegistered()}},
        {false,
         {QStringLiteral("online_plain"), QStringLiteral("online_registered")},
         {l10n.historySyncOnline(), l10n.historySyncOfflineNeedOnline(), l10n.historySyncOnline()}},
    };
    for (const Case& c : cases) {
        const QList<SyncSibling> siblings = syncSiblings(list, c.e2ee, QStringLiteral("online_registered"), now);
        // An ASSERT, because last() further down needs a list that is not empty.
        ASSERT_EQ(siblings.size(), 3) << "the current device is never a source";
        QStringList selectable, statuses, order;
        for (const SyncSibling& s : siblings) {
            if (s.selectable) selectable << s.device.deviceId;
            statuses << syncSiblingStatusLine(s, c.e2ee);
            order << s.device.deviceId;
        }
        EXPECT_EQ(order, (QStringList{QStringLiteral("online_plain"), QStringLiteral("offline_registered"),
                                      QStringLiteral("online_registered")}));
        EXPECT_EQ(selectable, c.selectable) << "e2ee " << c.e2ee;
        EXPECT_EQ(statuses, c.statuses) << "e2ee " << c.e2ee;
        // The last sibling is online_registered, the id passed in as the selection, and it may be
        // chosen in both modes.
        EXPECT_TRUE(siblings.last().selected);
    }
    // A known platform id gets its display name, an unknown one is shown as it came.
    EXPECT_EQ(syncSiblingTitle(device(QStringLiteral("dev_1"), now, false, false, QStringLiteral("macos"))),
              QStringLiteral("macOS · dev_1"));
    EXPECT_EQ(syncSiblingTitle(device(QStringLiteral("dev_2"), now, false, false, QStringLiteral("beos"))),
              QStringLiteral("beos · dev_2"));
}

TEST(SyncHistoryRules, monitor_names_and_measures_the_task) {
    // Yields a title and a second name to fall back on. An empty string means that the part is
    // missing, and nullopt that the conversation is unknown.
    const SyncConversationLookup lookup = [](const QString& id) -> std::optional<std::pair<QString, QString>> {
        if (id == QLatin1String("cnv_titled")) return std::make_pair(QStringLiteral("Team"), QStringLiteral("Bob"));
        if (id == QLatin1String("cnv_direct")) return std::make_pair(QString(), QStringLiteral("Bob"));
        if (id == QLatin1String("cnv_bare")) return std::make_pair(QString(), QString());
        return std::nullopt;
    };
    // The title wins, then the second name, then "Chat " with the last six characters of the id:
    // cnv_bare becomes "Chat v_bare". An id of six characters or fewer appears whole, and without
    // an id there is no name at all.
    EXPECT_EQ(syncConversationName(std::nullopt, lookup), std::nullopt);
    EXPECT_EQ(syncConversationName(QStringLiteral("cnv_titled"), lookup), QStringLiteral("Team"));
    EXPECT_EQ(syncConversationName(QStringLiteral("cnv_direct"), lookup), QStringLiteral("Bob"));
    EXPECT_EQ(syncConversationName(QStringLiteral("cnv_bare"), lookup), QStringLiteral("Chat v_bare"));
    EXPECT_EQ(syncConversationName(QStringLiteral("abc123"), lookup), QStringLiteral("Chat abc123"));
    EXPECT_EQ(syncConversationName(QStringLiteral("ab"), lookup), QStringLiteral("Chat ab"));

    // A turn takes 2400 ms minus 1000 ms times the tempo, so 0.5 gives 1900 ms. Tempos above 1 are
    // clamped, which is why 7.0 gives the same 1400 ms as 1.0.
    EXPECT_EQ(syncTurnDuration(0.0), 2400ms);
    EXPECT_EQ(syncTurnDuration(1.0), 1400ms);
    EXPECT_EQ(syncTurnDuration(0.5), 1900ms);
    EXPECT_EQ(syncTurnDuration(7.0), 1400ms);

    SyncActivity a;
    // Without a fraction of its own the task is measured as done over total, here 3 / 4 = 0.75. A
    // zero total must not be divided by, so it yields no value.
    a.doneCount = 3;
    a.totalCount = 0;
    EXPECT_EQ(syncProgressValue(a), std::nullopt) << "a total of 0 leaves the bar indeterminate";
    a.totalCount = 4;
    EXPECT_EQ(syncProgressValue(a), 0.75);
    a.progress = 0.1;
    EXPECT_EQ(syncProgressValue(a), 0.1) << "the task's own fraction wins";

    // The flag in the middle decides whether the chat name is appended; the second stage carries a
    // name too, but its flag is false. A history sync gets no detail line even when a stage is
    // supplied.
    const ArchiveExportStage writing{QStringLiteral("Collecting messages"), true, QStringLiteral("Team")};
    EXPECT_EQ(syncDetailLine(SyncActivityKind::archiveExport, writing), QStringLiteral("Collecting messages · Team"));
    EXPECT_EQ(syncDetailLine(SyncActivityKind::archiveExport, {QStringLiteral("Packing attachments"), false, QStringLiteral("Team")}),
              QStringLiteral("Packing attachments"));
    EXPECT_EQ(syncDetailLine(SyncActivityKind::historySync, writing), std::nullopt);
}

// ---- pages ----

TEST_F(HistorySyncUiTest, desktop_page_selects_only_what_the_rule_allows_and_starts_towards_it) {
    // With encryption on, dev_registered is the only valid source although it is offline.
    ProviderContainer& c = start(true);
    SyncHistoryDesktop page(c);
    page.resize(560, 480);
    page.show();
    settle();
    ASSERT_TRUE(page.startButton());
    EXPECT_TRUE(page.startButton()->isInactive()) << "nothing chosen yet";
    EXPECT_FALSE(page.findChild<PlaintextSyncNotice*>()) << "no plaintext notice with encryption on";

    // Calls the method directly, which shows that the rule is enforced in selectDevice itself and
    // not merely by disabling a row.
    page.selectDevice(QStringLiteral("dev_online"));  // online but not registered
    EXPECT_FALSE(page.selectedDeviceId());
    // The accepted choice goes through a real click instead. Rows are found by object name,
    // "syncSibling_" followed by the device id.
    clickAsUser(page.findChild<QWidget*>(QStringLiteral("syncSibling_dev_registered")));
    settle();
    EXPECT_EQ(page.selectedDeviceId(), QStringLiteral("dev_registered"));
    // Must hold before the export starts, or an inactive button below would prove nothing about
    // the export.
    ASSERT_FALSE(page.startButton()->isInactive());

    // A running export keeps the button off; its end gives it back.
    exportTask().put({.phase = ArchiveTaskPhase::running});
    settle();
    EXPECT_TRUE(page.startButton()->isInactive());
    exportTask().put({.phase = ArchiveTaskPhase::idle});
    settle();
    ASSERT_FALSE(page.startButton()->isInactive());

    // The click runs through the controller into the fake send, which notes the request and
    // answers true. The target is the chosen source, and the payload has to carry the id of the
    // asking device, dev_me.
    clickAsUser(page.startButton());
    settle();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().second, QStringLiteral("dev_registered"));
    EXPECT_TRUE(sent.first().first.contains(QStringLiteral("dev_me")));
    EXPECT_EQ(controller().state().status, HistorySyncStatus::requested);
    EXPECT_EQ(navigator->rootPops, 1) << "the sheet closes once the request went out";
    // The page outlives the pop because the navigator only counts it. It stays busy after a
    // success, whereas the next test expects a failure to release it.
    EXPECT_TRUE(page.busy());
}

TEST_F(HistorySyncUiTest, a_request_that_fails_gives_the_button_back_with_the_reason) {
    ProviderContainer& c = start(false);
    failSend = true;
    SyncHistoryDesktop page(c);
    page.resize(560, 480);
    page.show();
    settle();
    EXPECT_TRUE(page.findChild<PlaintextSyncNotice*>());
    // The mirror image of the previous test: with encryption off, the registered but absent device
    // is refused and the online one accepted.
    page.selectDevice(QStringLiteral("dev_registered"));  // offline: not a source without encryption
    EXPECT_FALSE(page.selectedDeviceId());
    page.selectDevice(QStringLiteral("dev_online"));
    settle();
    // The fake send throws during this click, and the page is expected to turn the exception into
    // an error snack and drop its loading state.
    clickAsUser(page.startButton());
    settle();
    EXPECT_FALSE(page.busy());
    EXPECT_FALSE(page.startButton()->isLoading());
    EXPECT_FALSE(page.startButton()->isInactive());
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks.first().type, AppSnackType::error);
    EXPECT_FALSE(snacks->snacks.first().message.isEmpty());
    // The sheet stays open, so the user can try again from the same place.
    EXPECT_EQ(navigator->rootPops, 0);
}

// Covers a list with no entries and one that holds only the current device, which is filtered out;
// either way no source is left.
TEST_F(HistorySyncUiTest, a_list_without_other_devices_shows_the_empty_state) {
    for (const QList<DeviceListItem>& list : {QList<DeviceListItem>{}, QList<DeviceListItem>{device(QStringLiteral("dev_me"), now, true, true)}}) {
        // Assigned before start(), which copies the list into the overrides.
        devices = list;
        ProviderContainer& c = start(std::nullopt);
        SyncHistoryDesktop page(c);
        page.show();
        settle();
        EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("syncHistoryEmpty"))) << list.size();
        EXPECT_FALSE(page.e2eeOn()) << "a policy not read yet counts as off";
        container.reset();
    }
}

// Saves four pictures per look: the desktop and the compact page, each with encryption on and off.
TEST_F(HistorySyncUiTest, page_screenshots) {
    for (const KitLook& look : kKitLooks) {
        // Declared ahead of the container and the pages, so they are built while this look is in
        // place and are gone before it ends.
        ScopedKitLook scoped(look);
        for (bool e2ee : {true, false}) {
            ProviderContainer& c = start(e2ee);
            {
                // The inner block destroys both pages before the container they refer to is reset.
                SyncHistoryDesktop page(c);
                page.resize(560, 420);
                page.show();
                settle();
                // Each mode gets the one device it accepts; the other would leave the page without
                // a selection and the button inactive.
                page.selectDevice(e2ee ? QStringLiteral("dev_registered") : QStringLiteral("dev_online"));
                settle();
                saveSnapshot(page, QStringLiteral("history_sync_desktop_%1_%2").arg(e2ee ? "e2ee" : "plain", look.suffix));
                SyncHistoryPage compact(c);
                compact.resize(420, 560);
                compact.show();
                settle();
                compact.selectDevice(e2ee ? QStringLiteral("dev_registered") : QStringLiteral("dev_online"));
                settle();
                // The pointer can be null, so it is checked before the next line dereferences it.
                ASSERT_TRUE(compact.startButton());
                EXPECT_FALSE(compact.startButton()->isInactive());
                saveSnapshot(compact, QStringLiteral("history_sync_page_%1_%2").arg(e2ee ? "e2ee" : "plain", look.suffix));
            }
            container.reset();
        }
    }
}

// ---- rail glyph and monitor ----

TEST_F(HistorySyncUiTest, glyph_turns_faster_after_progress_and_slows_a_turn_after_it_stops) {
    // Two clocks are at work in this test. The scheduler drives the tempo hold and the hide delay,
    // while turns belong to a Qt animation that the test moves by hand with setCurrentTime.
    ProviderContainer& c = start(true);
    SyncStatusIcon icon(c);
    icon.show();
    settle();
    EXPECT_EQ(icon.size(), QSize(0, 0)) << "no task, no room taken";
    EXPECT_FALSE(icon.glyph());

    // The fake send accepts the request, which gives the icon a task to show and makes the glyph
    // appear.
    runTask(controller().beginRequest(QStringLiteral("dev_me"), QStringLiteral("dev_registered")));
    settle();
    ASSERT_TRUE(icon.glyph());
    // This reference is good only while the icon keeps its glyph, so after the hide delay the test
    // asks the icon alone.
    SyncStatusGlyph& glyph = *icon.glyph();
    EXPECT_TRUE(glyph.spinning());
    EXPECT_EQ(glyph.turnDuration(), 2400ms);

    // Progress speeds up the next turn, never the one under way.
    glyph.controller()->setCurrentTime(0);
    // The tempo jumps to 1.0 at once, but the turn under way keeps its 2400 ms.
    controller().onProgress({.pushed = 20, .total = 300, .currentChatId = QStringLiteral("cnv_1")});
    settle();
    EXPECT_EQ(glyph.tempo(), 1.0);
    EXPECT_EQ(glyph.turnDuration(), 2400ms);
    // Jumping to the end of the turn starts the next one, which takes its length from the tempo:
    // 2400 - 1000 = 1400 ms.
    glyph.controller()->setCurrentTime(glyph.controller()->duration());
    EXPECT_EQ(glyph.turnDuration(), 1400ms);
    EXPECT_EQ(glyph.controller()->state(), QAbstractAnimation::Running);

    // More progress within the hold keeps it lively; 1.6 s without any brings the slow turn back.
    scheduler->advance(1000ms);
    // Restarts the hold. At the next check 2.0 s have passed since the first progress but only 1.0
    // s since this one, so the tempo is still 1.0.
    controller().onProgress({.pushed = 40, .total = 300, .currentChatId = QStringLiteral("cnv_1")});
    settle();
    scheduler->advance(1000ms);
    EXPECT_EQ(glyph.tempo(), 1.0);
    // Completes 1.6 s since the last progress, and the tempo falls back to 0.
    scheduler->advance(600ms);
    EXPECT_EQ(glyph.tempo(), 0.0);
    // Slowing down also waits for the turn to end, just as speeding up did.
    glyph.controller()->setCurrentTime(glyph.controller()->duration());
    EXPECT_EQ(glyph.turnDuration(), 2400ms);

    // Done: the check at rest for 1.8 s, then the entry vanishes.
    controller().onDone({.totalPushed = 300});
    settle();
    EXPECT_EQ(glyph.status(), SyncActivityStatus::done);
    EXPECT_FALSE(glyph.spinning());
    // The rotation is back at zero, so the check mark is not left tilted at the angle where the
    // spinning stopped.
    EXPECT_EQ(glyph.turns(), 0.0);
    EXPECT_NE(icon.size(), QSize(0, 0));
    // Waits by the controller's own constant, so the test follows when that delay is changed.
    scheduler->advance(HistorySyncController::hideDelay);
    settle();
    EXPECT_EQ(icon.size(), QSize(0, 0));
}

TEST_F(HistorySyncUiTest, monitor_card_counts_messages_by_total) {
    ProviderContainer& c = start(true);
    // The request is made before the body is built, so the card has to pick up a task that is
    // already waiting.
    runTask(controller().beginRequest(QStringLiteral("dev_me"), QStringLiteral("dev_registered")));
    SyncMonitorBody body(c);
    body.resize(480, 200);
    body.show();
    settle();
    EXPECT_EQ(labelTexts(body, QStringLiteral("syncMonitorStatus")),
              QStringList{activeAppLocalizations().syncStatusWaiting()});
    ASSERT_TRUE(body.findChild<QWidget*>(QStringLiteral("syncMonitorCancel")));

    struct Case {
        qint64 pushed;
        qint64 total;
        const char* count;
    };
    // The total, not the pushed count, chooses the plural: 1 / 1 reads "message", while 1 / 2 and
    // 0 / 0 read "messages".
    const Case cases[] = {{0, 0, "0 / 0 messages"}, {1, 1, "1 / 1 message"}, {1, 2, "1 / 2 messages"}};
    for (const Case& k : cases) {
        // No title is found for this id, so the card falls back to its last six characters,
        // 456789.
        controller().onProgress({.pushed = k.pushed, .total = k.total, .currentChatId = QStringLiteral("cnv_0123456789")});
        settle();
        EXPECT_EQ(labelTexts(body, QStringLiteral("syncMonitorCurrent")), QStringList{QStringLiteral("Syncing Chat 456789")});
        EXPECT_EQ(labelTexts(body, QStringLiteral("syncMonitorCount")), QStringList{QString::fromLatin1(k.count)});
    }

    // The end reason, not the count, makes this a failure: one message was pushed, yet the card
    // shows the error text and a retry in place of the progress bar.
    controller().onDone({.totalPushed = 1, .endReason = HistorySyncEndReason::error, .errorMessage = QStringLiteral("The source went away.")});
    settle();
    EXPECT_EQ(labelTexts(body, QStringLiteral("syncMonitorStatus")), QStringList{activeAppLocalizations().syncStatusError()});
    EXPECT_EQ(labelTexts(body, QStringLiteral("syncMonitorError")), QStringList{QStringLiteral("The source went away.")});
    EXPECT_TRUE(body.findChild<QWidget*>(QStringLiteral("syncMonitorRetry")));
    EXPECT_FALSE(body.findChild<QWidget*>(QStringLiteral("syncMonitorBar")));
}

TEST_F(HistorySyncUiTest, gallery_monitor_and_glyph_screenshots) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        ProviderContainer& c = start(true);
        {
            // Request and progress are in place before the widgets exist, so the first picture
            // shows a sync at 120 of 300, or 40 percent.
            runTask(controller().beginRequest(QStringLiteral("dev_me"), QStringLiteral("dev_registered")));
            controller().onProgress({.pushed = 120, .total = 300, .currentChatId = QStringLiteral("cnv_team01")});
            SyncMonitorDesktop monitor(c);
            monitor.resize(520, 200);
            monitor.show();
            SyncStatusIcon icon(c);
            icon.show();
            settle();
            saveSnapshot(monitor, QStringLiteral("history_sync_monitor_running_%1").arg(look.suffix));
            // Puts the turn at a fixed point, so that the angle in the picture does not depend on
            // when it is taken.
            if (icon.glyph()) icon.glyph()->controller()->setCurrentTime(600);
            saveSnapshot(icon, QStringLiteral("history_sync_glyph_running_%1").arg(look.suffix));
            controller().onDone({.totalPushed = 120, .endReason = HistorySyncEndReason::error,
                                 .errorMessage = QStringLiteral("The source device stopped answering.")});
            settle();
            // Ends the cross-fade by hand; otherwise the picture could catch the running and the
            // error glyph blended together.
            if (icon.glyph()) icon.glyph()->crossFade()->setCurrentTime(icon.glyph()->crossFade()->duration());
            saveSnapshot(monitor, QStringLiteral("history_sync_monitor_error_%1").arg(look.suffix));
            saveSnapshot(icon, QStringLiteral("history_sync_glyph_error_%1").arg(look.suffix));
        }
        // The monitor and the icon went with the inner block, so nothing built on this container
        // is left when it is reset.
        container.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
