/*
 * Connects identity fetching to the user's entries through providers. A view watches the identity
 * of a URL, which starts a fetch for that URL and meanwhile yields what the entry of its host
 * remembers. A non-empty result is recorded back into the entries, from where it serves the next
 * time. The opened hosts are derived from those same entries and decide both which requests may
 * carry the token and when a page is fetched again.
 */
#include "app/core/services/glimlet/glimlet_identity_providers.h"

#include "app/core/network/session_tokens.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

#include <QUrl>

namespace ostrel {

namespace {

// The key under which entries and opened hosts are looked up. An invalid URL gives an empty
// string, which callers treat as "no host" and skip the lookup.
QString glimletIdentityHostOf(const QString& url) {
    const QUrl parsed(url);
    return parsed.isValid() ? parsed.host().toLower() : QString();
}

/// The entry's remembered identity; empty without an entry.
const ProviderFamily<GlimletIdentity, QString> storedGlimletIdentityProvider{
    QStringLiteral("storedGlimletIdentityProvider"),
    [](Ref& ref, const QString& host) -> GlimletIdentity {
        const std::optional<GlimletEntry> entry = ref.watch(glimletEntriesControllerProvider).state().entryFor(host);
        if (!entry) return {};
        return {entry->resolvedName, entry->resolvedIconUrl};
    },
    {.autoDispose = true}};

QCoro::Task<GlimletIdentity> buildGlimletIdentityFetch(Ref ref, QString url) {
    if (url.isEmpty()) co_return GlimletIdentity{};
    const QString host = glimletIdentityHostOf(url);
    // The value is dropped; watching it is the point. When the host joins or leaves the opened
    // hosts, the fetch runs again with headers that fit the new state. Recording an identity
    // changes the entries too, but not this bool, so it does not start another fetch.
    if (!host.isEmpty()) (void)ref.watch(glimletHostOpenedProvider(host));

    // The keep-alive outlives listeners for its 30 minutes; a rebuild or disposal cancels it.
    auto keepAlive = std::make_shared<KeepAliveLink>(ref.keepAlive());
    const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
    // Started before the page is requested, so the 30 minutes include the loading time. The link
    // is shared because the callback has to be copyable and must still hold it when the timer
    // fires.
    TimerHandle release = scheduler->singleShot(kGlimletIdentityKeepAlive, [keepAlive] { keepAlive->close(); });
    ref.onDispose([release]() mutable { release.cancel(); });

    const std::shared_ptr<GlimletIdentityFetcher> fetcher = *ref.read(glimletIdentityFetcherProvider);
    auto fetching = fetcher->fetch(url);
    GlimletIdentity identity = co_await std::move(fetching);
    // The provider may have been disposed or rebuilt during the await, hence the mounted check
    // before the ref is used again. An empty identity is not recorded, so a failed load leaves the
    // remembered name and icon in place.
    if (ref.mounted() && !host.isEmpty() && !identity.isEmpty()) (*ref.read(glimletIdentityRecorderProvider))(host, identity);
    co_return identity;
}

}  // namespace

const Provider<QSet<QString>> openedGlimletHostsProvider{
    QStringLiteral("openedGlimletHostsProvider"),
    [](Ref& ref) { return ref.watch(glimletEntriesControllerProvider).state().openedHosts(); }};

const ProviderFamily<bool, QString> glimletHostOpenedProvider{
    QStringLiteral("glimletHostOpenedProvider"),
    [](Ref& ref, const QString& host) { return ref.watch(openedGlimletHostsProvider)->contains(host); },
    {.autoDispose = true}};

const Provider<GlimletPageFetch> glimletPageFetchProvider{QStringLiteral("glimletPageFetchProvider"),
                                                          [](Ref&) { return GlimletPageFetch(); }};

// The opened hosts are read through the container at each fetch instead of watched here, so
// opening a Glimlet does not rebuild the fetcher. After the container is disposed the host set is
// empty, and then no token is read either.
const Provider<std::shared_ptr<GlimletIdentityFetcher>> glimletIdentityFetcherProvider{
    QStringLiteral("glimletIdentityFetcherProvider"), [](Ref& ref) {
        const std::shared_ptr<SessionTokens> tokens = *ref.watch(sessionTokensProvider);
        ProviderContainer* container = &ref.container();
        return std::make_shared<GlimletIdentityFetcher>(
            [tokens]() -> std::optional<QString> { return tokens ? tokens->accessToken() : std::nullopt; },
            [container]() -> QSet<QString> {
                return container->isDisposed() ? QSet<QString>() : *container->read(openedGlimletHostsProvider);
            },
            *ref.watch(glimletPageFetchProvider));
    }};

// The recorder returns at once and the write runs on its own, so a fetch does not wait for the
// store. The controller is looked up per call, and a call after disposal does nothing.
const Provider<GlimletIdentityRecorder> glimletIdentityRecorderProvider{
    QStringLiteral("glimletIdentityRecorderProvider"), [](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return GlimletIdentityRecorder([container](const QString& host, const GlimletIdentity& identity) {
            if (container->isDisposed()) return;
            GlimletEntriesController& entries = container->read(glimletEntriesControllerProvider);
            fireAndForget(entries.recordResolvedIdentity(host, identity.name, identity.iconUrl),
                          QStringLiteral("glimlet_identity_record"));
        });
    }};

const FutureProviderFamily<GlimletIdentity, QString> glimletIdentityFetchProvider{
    QStringLiteral("glimletIdentityFetchProvider"), buildGlimletIdentityFetch, {.autoDispose = true}};

// Name and icon fall back separately: a fetched name "Chess" without an icon, over a stored "Old"
// with icon "i.png", shows "Chess" with "i.png".
const ProviderFamily<GlimletIdentity, QString> glimletIdentityProvider{
    QStringLiteral("glimletIdentityProvider"),
    [](Ref& ref, const QString& url) -> GlimletIdentity {
        const AsyncValue<GlimletIdentity> fetchedValue = ref.watch(glimletIdentityFetchProvider(url));
        GlimletIdentity fetched;
        // During a reload or after an error the fetched part stays empty, even if the async value
        // still carries an earlier result, so the stored identity shows through.
        if (!fetchedValue.isLoading() && !fetchedValue.hasError() && fetchedValue.hasValue()) fetched = fetchedValue.value();
        const QString host = glimletIdentityHostOf(url);
        const GlimletIdentity stored = host.isEmpty() ? GlimletIdentity{} : *ref.watch(storedGlimletIdentityProvider(host));
        return {fetched.name.isEmpty() ? stored.name : fetched.name,
                fetched.iconUrl.isEmpty() ? stored.iconUrl : fetched.iconUrl};
    },
    {.autoDispose = true}};

}  // namespace ostrel
