/*
 * Shows the update dialog and carries out the choice made there: an in-app update through the
 * runner, or the download address opened outside the app. One shared PromptState links the
 * dialog's callbacks, the running update and the stage value the dialog displays. The callbacks
 * start coroutines that nobody awaits and that can outlast the dialog. The end of showUpdatePrompt
 * therefore marks the state closed, cancels the token and drops the stage, after which late stage
 * changes are ignored.
 */
#include "app/features/appversion/presentation/update_prompt.h"

#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/exit_request.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {

namespace {

/// One prompt, from showUpdatePrompt until its dialog closed.
struct PromptState {
    ProviderContainer* container = nullptr;
    QPointer<QWidget> context;
    bool forced = false;
    qint64 localBuild = 0;
    RemoteAppVersion remote;
    AppUpdateStageValue* stage = nullptr;
    std::optional<CancelToken> token;
    bool closed = false;
    QPointer<OverlayRoute> route;

    void setStage(std::optional<AppUpdateStage> next) {
        if (closed || !stage) return;
        stage->setStage(std::move(next));
    }
    void onDownloadProgress(qint64 received, qint64 total) {
        // Progress counts only in the downloading stage. A late report after a cancel, or after
        // installing has begun, would otherwise put the download stage back.
        if (closed || !stage || !stage->stage() || !std::holds_alternative<AppUpdateDownloading>(*stage->stage())) return;
        stage->setStage(AppUpdateDownloading::of(received, total));
    }
    void cancelToken() {
        if (token) token->cancel();
    }
};

QCoro::Task<void> launchExternally(std::shared_ptr<PromptState> state) {
    try {
        launchUpdate(*state->container, state->remote);
    } catch (const std::exception&) {
        if (state->context && !state->container->isDisposed())
            showPageSnack(*state->container, PageContext{state->context.data(), state->context.data()},
                          activeAppLocalizations().appversionOpenDownloadLinkFailed(), AppSnackType::error);
    }
    co_return;
}

QCoro::Task<void> runDesktopInApp(std::shared_ptr<PromptState> state) {
    if (state->closed || state->container->isDisposed()) co_return;
    CancelToken token;
    state->token = token;
    // Set before the runner starts, because onDownloadProgress drops reports that arrive in
    // another stage.
    state->setStage(AppUpdateDownloading{0, 0});
    const DesktopUpdateRunner runner = *state->container->read(desktopUpdateRunnerProvider);
    // The preset result stands when no runner is provided, so the dialog then shows the failed
    // stage.
    DesktopUpdateResult result{DesktopUpdateOutcome::failed, DesktopUpdateFailure::network};
    if (runner) {
        // The callbacks hold the state weakly, so a runner that keeps them does not prolong its
        // life; this coroutine's own parameter keeps it alive until the result is handled.
        const std::weak_ptr<PromptState> weak = state;
        auto running = runner(
            token, state->remote.downloadUrl, state->localBuild,
            [weak] {
                if (auto s = weak.lock()) s->setStage(AppUpdateInstalling{});
            },
            [weak](qint64 received, qint64 total) {
                if (auto s = weak.lock()) s->onDownloadProgress(received, total);
            },
            state->remote.versionCode);
        result = co_await std::move(running);
    }
    switch (result.outcome) {
    case DesktopUpdateOutcome::relaunching: break;
    case DesktopUpdateOutcome::notEligible: {
        state->setStage(std::nullopt);
        auto launching = launchExternally(state);
        co_await std::move(launching);
        // Closing the route lets showUpdatePrompt finish; a forced prompt stays open instead. The
        // closed flag is tested because the dialog may have gone away while the runner was
        // awaited.
        if (!state->forced && !state->closed && state->context && state->route) state->route->close();
        break;
    }
    case DesktopUpdateOutcome::cancelled: state->setStage(std::nullopt); break;
    case DesktopUpdateOutcome::failed: state->setStage(AppUpdateFailed{}); break;
    }
}

}  // namespace

const Provider<DesktopUpdateRunner> desktopUpdateRunnerProvider{
    QStringLiteral("desktopUpdateRunnerProvider"), [](Ref& ref) -> DesktopUpdateRunner {
        ProviderContainer* container = &ref.container();
        return [container](CancelToken token, QString url, qint64 local, std::function<void()> onInstalling,
                           UpdateProgress onProgress, qint64 remote) -> QCoro::Task<DesktopUpdateResult> {
            // The services are read at each run, not when the provider is built. This lambda is no
            // coroutine itself: it moves its arguments into the updater's by-value parameters and
            // returns that task.
            DesktopUpdateHost host =
                defaultDesktopUpdateHost(*container->read(schedulerProvider), *container->read(errorReportingProvider),
                                         [] { requestApplicationExit(); });
            return downloadAndInstallDesktopUpdate(std::move(host), std::move(token), std::move(url), local,
                                                   std::move(onInstalling), std::move(onProgress), remote);
        };
    }};

void launchUpdate(ProviderContainer& container, const RemoteAppVersion& remote) {
    const QUrl url(remote.downloadUrl);
    // A relative address such as "files/app" is a valid QUrl without a scheme, so testing validity
    // alone would let it through.
    if (remote.downloadUrl.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
        throw AppException(QStringLiteral("no download address"));
    if (const std::shared_ptr<SystemUrlOpener> opener = *container.read(systemUrlOpenerProvider)) opener->openUrl(url);
    else throw AppException(QStringLiteral("no address opener"));
}

QCoro::Task<void> showUpdatePrompt(QWidget* context, ProviderContainer& container, bool forced,
                                   std::optional<qint64> localBuild, RemoteAppVersion remote) {
    auto state = std::make_shared<PromptState>();
    state->container = &container;
    state->context = context;
    state->forced = forced;
    // An unknown local build reaches the runner as 0, while the dialog is given the empty
    // optional.
    state->localBuild = localBuild.value_or(0);
    state->remote = remote;
    state->stage = new AppUpdateStageValue;

    AppUpdateDialogOptions options;
    options.changelog = remote.descriptionFor(languageTagOf(activeLocale()));
    options.force = forced;
    options.fromBuild = localBuild;
    options.toBuild = remote.versionCode;
    options.version = remote.versionName;
    options.stage = state->stage;
    options.onUpdate = [state] { fireAndForget(runDesktopInApp(state), QStringLiteral("update_prompt.update")); };
    options.onCancelDownload = [state] {
        state->cancelToken();
        // Clearing the stage here answers the cancel at once, without waiting for the runner to
        // return `cancelled`.
        if (!state->closed) state->setStage(std::nullopt);
    };
    options.onFallbackToBrowser = [state] {
        if (!state->closed) state->setStage(std::nullopt);
        fireAndForget(launchExternally(state), QStringLiteral("update_prompt.browser"));
    };

    auto showing = showAppUpdateDialog(context, std::move(options));
    // The dialog's route is on top of the window's overlay stack as soon as it is shown; a
    // non-eligible optional update closes it from here.
    if (OverlayStack* stack = OverlayStack::of(context)) state->route = stack->top();
    co_await std::move(showing);

    // The flag comes first, so a stage change set off by the cancelling is already ignored. The
    // stage was created without a parent and is released here; deleteLater defers the deletion,
    // and the pointer is cleared at once so that the state cannot reach it meanwhile.
    state->closed = true;
    state->cancelToken();
    state->stage->deleteLater();
    state->stage = nullptr;
}

}  // namespace ostrel
