/*
 * Gives the settings tests a fixture that puts scripted fakes into a provider container and shows
 * a window for the pages to live in. A test sets answers, failures and delays on the fakes, starts
 * a page's task, and then reads what the fakes recorded. Pages reach the fakes through the
 * container's overrides, as they would reach the real services. Scripted delays run on the
 * scheduler of RestTestEnv, so a delayed answer arrives as fake time is moved, for instance by
 * lapse(). The fixture's members build on each other in the order of their declaration, which
 * therefore must be kept.
 */
#pragma once

// The settings pages in a shown window over the real sign-in owner and the stand-in service, on
// fake time, with the kit's real sheets and dialogs and snacks recorded. The profile, e-mail and
// account calls go to scripted fakes whose answers the test sets, each waiting a given fake time.
#include "app/core/crypto/key_service_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_key_service_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/settings/data/account_repository.h"
#include "app/features/settings/data/email_bind_api.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/fakes/stand_in_host.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// Waits `delay` of fake time, then throws `failure` when one is set.
inline QCoro::Task<void> scriptedAnswer(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds delay,
                                        std::exception_ptr failure) {
    // With no delay the scheduler is left out, so the answer comes without moving fake time. The
    // parameters are taken by value, so the coroutine keeps the scheduler and the failure alive
    // through the wait.
    if (delay.count() > 0) {
        auto sleeping = scheduler->sleep(delay);
        co_await std::move(sleeping);
    }
    // The failure comes after the wait, so a test can look at a page while a call that is going to
    // fail still runs.
    if (failure) std::rethrow_exception(failure);
}

class ScriptedProfileRepository final : public ProfileRepository {
public:
    explicit ScriptedProfileRepository(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString&) override { co_return std::nullopt; }
    // The id is derived from the peer, "usr_a" giving "cnv_usr_a", so the same peer gets the same
    // conversation each time.
    QCoro::Task<QString> ensureDirectConversation(const QString& peer) override { co_return QStringLiteral("cnv_") + peer; }
    QCoro::Task<QString> ensureSelfConversation() override { co_return QStringLiteral("cnv_self"); }
    // Answers at once from the current value of me. The delay and updateFailure fields apply to
    // updateMe alone.
    QCoro::Task<JsonValue> fetchMe() override {
        JsonValue answer = me;
        co_return answer;
    }
    QCoro::Task<void> updateMe(ProfileChanges changes) override {
        // Recorded before the wait and the failure, so updates holds refused changes and those
        // still under way too.
        updates.append(changes);
        // The delay and the failure are read here, at the call. Changing them later affects the
        // next update, not one that is already waiting.
        auto waiting = scriptedAnswer(m_scheduler, delay, updateFailure);
        co_await std::move(waiting);
    }

