/*
 * Wires the features to the interfaces that lower layers declare, as lists of provider overrides.
 * The start-up takes applicationOverrides(), which already includes widgetKitOverrides(), appends
 * realtimeSinkOverrides() and builds the container from the result. The factories run later, when
 * the container builds a provider, and the callbacks they return hold a raw pointer to that
 * container; many test isDisposed() first because they can be called during or after shutdown. The
 * root widget is created after the container, so actions look it up through rootPageContext() when
 * they run.
 */
#include "app/main/app_overrides.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/push_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/services/local_agent/dsh_instances_provider.h"
#include "app/core/services/glimlet/glimlet_window_service.h"
#include "app/core/services/notifications/notification_providers.h"
#include "app/core/services/platform/image_viewer_service.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/services/push/push_dispatch.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/services/web/webview_auth_cookie.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/avatar_images.h"
#include "app/core/widgets/blocking_loader.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/image_picker_dialog.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/core/providers/agent_page_openers.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/agent/presentation/agent_image_pages.h"
#include "app/features/agent/presentation/create_agent_page.h"
#include "app/features/appversion/presentation/update_check.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/chat/presentation/chat_list_links.h"
#include "app/features/chat/presentation/deleted_chats_page.h"
#include "app/features/chat/presentation/groups/group_pages_install.h"
#include "app/features/chat/presentation/media/attach_confirm_dialog.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/qr_navigation.h"
#include "app/features/contacts/presentation/contact_picker_page.h"
#include "app/features/downloads/logic/download_open.h"
#include "app/features/downloads/logic/sticker_suggestion.h"
#include "app/features/glimlet/logic/glimlet_window_callbacks.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/share/presentation/desktop/share_menu.h"
#include "app/features/viewer/logic/desktop_image_navigator.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/features/viewer/logic/image_viewer_actions.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"
#include "app/main/agent_pages_install.h"
#include "app/main/screenshot_install.h"
#include "app/main/chat_archive_install.h"
#include "app/main/settings_install.h"
#include "app/main/local_agents_pages_install.h"
#include "app/main/contacts_overrides.h"
#include "app/main/history_sync_install.h"
#include "app/main/kestrin_app.h"

#include <QApplication>
#include "app/framework/time/time_providers.h"
#include "app/main/qr_navigation_overrides.h"
#include "app/main/tessly_agent_page_install.h"

namespace ostrel {

namespace {

/// The root context the native windows' actions report on: the application's root widget.
PageContext rootPageContext() {
    // The root is normally not a top-level widget itself: the start-up puts it into the layout of
    // the host's engine view. The cast covers a root that is its own window, and findChild, which
    // searches the whole subtree, covers the embedded one. The first match wins.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        KestrinApp* root = qobject_cast<KestrinApp*>(top);
        if (!root) root = top->findChild<KestrinApp*>();
        if (root) return PageContext{root, root};
    }
    // Reached before the root is installed or after it is gone. Callers get an empty context and
    // have to test mounted() before they use its widget.
    return {};
}

/// The features behind the image viewer's and the Glimlet windows' callbacks.
class AppNativeActionHandlers final : public NativeActionHandlers {
public:
    // The container is borrowed, not owned. This object is made by a provider of that same
    // container, so a shared pointer back to it would form a cycle.
    explicit AppNativeActionHandlers(ProviderContainer* container) : m_container(container) {}

