/*
 * Fills the connector list from the cache and then from the service, and records where the shown
 * list came from. Loading runs both steps in that order, a retry runs only the service step, and a
 * language change only the cache step. The two steps are static coroutines that get the notifier,
 * its alive token and the repository as arguments, and they test the token after waiting before
 * they touch the notifier. The cache holds the service's raw answer, which is why it can be parsed
 * again under another language tag.
 */
#include "app/features/agent/logic/connector_catalog_notifier.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/agent/data/connector_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>

namespace ostrel {

ConnectorCatalogNotifier::ConnectorCatalogNotifier(Ref ref, std::shared_ptr<ConnectorCatalogRepo> repository,
                                                   QString languageTag)
    : Notifier(std::move(ref)), m_repository(std::move(repository)), m_languageTag(std::move(languageTag)) {}

QCoro::Task<void> ConnectorCatalogNotifier::load() {
    // Taken before the first wait, since the notifier may be gone afterwards; from then on `self`
    // is used only while `alive` holds.
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ConnectorCatalogRepo> repository = m_repository;
    ConnectorCatalogNotifier* self = this;
    auto showing = showCached(self, alive, repository);
    co_await std::move(showing);
    if (!alive) co_return;
    auto fetching = fetch(self, alive, repository);
    co_await std::move(fetching);
}

QCoro::Task<void> ConnectorCatalogNotifier::retry() {
    // The lambda captures nothing, so its coroutine does not depend on the temporary closure
    // object.
    if (!aliveToken()) return []() -> QCoro::Task<void> { co_return; }();
    // Sets the present value again, so list and source stay as they are while the request runs.
    setState(state());
    return fetch(this, aliveToken(), m_repository);
}

QCoro::Task<void> ConnectorCatalogNotifier::applyLocaleTag(QString tag) {
    if (tag == m_languageTag) return []() -> QCoro::Task<void> { co_return; }();
    // Stored before the cache is read. The parsing steps read the tag after their waits, so a
    // fetch begun under "en" that ends after a change to "de" is parsed as "de".
    m_languageTag = std::move(tag);
    return loadFromCacheOnly();
}

QCoro::Task<void> ConnectorCatalogNotifier::loadFromCacheOnly() { return showCached(this, aliveToken(), m_repository); }

QCoro::Task<void> ConnectorCatalogNotifier::showCached(ConnectorCatalogNotifier* self, AliveToken alive,
                                                       std::shared_ptr<ConnectorCatalogRepo> repository) {
    std::optional<JsonValue> cached;
    try {
        auto reading = repository->readCached();
        cached = co_await std::move(reading);
    } catch (...) {
        qWarning().noquote() << "connector cache read failed; continuing as if there were no cache:"
                             << describeException(std::current_exception());
        // The state is left untouched, and since the error goes no further, `load` carries on to
        // the service.
        co_return;
    }
    if (!cached || !alive) co_return;
    // The source becomes `cached` even if a service list was shown before, as happens after a
    // language change.
    self->setState({AgentConnector::parseList(**cached, self->m_languageTag), ConnectorCatalogSource::cached});
}

QCoro::Task<void> ConnectorCatalogNotifier::fetch(ConnectorCatalogNotifier* self, AliveToken alive,
                                                  std::shared_ptr<ConnectorCatalogRepo> repository) {
    JsonValue raw;
    try {
        auto fetching = repository->fetchRaw();
        raw = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive) co_return;
        qDebug().noquote() << QStringLiteral("[connectors] catalogue fetch failed: %1").arg(describeException(error));
        const ConnectorCatalogSource source = self->state().source;
        // A list already shown outlives a failed fetch, even an empty one, since the source
        // decides and not the length. From `loading` or `fallback` the built-in connectors are
        // set.
        if (source == ConnectorCatalogSource::remote || source == ConnectorCatalogSource::cached) {
            self->setState(self->state());
        } else {
            self->setState({builtinConnectors(activeAppLocalizations()), ConnectorCatalogSource::fallback});
        }
        co_return;
    }
    // Comes before the alive test on purpose of order: the answer is cached even when the notifier
    // has gone, and the repository is still held by this coroutine's own pointer.
    repository->writeCache(raw);
    if (!alive) co_return;
    self->setState({AgentConnector::parseList(*raw, self->m_languageTag), ConnectorCatalogSource::remote});
}

const Provider<std::shared_ptr<ConnectorCatalogRepo>> connectorRepositoryProvider{
    QStringLiteral("connectorRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<ConnectorCatalogRepo> {
        return std::make_shared<ConnectorRepository>(*ref.watch(apiClientProvider), *ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<ConnectorCatalogNotifier> connectorCatalogProvider{
    QStringLiteral("connectorCatalogProvider"), [](Ref& ref) {
        const std::shared_ptr<ConnectorCatalogRepo> repository = *ref.watch(connectorRepositoryProvider);
        // Read and not watched, because later language changes arrive through the listener below,
        // which updates this same notifier.
        const QString tag = languageTagOf(ref.read(localeProvider).locale());
        auto notifier = std::make_unique<ConnectorCatalogNotifier>(ref, repository, tag);
        // Moving the unique pointer out on return does not move the object, so this address stays
        // right for the listener, which tests `alive` before using it.
        ConnectorCatalogNotifier* raw = notifier.get();
        const AliveToken alive = raw->aliveToken();
        ref.listen(localeProvider, [raw, alive](LocaleNotifier& locale) {
            if (!alive) return;
            fireAndForget(raw->applyLocaleTag(languageTagOf(locale.locale())), QStringLiteral("connector language"));
        });
        // Not awaited, so the notifier is handed out without waiting for the service's answer.
        fireAndForget(notifier->load(), QStringLiteral("connector catalogue"));
        return notifier;
    }};

}  // namespace ostrel
