/*
 * Connects the screenshot feature with the application around it. A finished snap reaches the
 * handler's snapAction, which bundles window, chat, settings, dialog, tab and forwarding
 * operations into one context and leaves the decision between them to handleSnapAction. The other
 * two overrides supply the settings pane and the hot key's text.
 */
#include "app/main/screenshot_install.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/widgets/app_dialog.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/screenshot/logic/snap_actions.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/features/screenshot/presentation/desktop/snap_settings_desktop.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {

// Keeps only the container's address and the function that finds the root page, so one handler can
// serve many snaps; what belongs to a single snap lives in the context built per call.
class AppSnapActionHandler final : public SnapActionHandler {
public:
    AppSnapActionHandler(ProviderContainer* container, std::function<PageContext()> rootPage)
        : m_container(container), m_rootPage(std::move(rootPage)) {}

    QCoro::Task<void> snapAction(QString action, QString path, QString directiveId, std::optional<QString> currentChatId,
                                 SnapCallbacks callbacks) override {
        ProviderContainer* container = m_container;
        // Looked up once per action and copied into the callbacks that need a page. They ask
        // mounted() again when they run, since the page may have closed meanwhile. With no
        // rootPage function the context is a default one.
        const PageContext root = m_rootPage ? m_rootPage() : PageContext{};
        SnapActionContext context{
            .container = container,
            .root = root,
            .showMainWindow = [container]() -> QCoro::Task<void> {
                // A coroutine lambda's captures live in the lambda object and not in the
                // coroutine's frame, so container is used before the co_await only. The service is
                // held by a local shared_ptr, which keeps it alive until the window is shown.
                if (container->isDisposed()) co_return;
                if (const std::shared_ptr<WindowService> window = *container->read(windowServiceProvider)) {
                    auto showing = window->showMainWindow();
                    co_await std::move(showing);
                }
            },
            .openChat = callbacks.openChat,
            .openSettings = [root, open = callbacks.openSettings] {
                // Does nothing unless the caller supplied an openSettings callback and the root
                // page is still there to open over.
                if (open && root.mounted()) open(root.widget);
            },
            .notice = [root](QString title, QString body, QString buttonLabel) -> QCoro::Task<void> {
                if (!root.mounted()) co_return;
                // The dialog offers a single button, so its answer holds no choice; it is awaited
                // only to learn that the notice was closed.
                auto telling = showAppChoiceDialog(root.widget, std::move(title), std::move(body),
                                                   {AppDialogOption{.label = buttonLabel, .value = true, .primary = true}});
                co_await std::move(telling);
            },
            .switchPrimaryTab = [container](QString path) {
                // The action may reach this step after the container was disposed, when the router
                // can no longer be read. Without an installed router the tab stays as it is.
                if (container->isDisposed()) return;
                if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider))
                    switchPrimaryTabByPath(*router, path);
            },
            .forwardFile = [container, root](QString path, QString displayName) {
                return forwardLocalFile(root, container, std::move(path), true, std::move(displayName));
            }};
        // The context is moved in together with the callbacks, and awaiting the result makes
        // snapAction end only when the whole action has.
        auto handling = handleSnapAction(std::move(context), std::move(action), std::move(path), std::move(directiveId),
                                         std::move(currentChatId));
        co_await std::move(handling);
    }

private:
    ProviderContainer* m_container;
    std::function<PageContext()> m_rootPage;
};

}  // namespace

std::vector<Override> screenshotOverrides(std::function<PageContext()> rootPage) {
    std::vector<Override> overrides;
    overrides.push_back(snapActionHandlerProvider.overrideWith([rootPage](Ref& ref) -> std::shared_ptr<SnapActionHandler> {
        return std::make_shared<AppSnapActionHandler>(&ref.container(), rootPage);
    }));
    overrides.push_back(snapSettingsPageBuilderProvider.overrideWith([](Ref&) {
        return SettingsPaneBuilder([](ProviderContainer& container, QWidget* parent) -> QWidget* {
            return new SnapSettingsDesktop(container, parent);
        });
    }));
    overrides.push_back(snapHotkeyLabelSourceProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        // The label is worked out on each call, so a caller that asks again gets the present text
        // and not the one from when the provider was built.
        return SnapHotkeyLabelSource([container] { return snapHotkeyLabel(container); });
    }));
    return overrides;
}

}  // namespace ostrel