    // The arguments come by value because a coroutine copies its parameters into its frame; a
    // reference could dangle after the first suspension. The same holds for the other coroutine
    // handlers below.
    QCoro::Task<void> imageViewerAction(QVariantMap arguments) override {
        // A local copy lets the callbacks capture the container pointer instead of this, so they
        // do not depend on the handler object staying alive.
        ProviderContainer* container = m_container;
        ImageViewerActionContext context{
            .container = container,
            .root = rootPageContext(),
            .forwardLocalFile = [container](QString path) {
                // The root is looked up again when the user forwards, not taken from the context's
                // root field, which was filled when the action arrived.
                return forwardLocalFile(rootPageContext(), container, std::move(path));
            },
            .scanQr = [container](QString localPath, QString remoteUrl) {
                return scanImageAndNavigateDesktop(rootPageContext(), container, std::move(localPath), std::move(remoteUrl));
            }};
        auto handling = handleImageViewerAction(std::move(context), std::move(arguments));
        co_await std::move(handling);
    }
    // Removes a recalled message from the viewer's navigator. The viewer window is closed only
    // when the message on display was the one removed; with any other outcome it stays open on
    // what it shows.
    void viewerMessageRecalled(const QString& messageId) override {
        if (desktopImageNavigator().removeMessage(messageId) != ViewerRemovalOutcome::removedCurrent) return;
        // This method returns void, so the close request runs on its own and a failure is reported
        // under the given label.
        fireAndForget(ImageViewerService(*m_container->read(methodChannelBusProvider)).close(), QStringLiteral("imageviewer.close"));
    }
    // Passes the host's list of open windows and the focused one to the window registry. If the
    // provider holds no registry, the report is dropped.
    void applyGlimletWindows(const QStringList& hosts, const std::optional<QString>& focused) override {
        if (const std::shared_ptr<GlimletDesktopWindows> windows = *m_container->read(glimletDesktopWindowsProvider))
            windows->applyNative(hosts, focused);
    }
    // Like the other Glimlet handlers, this builds a fresh context per call, so the root is the
    // one present when the host's message arrives.
    QCoro::Task<void> glimletDownload(QString mimeType, QString url, QString filename, QString path) override {
        auto handling = handleGlimletNativeDownload(glimletContext(), std::move(mimeType), std::move(url),
                                                    std::move(filename), std::move(path));
        co_await std::move(handling);
    }
    QCoro::Task<void> glimletDownloadFailed(QString reason) override {
        auto handling = handleGlimletDownloadFailed(glimletContext(), std::move(reason));
        co_await std::move(handling);
    }
    QCoro::Task<void> glimletEngineUnavailable(QString reason) override {
        auto handling = handleGlimletEngineUnavailable(glimletContext(), std::move(reason));
        co_await std::move(handling);
    }
    void openExternally(const QString& url) override {
        const PageContext root = rootPageContext();
        // Opening a link needs both a live root and a live container; if either is gone, the
        // request is silently ignored.
        if (!root.mounted() || m_container->isDisposed()) return;
        // The opening continues after this method returns, so the widget travels as a QPointer,
        // which turns null if the widget is destroyed meanwhile.
        fireAndForget(openLinkExternally(*m_container, QPointer<QWidget>(root.widget), url),
                      QStringLiteral("glimlet.openExternal"));
    }
    QCoro::Task<void> forwardGlimlet(QString url) override {
        // The ostrel:: prefix is required: inside the class the bare name finds this member, which
        // hides the free function of the same name. prepareGlimletDiscussion below needs it for
        // the same reason.
        auto handling = ostrel::forwardGlimlet(glimletContext(), std::move(url));
        co_await std::move(handling);
    }
    // Prepares the chat in which a Glimlet is to be discussed and hands back just its route. An
    // empty result from the preparation is passed on as nullopt, so the caller can tell that there
    // is nowhere to go.
    QCoro::Task<std::optional<QString>> prepareGlimletDiscussion(QString url) override {
        auto preparing = ostrel::prepareGlimletDiscussion(glimletContext(), std::move(url));
        const std::optional<GlimletDiscussTarget> target = co_await std::move(preparing);
        if (!target) co_return std::nullopt;
        co_return target->route;
    }

private:
    // Gathers what the Glimlet callbacks may do in the app. Unlike imageViewerAction, the root is
    // captured once and shared by the confirmation and the forwarding, so both act on the same
    // page for the whole callback.
    GlimletCallbackContext glimletContext() const {
        ProviderContainer* container = m_container;
        const PageContext root = rootPageContext();
        // These lambdas are coroutines, and their captures live in the lambda object, not in the
        // coroutine frame. The context must therefore outlive any task started from it, or
        // container and root would be read from freed memory after a suspension.
        return GlimletCallbackContext{
            .container = container,
            .root = root,
            .showMainWindow = [container]() -> QCoro::Task<void> {
                // A disposed container or a missing window service ends the task normally, so a
                // caller awaiting it goes on as if the window had been shown.
                if (container->isDisposed()) co_return;
                if (const std::shared_ptr<WindowService> window = *container->read(windowServiceProvider)) {
                    auto showing = window->showMainWindow();
                    co_await std::move(showing);
                }
            },
            .confirm = [root](QString title, QString body, QString confirmLabel) -> QCoro::Task<bool> {
                // With no page to ask on, the answer counts as a refusal. The test is needed here
                // because the root was captured earlier and may have gone since.
                if (!root.mounted()) co_return false;
                auto asking = showAppConfirmDialog(root.widget, {.title = std::move(title),
                                                                  .message = std::move(body),
                                                                  .confirmLabel = std::move(confirmLabel)});
                co_return co_await std::move(asking);
            },
            .forwardText = [container, root](QString text) -> QCoro::Task<void> {
                auto forwarding = forwardText(root, container, std::move(text));
                co_await std::move(forwarding);
            },
            .downloadFolder = {}};
    }

