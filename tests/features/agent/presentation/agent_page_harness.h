#pragma once

// The agent pages over a scripted agent client: the kit's real sheets, dialogs and menus in a
// shown window on fake time, snacks recorded, the agent's profile given by the test, and the
// local-agent lookups set by the test. Each scripted answer may wait a given fake time, so tests
// decide the order answers arrive in.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/presentation/groups/group_page_overrides.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// Answers from fields the test sets; `delays` holds the fake time each next write waits, in
/// call order (none: at once), and `failWrites` the writes, by call number from 0, that fail.
class ScriptedAgentClient final : public AgentRepositoryStub {
public:
    explicit ScriptedAgentClient(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        calls.append(QStringLiteral("get ") + agentId);
        AgentInfo answer = detail;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> getConfig(const QString& agentId) override {
        calls.append(QStringLiteral("config ") + agentId);
        std::optional<QString> answer = config;
        co_return answer;
    }
    QCoro::Task<void> updateConfigItem(const QString& agentId, const QString& key, JsonValue value) override {
        auto waiting = write(QStringLiteral("config ") + agentId + u'/' + key + u'=' + QString::fromStdString(value->dump()));
        co_await std::move(waiting);
    }
    QCoro::Task<void> updateAgent(const QString& agentId, AgentProfileEdit edit) override {
        edits.append(edit);
        auto waiting = write(QStringLiteral("update ") + agentId);
        co_await std::move(waiting);
    }
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override {
        behaviors.append(behavior);
        auto waiting = write(QStringLiteral("behavior ") + agentId);
        co_await std::move(waiting);
    }
    QCoro::Task<void> deleteAgent(const QString& agentId) override {
        auto waiting = write(QStringLiteral("delete ") + agentId);
        co_await std::move(waiting);
    }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override {
        calls.append(QStringLiteral("list"));
        if (failLists) throw AppException(QStringLiteral("the list is down"));
        co_return QList<AgentInfo>();
    }
    QCoro::Task<AgentPermissions> getPermissions(const QString& agentId) override {
        calls.append(QStringLiteral("permissions ") + agentId);
        AgentPermissions answer = serverPermissions;
        co_return answer;
    }
    QCoro::Task<AgentPermissions> patchPermissions(const QString& agentId,
                                                   QList<std::pair<QString, QString>> changes) override {
        QStringList pairs;
        for (const auto& [key, state] : changes) pairs.append(key + u'=' + state);
        auto waiting = write(QStringLiteral("permission ") + pairs.join(u','));
        co_await std::move(waiting);
        for (const auto& [key, state] : changes) serverPermissions = serverPermissions.withState(key, state);
        // A copy: co_return of a member would move the service's own state away.
        AgentPermissions answer = serverPermissions;
        co_return answer;
    }
    QCoro::Task<AgentPermissions> patchMomentVisibility(const QString& agentId, QStringList audience) override {
        auto waiting = write(QStringLiteral("audience ") + audience.join(u','));
        co_await std::move(waiting);
        serverPermissions.audience = audience;
        AgentPermissions answer = serverPermissions;
        co_return answer;
    }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString&) override { co_return QList<GlimletApp>(); }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString&) override {
        std::optional<AgentPluginUpdate> answer = pluginUpdate;
        co_return answer;
    }

    /// The calls that change something, in order.
    QStringList writes() const { return m_writeCalls; }

    AgentInfo detail;
    std::optional<QString> config;
    std::optional<AgentPluginUpdate> pluginUpdate;
    AgentPermissions serverPermissions;
    QList<std::chrono::milliseconds> delays;
    QSet<int> failWrites;
    /// The failure a write, by call number from 0, throws.
    QHash<int, std::exception_ptr> writeErrors;
    bool failLists = false;
    QStringList calls;
    QList<AgentProfileEdit> edits;
    QStringList behaviors;