    // An empty object by default: the server answers, but with no nickname, bio or other field.
    JsonValue me = JsonValue::object();
    std::chrono::milliseconds delay{0};
    // Null means success. Once set, it fails every update until the test clears it.
    std::exception_ptr updateFailure;
    QList<ProfileChanges> updates;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

class ScriptedEmailBind final : public EmailBindApi {
public:
    explicit ScriptedEmailBind(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    QCoro::Task<void> send(QString email) override {
        // As with profile updates, the address is recorded first, so sends counts attempts and not
        // successes.
        sends.append(email);
        // Each call takes one entry from the front and an empty queue means success. One queued
        // failure thus gives a refused call followed by an accepted one.
        std::exception_ptr failure = sendFailures.isEmpty() ? nullptr : sendFailures.takeFirst();
        // The empty delay is zero: a send answers at once, and bindDelay does not touch it.
        auto waiting = scriptedAnswer(m_scheduler, {}, failure);
        co_await std::move(waiting);
    }
    QCoro::Task<std::optional<QString>> bind(QString email, QString code) override {
        binds.append(email + u'/' + code);
        std::exception_ptr failure = bindFailures.isEmpty() ? nullptr : bindFailures.takeFirst();
        auto waiting = scriptedAnswer(m_scheduler, bindDelay, failure);
        co_await std::move(waiting);
        co_return email;
    }

    QList<std::exception_ptr> sendFailures;
    QList<std::exception_ptr> bindFailures;
    std::chrono::milliseconds bindDelay{0};
    QStringList sends;
    QStringList binds;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

/// The app's key client, with this device's key upload held back `hold` of fake time when set:
/// a publication that hangs past the encryption switch's limit.
class HeldKeyUpload final : public KeyServiceClient {
public:
    // The hold comes as a pointer so that a test can change it after the container has built this
    // client. The pointed-to value must outlive the client.
    HeldKeyUpload(std::shared_ptr<KeyServiceClient> inner, std::shared_ptr<Scheduler> scheduler,
                  const std::chrono::milliseconds* hold)
        : m_inner(std::move(inner)), m_scheduler(std::move(scheduler)), m_hold(hold) {}
    QCoro::Task<JsonValue> get(QString path) override { return m_inner->get(std::move(path)); }
    QCoro::Task<JsonValue> post(QString path, Json body) override { return m_inner->post(std::move(path), std::move(body)); }
    QCoro::Task<JsonValue> put(QString path, Json body) override {
        // One path is held back. Other puts, and each get and post, go straight to the inner
        // client, so the rest of the key traffic keeps its normal timing.
        if (path == QLatin1String("/devices/me/keys") && m_hold->count() > 0) {
            auto held = m_scheduler->sleep(*m_hold);
            co_await std::move(held);
        }
        // The upload is delayed, not dropped: once the hold is over it still reaches the service,
        // even if its caller has stopped waiting.
        auto sent = m_inner->put(std::move(path), std::move(body));
        co_return co_await std::move(sent);
    }

private:
    std::shared_ptr<KeyServiceClient> m_inner;
    std::shared_ptr<Scheduler> m_scheduler;
    // Not owned; in the harness it points at keyUploadHold.
    const std::chrono::milliseconds* m_hold;
};

class ScriptedAccountRepository final : public AccountRepository {
public:
    QCoro::Task<void> deleteMe() override {
        // Counted before the refusal, so a test can tell a failed deletion from one that was not
        // asked for.
        ++deletes;
        if (fail) throw AppException(QStringLiteral("the service refused"));
        // The co_return makes this function a coroutine, so the exception above travels in the
        // task and reaches the caller when it awaits, not at the call.
        co_return;
    }
    int deletes = 0;
    bool fail = false;
};

class ScriptedImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<PickedImage>> pickImage() override {
        ++calls;
        std::optional<PickedImage> answer = picked;
        co_return answer;
    }
    // Empty stands for a cancelled pick. A set picture is not used up; each later call returns it
    // again.
    std::optional<PickedImage> picked;
    int calls = 0;
};

class ScriptedAgents final : public AgentRepositoryStub {
public:
    QCoro::Task<QList<AgentInfo>> fetchAgents() override {
        // Tests compare this count before and after a step to see whether a page read the list
        // again.
        ++loads;
        QList<AgentInfo> answer = agents;
        co_return answer;
    }
    QList<AgentInfo> agents;
    int loads = 0;
};

// Builds a refusal with the given service code. The data is passed on when it is a JSON object;
// the default, a JSON null, becomes no data at all. So apiError(10023) carries nothing, while the
// resend test's object brings its retry_after_seconds along.
inline std::exception_ptr apiError(int code, Json data = nullptr) {
    return std::make_exception_ptr(ApiException(code, QStringLiteral("refused"), std::nullopt,
                                                data.is_object() ? std::optional<JsonValue>(JsonValue(data)) : std::nullopt));
}

class SettingsPageHarness : public ::testing::Test {
protected:
    SettingsPageHarness() {
        // Set before the window and any page exist. It is a switch outside the fixture, so the
        // destructor has to turn it off again for the tests that follow.
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(anchor);
        window->resize(1440, 900);
        window->show();
        // Qt sends keyboard focus to the active window, so key presses and focus checks need this.
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    ~SettingsPageHarness() override {
        // The window goes first, taking its pages and sheets with it, while the container,
        // sheetOutcome and reduced motion are still in place. The anchor is its child and goes
        // too.
        window.reset();
        motion::setReducedMotion(false);
    }

    AuthNotifier& auth() { return container.read(authProvider); }
    // Signs in through the real notifier, by asking for a code and then verifying it. Fake time
    // moves on by 61 seconds, so a test that measures a wait should start it afterwards. The
    // function has to return void because ASSERT_TRUE returns from it on failure.
    void signIn() {
        const AuthCredential phone = AuthCredential::phone(QStringLiteral("+8613800000055"));
        env.scheduler->advance(std::chrono::seconds(61));
        env.run(auth().sendCode(phone));
        env.run(auth().verifyAndSignIn(phone, RestTestEnv::kCode));
        ASSERT_TRUE(auth().state().isAuthenticated);
    }
    // Moves fake time and then runs two frames, so that tasks woken by the move can continue and
    // widgets can catch up before a check.
    void lapse(int ms) {
        env.scheduler->advance(std::chrono::milliseconds(ms));
        frames(2);
    }
    /// Shows `page` in a real sheet over the window.
    void showInSheet(QWidget* page, const QString& title, DesktopModalSize size = DesktopModalSize::standard) {
        // The push finishes when the sheet closes, so it is captured and its result is read later
        // from sheetOutcome.
        detail::capture(pushAsModal(container, anchor, page, title, size), sheetOutcome);
        frames(2);
    }
    // The window may have no overlay stack yet; that reads the same as an empty one, as null.
    OverlayRoute* topRoute() const { return OverlayStack::of(anchor) ? OverlayStack::of(anchor)->top() : nullptr; }
    // Null as well when the top route holds something other than a dialog, such as the settings
    // window.
    DialogFrame* dialog() const { return topRoute() ? qobject_cast<DialogFrame*>(topRoute()->content()) : nullptr; }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }

