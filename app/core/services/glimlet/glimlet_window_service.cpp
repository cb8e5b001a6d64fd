/*
 * Builds the calls that open and close native Glimlet windows and keeps the app's picture of them.
 * Opening checks the URL, awaits a token, then assembles the labelled arguments and sends them
 * over the channel; closing just sends the message. The window mirror passes close requests to the
 * service without touching its own state, which changes when the host's report is applied. The
 * runtime registry holds nothing and just announces a change, merged over calls made close
 * together.
 */
#include "app/core/services/glimlet/glimlet_window_service.h"

#include "app/core/network/api_client.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/services/glimlet/glimlet_channel.h"
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/core/services/platform/host_channel_call.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QFile>

namespace ostrel {

namespace {

const QString kMarkResource = QStringLiteral(":/assets/glimlet_mark.png");

}  // namespace

// The host key derived from the URL identifies the window, so a URL without one yields nothing. A
// missing title is sent as an empty string, whereas a missing mark or token leaves its key out
// altogether.
std::optional<QList<QPair<QString, QVariant>>> glimletOpenEntries(const GlimletOpenRequest& request,
                                                                   const std::optional<QByteArray>& mark,
                                                                   const std::optional<QString>& token) {
    if (request.url.isEmpty()) return std::nullopt;
    const std::optional<QString> host = glimletHostKey(request.url);
    if (!host || host->isEmpty()) return std::nullopt;
    const AppLocalizations& texts = activeAppLocalizations();
    namespace ch = glimlet_channel;
    // The host puts the page's name into the title's placeholder itself.
    const QVariantMap micLabels{
        {ch::micTitleKey, texts.glimletMicRequestTitle()},
        {ch::micBodyKey, texts.glimletMicRequestBody(*host)},
        {ch::micAllowKey, texts.agentPermissionStateAllow()},
        {ch::micDenyKey, texts.glimletMicDeny()},
    };
    QList<QPair<QString, QVariant>> entries{
        {ch::hostKey, *host},
        {ch::urlKey, request.url},
        {ch::titleKey, request.title.value_or(QString())},
        {ch::darkKey, request.dark},
        {ch::reloadLabelKey, texts.glimletWindowReload()},
        {ch::forwardLabelKey, texts.commonForward()},
        {ch::navBackLabelKey, texts.commonBack()},
        {ch::navForwardLabelKey, texts.viewerUrlForward()},
        {ch::canDiscussKey, request.canDiscuss},
        {ch::discussLabelKey, texts.glimletDiscuss()},
        {ch::micLabelsKey, micLabels},
    };
    if (mark) entries.append({ch::markKey, *mark});
    if (token && !token->isEmpty()) entries.append({ch::tokenKey, *token});
    return entries;
}

// The map sorts by key, so the build order can be seen just in the list form.
std::optional<QVariantMap> glimletOpenArguments(const GlimletOpenRequest& request, const std::optional<QByteArray>& mark,
                                                const std::optional<QString>& token) {
    const auto entries = glimletOpenEntries(request, mark, token);
    if (!entries) return std::nullopt;
    QVariantMap arguments;
    for (const auto& [key, value] : *entries) arguments.insert(key, value);
    return arguments;
}

std::optional<QByteArray> loadGlimletMark() {
    QFile file(kMarkResource);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // An empty file counts as no mark, so the "mark" key is left out instead of carrying zero
    // bytes.
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

QCoro::Task<void> GlimletWindowService::openOrFocus(GlimletOpenRequest request) const {
    // Checked ahead of the token, so a URL that cannot be opened does not set off a token refresh.
    // The argument builder applies the same test again for its other callers.
    if (request.url.isEmpty() || !glimletHostKey(request.url)) co_return;
    // Copied before the first suspension: after the await no member is read, so the rest does not
    // depend on the service still being there.
    MethodChannelBus* bus = m_bus;
    std::optional<QString> token;
    if (m_token) {
        auto reading = m_token();
        token = co_await std::move(reading);
    }
    // Built after the token has arrived, so the labels follow the locale active at that moment,
    // not the one at the call.
    const std::optional<QVariantMap> arguments = glimletOpenArguments(request, loadGlimletMark(), token);
    if (!arguments) co_return;
    auto sending = callHostIgnoringRefusal(bus, glimlet_channel::name, glimlet_channel::open, *arguments);
    co_await std::move(sending);
}

QCoro::Task<void> GlimletWindowService::closeByHost(QString host) const {
    // The host is sent as given; it has to be the same key that was sent when the window was
    // opened.
    auto sending = callHostIgnoringRefusal(m_bus, glimlet_channel::name, glimlet_channel::close,
                                           QVariantMap{{glimlet_channel::hostKey, host}});
    co_await std::move(sending);
}

QCoro::Task<void> GlimletWindowService::closeAll() const {
    auto sending = callHostIgnoringRefusal(m_bus, glimlet_channel::name, glimlet_channel::closeAll, QVariant());
    co_await std::move(sending);
}

const Provider<std::shared_ptr<GlimletWindowService>> glimletWindowServiceProvider{
    QStringLiteral("glimletWindowServiceProvider"), [](Ref& ref) {
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        // Read when a window opens, not watched: a new REST client at sign-in must not rebuild the
        // service, and with it the mirror of the windows already open.
        ProviderContainer* container = &ref.container();
        // The same freshness rule as every REST call; a token that could not be made fresh is
        // not handed to a page.
        GlimletWindowService::TokenSource token = [container]() -> QCoro::Task<std::optional<QString>> {
            // The container is used just before the await. From then on the coroutine works with
            // its own shared pointers, which keep the client and the token store alive through a
            // refresh.
            if (container->isDisposed()) co_return std::nullopt;
            const std::shared_ptr<ApiClient> api = *container->read(apiClientProvider);
            const std::shared_ptr<SessionTokens> tokens = *container->read(sessionTokensProvider);
            if (!api || !tokens) co_return std::nullopt;
            auto checking = api->ensureValidAccessToken();
            const bool valid = co_await std::move(checking);
            if (!valid) co_return std::nullopt;
            // Read after the check, not before, because the check may have replaced the token.
            co_return tokens->accessToken();
        };
        return std::make_shared<GlimletWindowService>(bus, std::move(token));
    }};

void GlimletDesktopWindows::closeByHost(const QString& host) {
    // Returns before the host has answered, so the host may still be listed in openHosts() right
    // after this call.
    if (m_service) fireAndForget(m_service->closeByHost(host), QStringLiteral("glimlet.close"));
}

void GlimletDesktopWindows::closeAll() {
    if (m_service) fireAndForget(m_service->closeAll(), QStringLiteral("glimlet.closeAll"));
}

void GlimletDesktopWindows::applyNative(const QStringList& hosts, const std::optional<QString>& focused) {
    // As a set, order and repeats don't count: a report of "a", "b", "b" equals a mirror of "b",
    // "a" and, with the same focus, raises no signal.
    QSet<QString> next(hosts.begin(), hosts.end());
    if (next == m_hosts && focused == m_focused) return;
    // Both fields are stored before the signal, so a listener never sees new hosts with the old
    // focus.
    m_hosts = std::move(next);
    m_focused = focused;
    Q_EMIT changed();
}

const Provider<std::shared_ptr<GlimletDesktopWindows>> glimletDesktopWindowsProvider{
    QStringLiteral("glimletDesktopWindowsProvider"), [](Ref& ref) {
        // The mirror is tied to the service it watches: a new service means a new mirror, which
        // starts empty until the host's next report.
        return std::make_shared<GlimletDesktopWindows>(*ref.watch(glimletWindowServiceProvider));
    }};

// There is nothing to release, but listeners waiting for a change after an eviction still get one.
void EmptyGlimletRuntimeRegistry::evictAll() { scheduleNotification(); }

void EmptyGlimletRuntimeRegistry::scheduleNotification() {
    // Three calls in a row post one microtask and give one signal; the second and third find the
    // flag set and return.
    if (m_notificationScheduled) return;
    m_notificationScheduled = true;
    postMicrotask(this, [this] {
        // Cleared before the signal, so a listener that calls evictAll() from its handler gets a
        // further notification instead of being swallowed by the current one.
        m_notificationScheduled = false;
        Q_EMIT changed();
    });
}

}  // namespace ostrel