    // Not owned; the methods hand it on or read providers through it at the moment of the call, so
    // no service is cached here.
    ProviderContainer* m_container;
};

}  // namespace

// Gives the realtime side its way into chats, friends and moments without depending on those
// features. The sinks written out here look their target up through the container when called,
// apart from message persistence, which holds its repository.
std::vector<Override> realtimeSinkOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(conversationInvalidatorProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return ConversationInvalidator([container](const QString& chatId) {
            if (container->isDisposed()) return;
            // Details and announcements of a chat are dropped together, so one cannot show the new
            // state beside the old state of the other. Other chats keep theirs, since both
            // providers are keyed by chat id.
            container->invalidate(conversationDetailsProvider(chatId));
            container->invalidate(groupAnnouncementsProvider(chatId));
        });
    }));
    overrides.push_back(wsMessagePersistenceProvider.overrideWith([](Ref& ref) {
        const std::shared_ptr<ChatMessageRepository> repository = *ref.watch(chatMessageRepositoryProvider);
        // The captured shared pointer keeps the repository alive for as long as this callback
        // exists, which is what makes it valid to hand out a raw pointer. That pointer must not be
        // kept beyond the callback's life.
        return WsMessagePersistence([repository]() -> ChatMessageRepository* { return repository.get(); });
    }));
    overrides.push_back(permissionRequestSinkOverride());
    overrides.push_back(agentAskSinkOverride());
    overrides.push_back(pendingSendResumptionOverride());
    // Only the timelines someone opened: building one for every chat that receives a frame would
    // load, hold and update a timeline per chat of a catch-up that nobody looks at.
    overrides.push_back(chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return ChatMessageSinkResolver([container](const QString& chatId) -> ChatTimelineSink* {
            // exists() has to come before read(), because read() would build the missing timeline.
            // If a catch-up touches 200 chats and two were opened, two calls return a timeline and
            // 198 return null, so callers must accept null.
            if (container->isDisposed() || !container->exists(messageProvider(chatId))) return nullptr;
            // The address is that of a notifier the container owns. It is meant for immediate use;
            // stored, it would dangle once the container drops that timeline.
            return &container->read(messageProvider(chatId));
        });
    }));
    // The returned vector lives until the loop ends, so its elements can be moved out one by one.
    // The same pattern joins the other lists below.
    for (Override& friends : friendsOverrides()) overrides.push_back(std::move(friends));
    overrides.push_back(momentsFeedReloaderProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return MomentsFeedReloader([container] {
            if (container->isDisposed()) return;
            // There is no exists() test as for the timelines: read() builds the feed if nobody has
            // opened it yet, and the load then fills it.
            fireAndForget(container->read(momentFeedProvider).load(), QStringLiteral("moments reload"));
        });
    }));
    return overrides;
}