    // Declared first because the fakes take its scheduler and the container its stores and service
    // address. It is also the last member to be destroyed.
    RestTestEnv env;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<ScriptedProfileRepository> profiles = std::make_shared<ScriptedProfileRepository>(env.scheduler);
    std::shared_ptr<ScriptedEmailBind> emails = std::make_shared<ScriptedEmailBind>(env.scheduler);
    std::shared_ptr<ScriptedAccountRepository> accounts = std::make_shared<ScriptedAccountRepository>();
    std::shared_ptr<ScriptedImagePicker> picker = std::make_shared<ScriptedImagePicker>();
    std::shared_ptr<ScriptedAgents> agents = std::make_shared<ScriptedAgents>();
    /// The sync or archive task the privacy page sees running (invalidate syncBusyKindProvider).
    std::optional<SyncActivityKind> busyKind;
    /// How often the archive export page was built.
    int exportPagesBuilt = 0;
    /// The capability pane the agents door shows for a selected service (none: the door's empty state).
    CapabilityPaneBuilder capabilityPane;
    /// How long this device's key upload is held back (none at 0).
    std::chrono::milliseconds keyUploadHold{0};
    // The lambda runs while the fixture is being constructed, so it may use the members above, but
    // not the window, anchor or sheetOutcome below, which do not exist yet.
    ProviderContainer container{[this] {
        // The fakes go in as the very objects the test holds, so changing a fake changes what the
        // pages see. The builder overrides read their fixture field when the provider is built, so
        // capabilityPane or busyKind must be set before that, or the provider invalidated.
        std::vector<Override> overrides{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
            preferencesStoreProvider.overrideWithValue(env.preferences),
            secureStoreProvider.overrideWithValue(env.store),
            serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(env.service.baseUrl())),
            contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }),
            desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }),
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }),
            pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            profileRepositoryProvider.overrideWithValue(std::shared_ptr<ProfileRepository>(profiles)),
            emailBindApiProvider.overrideWithValue(std::shared_ptr<EmailBindApi>(emails)),
            accountRepositoryProvider.overrideWithValue(std::shared_ptr<AccountRepository>(accounts)),
            imagePickerProvider.overrideWithValue(std::shared_ptr<ImagePicker>(picker)),
            agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>(agents)),
            keyServiceClientProvider.overrideWith([this](Ref& ref) -> std::shared_ptr<KeyServiceClient> {
                // Wraps the real key client, and watching the API client means that a new one
                // gives a new wrapper. The address of keyUploadHold is passed, not its value, so a
                // hold set later still counts.
                return std::make_shared<HeldKeyUpload>(std::make_shared<ApiKeyServiceClient>(*ref.watch(apiClientProvider)),
                                                       env.scheduler, &keyUploadHold);
            }),
            // Two hosts with nothing behind them, so that added services resolve without any agent program.
            localAgentHostCatalogProvider.overrideWithValue(std::make_shared<LocalAgentHostCatalog>(
                LocalAgentHostList{fakes::standInHost({.id = "alpha", .displayName = "Alpha"}),
                                   fakes::standInHost({.id = "beta", .displayName = "Beta"})})),
            capabilityPaneBuilderProvider.overrideWith([this](Ref&) { return capabilityPane; }),
            syncBusyKindProvider.overrideWith([this](Ref&) { return busyKind; }),
            archiveExportPageBuilderProvider.overrideWith([this](Ref&) {
                // A blank widget takes the place of the export page; the count is what a test
                // looks at.
                return SettingsPaneBuilder([this](ProviderContainer&, QWidget* parent) {
                    ++exportPagesBuilt;
                    return new QWidget(parent);
                });
            }),
        };
        return overrides;
    }()};
    // Declared after the container so that, even without the reset in the destructor, the pages
    // would go before the container they read from.
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Fills the window through its layout. Sheets, dialogs and the settings window are opened from
    // it, and the overlay stack is looked up through it.
    QWidget* anchor = new QWidget(window.get());
    // Shared with the captured push, so the result has a place to go even if the sheet closes
    // during teardown. There is one per test, meant for one sheet.
    std::shared_ptr<detail::TaskOutcome<QVariant>> sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
};

}  // namespace ostrel::test