private:
    /// Records the call at once (as it is sent), then answers after its delay.
    QCoro::Task<void> write(QString call) {
        calls.append(call);
        m_writeCalls.append(call);
        const int number = m_writes++;
        const std::chrono::milliseconds delay = delays.isEmpty() ? std::chrono::milliseconds(0) : delays.takeFirst();
        if (delay.count() > 0) {
            auto sleeping = m_scheduler->sleep(delay);
            co_await std::move(sleeping);
        }
        if (writeErrors.contains(number)) std::rethrow_exception(writeErrors.value(number));
        if (failWrites.contains(number)) throw AppException(QStringLiteral("the service refused it"));
    }

    std::shared_ptr<Scheduler> m_scheduler;
    int m_writes = 0;
    QStringList m_writeCalls;
};

class AgentPageHarness : public ::testing::Test {
protected:
    AgentPageHarness() {
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(anchor);
        window->resize(900, 900);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    ~AgentPageHarness() override {
        window.reset();
        motion::setReducedMotion(false);
    }

    /// Shows `page` in a real sheet over the window, titled `title`.
    void showInSheet(QWidget* page, const QString& title) {
        detail::capture(pushAsModal(container, anchor, page, title), sheetOutcome);
        frames(2);
    }
    /// Lets `ms` of fake time pass, with the event loop turning after each timer.
    void lapse(int ms) {
        env.scheduler->advance(std::chrono::milliseconds(ms));
        frames(2);
    }
    /// The profile the agent's user account reads as; changing it reaches watching pages.
    void setProfile(const UserProfile& profile) {
        profiles.insert(profile.id, profile);
        container.invalidate(userProfileProvider(profile.id));
        frames(2);
    }

    /// What the agent `agentId` is on this computer from now on.
    void setLocal(const QString& agentId, AgentLocalLookups lookups) {
        local = std::move(lookups);
        container.invalidate(agentLocalLookupsProvider(agentId));
    }

    OverlayRoute* topRoute() const { return OverlayStack::of(anchor) ? OverlayStack::of(anchor)->top() : nullptr; }
    DialogFrame* dialog() const { return topRoute() ? qobject_cast<DialogFrame*>(topRoute()->content()) : nullptr; }
    void answerConfirm(bool confirm) {
        ASSERT_TRUE(dialog());
        QTest::mouseClick(dialog()->actions()->buttons()[confirm ? 1 : 0], Qt::LeftButton);
        frames(2);
    }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }
    QList<AppSnackType> snackTypes() const {
        QList<AppSnackType> types;
        for (const auto& snack : snacks->snacks) types << snack.type;
        return types;
    }

    /// Overrides a suite of another feature adds to every fixture it makes; set it before the
    /// first fixture (in SetUpTestSuite).
    static inline std::function<std::vector<Override>()> suiteOverrides;

    RestTestEnv env;
    std::shared_ptr<ScriptedAgentClient> agents = std::make_shared<ScriptedAgentClient>(env.scheduler);
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    QHash<QString, UserProfile> profiles;
    AgentLocalLookups local;
    std::shared_ptr<AgentMachineChannelAccess> machine;
    ProviderContainer container{[this] {
        std::vector<Override> overrides = groupPageOverrides(env.scheduler, env.client, snacks);
        overrides.push_back(agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>(agents)));
        overrides.push_back(userProfileProvider.overrideWith([this](Ref, QString userId) -> QCoro::Task<UserProfile> {
            if (!profiles.contains(userId)) throw AppException(QStringLiteral("no profile"));
            co_return profiles.value(userId);
        }));
        overrides.push_back(agentLocalLookupsProvider.overrideWith([this](Ref&, const QString&) { return local; }));
        overrides.push_back(agentMachineChannelAccessProvider.overrideWith([this](Ref&) { return machine; }));
        if (suiteOverrides)
            for (Override& extra : suiteOverrides()) overrides.push_back(std::move(extra));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    QLabel* anchor = new QLabel(QStringLiteral("Agents"), window.get());
    std::shared_ptr<detail::TaskOutcome<QVariant>> sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
};

}  // namespace ostrel::test