// The app's own implementations of snacks, menus, sheets, page navigation, loader and contact
// picker. They need no channel bus, which is why this list takes no argument and can be installed
// separately from applicationOverrides(), which appends it.
std::vector<Override> widgetKitOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(appSnackServiceProvider.overrideWith(
        [](Ref& ref) { return makeAppSnackService(*ref.watch(schedulerProvider)); }));
    overrides.push_back(contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }));
    overrides.push_back(
        desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
    overrides.push_back(desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
    overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
    overrides.push_back(forwardBlockingLoaderProvider.overrideWith([](Ref&) { return makeBlockingLoaderService(); }));
    overrides.push_back(forwardContactPickerProvider.overrideWith([](Ref& ref) { return makeContactPicker(ref.container()); }));
    return overrides;
}

// The bus is stored as a plain pointer and stays the caller's; it must outlive the container.
// Lambdas in this list may use providers that are overridden further down, because they run when a
// provider is built and not while the list is put together.
std::vector<Override> applicationOverrides(MethodChannelBus* bus) {
    std::vector<Override> overrides;
    overrides.push_back(methodChannelBusProvider.overrideWithValue(bus));
    overrides.push_back(appRouterProvider.overrideWith(buildDesktopRouter));
    for (Override& sink : chatListSinkOverrides()) overrides.push_back(std::move(sink));
    // The return type is spelled out because make_shared yields a pointer to the concrete class,
    // while the provider holds one to the interface. The same applies to the other factories below
    // that name their type.
    overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
    overrides.push_back(userFetcherOverride());
    overrides.push_back(pushSetupServiceOverride());
    overrides.push_back(avatarWarmerOverride());
    overrides.push_back(imagePickerProvider.overrideWith(
        [](Ref&) -> std::shared_ptr<ImagePicker> { return std::make_shared<FileDialogImagePicker>(); }));
    overrides.push_back(harnessAttachmentsOverride());
    // The function itself is passed, not its result: no root exists yet while this list is built,
    // so calling it here would give an empty context for good. The screenshot overrides get it the
    // same way.
    for (Override& qr : qrNavigationOverrides(rootPageContext)) overrides.push_back(std::move(qr));
    // Forwarding shares the one repository of the profile feature through this alias, so no second
    // instance is created.
    overrides.push_back(
        forwardProfileRepositoryProvider.overrideWith([](Ref& ref) { return *ref.watch(profileRepositoryProvider); }));
    // The same built-in catalogue that the start-up gives to the message previews, so both agree
    // on which bodies are stickers.
    overrides.push_back(stickerCatalogProvider.overrideWith([](Ref&) { return builtinStickerCatalog(); }));
    overrides.push_back(forwardConfirmDialogProvider.overrideWith(
        [](Ref& ref) { return makeDesktopForwardConfirmDialog(ref.container()); }));
    // The refresh command awaits the same lists the reloaders start, to know when and whether they
    // finished; the container owns the notifiers.
    overrides.push_back(refreshFriendsProvider.overrideWith([](Ref& ref) {
        // The empty deleter makes this a borrowed pointer in shared form: releasing the last copy
        // leaves the notifier alone, but holding a copy does not keep it alive either. It must not
        // be used once the container has dropped the notifier. The two overrides below work alike.
        return std::shared_ptr<FriendsNotifier>(&ref.watch(friendsProvider), [](FriendsNotifier*) {});
    }));
    overrides.push_back(refreshFriendRequestsProvider.overrideWith([](Ref& ref) {
        return std::shared_ptr<FriendRequestsNotifier>(&ref.watch(friendRequestsProvider), [](FriendRequestsNotifier*) {});
    }));
    overrides.push_back(refreshMomentFeedProvider.overrideWith([](Ref& ref) {
        return std::shared_ptr<MomentFeedNotifier>(&ref.watch(momentFeedProvider), [](MomentFeedNotifier*) {});
    }));
    // The opener receives the widget it was called from and passes it on as the page's context.
    // After disposal the call does nothing, so a late click during shutdown is harmless to the
    // caller.
    overrides.push_back(deletedChatsPageOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return ChatListPageOpener([container](QWidget* context) {
            if (!container->isDisposed()) openDeletedChats(*container, context);
        });
    }));
    overrides.push_back(createAgentPageOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return ChatListPageOpener([container](QWidget* context) {
            if (!container->isDisposed()) openCreateAgentPage(*container, context);
        });
    }));
    overrides.push_back(
        agentImagePageBuilderProvider.overrideWith([](Ref& ref) { return makeAgentImagePageOpener(ref.container()); }));
    // Lets the downloads open a file in the viewer without depending on it. The page is moved
    // along, so the viewer opens on the page the request came from and not on the application's
    // root.
    overrides.push_back(downloadFileOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return DownloadFileOpener([container](PageContext page, ViewerContent content) {
            if (!container->isDisposed()) openFileViewerOn(*container, std::move(page), content);
        });
    }));
    // The caller supplies the page here, whereas the image viewer's callback above passes the root
    // because its request comes from a native window. Both end in the same forwardLocalFile().
    overrides.push_back(localFileForwarderProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return LocalFileForwarder(
            [container](PageContext page, QString path) { return forwardLocalFile(std::move(page), container, std::move(path)); });
    }));
    // The share menu wraps the system's share service, which talks to the host over the bus; the
    // menu also gets the container for the targets inside the app.
    overrides.push_back(outgoingShareProvider.overrideWith([](Ref& ref) -> std::shared_ptr<OutgoingShare> {
        return std::make_shared<MenuOutgoingShare>(&ref.container(),
                                                   makeSystemShareDesktop(*ref.watch(methodChannelBusProvider)));
    }));
    // Two callbacks stand in for the notifier, so the code that suggests stickers can ask and mark
    // without knowing its type. Both read the notifier at call time and see marks made since.
    overrides.push_back(collectedStickerMarksAccessProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return CollectedStickerMarks{
            .isMarked = [container](const QString& name) {
                // The && keeps the provider from being read after disposal; the answer is then
                // false, and mark() below drops its request.
                return !container->isDisposed() && container->read(collectedStickerMarksProvider).isMarked(name);
            },
            .mark = [container](const QString& name) {
                if (!container->isDisposed()) container->read(collectedStickerMarksProvider).mark(name);
            }};
    }));
    // Installs the handler class defined above as the receiver of the native windows' actions,
    // bound to the container that builds it.
    overrides.push_back(nativeActionHandlersProvider.overrideWith([](Ref& ref) -> std::shared_ptr<NativeActionHandlers> {
        return std::make_shared<AppNativeActionHandlers>(&ref.container());
    }));
    for (Override& groups : groupPageOverrides()) overrides.push_back(std::move(groups));
    for (Override& agent : agentPageOverrides()) overrides.push_back(std::move(agent));
    for (Override& settings : settingsWindowOverrides()) overrides.push_back(std::move(settings));
    for (Override& screenshot : screenshotOverrides(rootPageContext)) overrides.push_back(std::move(screenshot));
    // Two steps are nested here: the outer lambda runs when the provider is built and returns the
    // inner one, which creates a new link widget under the given parent on each call.
    overrides.push_back(updateCheckLinkBuilderProvider.overrideWith(
        [](Ref&) -> SettingsPaneBuilder { return [](ProviderContainer& c, QWidget* parent) { return buildUpdateCheckLink(c, parent); }; }));
    for (Override& archive : chatArchiveOverrides()) overrides.push_back(std::move(archive));
    for (Override& page : localAgentsPageOverrides()) overrides.push_back(std::move(page));
    for (Override& contacts : contactsPageOverrides()) overrides.push_back(std::move(contacts));
    for (Override& page : historySyncPageOverrides()) overrides.push_back(std::move(page));
    for (Override& kit : widgetKitOverrides()) overrides.push_back(std::move(kit));
    for (Override& notification : notificationServiceOverrides()) overrides.push_back(std::move(notification));
    for (Override& push : pushDispatchOverrides()) overrides.push_back(std::move(push));
    // One cookie object serves both the website's domain and the Glimlet hosts' domain. The
    // domains are derived from Env when the provider is built, not when this list is made, so the
    // endpoints have to be settled before the first read.
    overrides.push_back(webviewAuthCookieProvider.overrideWith([](Ref&) -> std::shared_ptr<WebviewAuthCookie> {
        return std::make_shared<ChainedWebviewAuthCookie>(std::make_shared<InAppWebViewCookieStore>(),
                                                          QStringList{webCookieDomainFor(Env::websiteOrigin())},
                                                          glimletCookieDomainForSuffix(Env::glimletHostSuffix()));
    }));
    overrides.push_back(tesslyAgentPageOverride());
    // Every Glimlet runs in a window of the host; none is ever kept inside the app.
    overrides.push_back(glimletRuntimeRegistryProvider.overrideWith(
        [](Ref&) -> std::shared_ptr<GlimletRuntimeRegistry> { return std::make_shared<EmptyGlimletRuntimeRegistry>(); }));
    // The general window interface and the desktop one resolve to the same object. It is the one
    // applyGlimletWindows() updates, so callers of either interface see what the host last
    // reported.
    overrides.push_back(glimletWindowsProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<GlimletWindows> { return *ref.watch(glimletDesktopWindowsProvider); }));
    // The value is a function and not a bool, so each call reads the current state instead of the
    // one at build time. After disposal it answers false, as if the app were in the background.
    overrides.push_back(appInForegroundProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return std::function<bool()>(
            [container] { return !container->isDisposed() && *container->read(appIsInFrontProvider); });
    }));
    return overrides;
}

}  // namespace ostrel
