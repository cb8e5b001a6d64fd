/*
 * Keeps the received and total bytes per address in one map and publishes a changed copy each
 * time: begin() adds a zero entry, report() updates it at intervals and clear() drops it.
 */
#include "app/features/viewer/logic/open_fetch_progress.h"

namespace ostrel {

void OpenFetchProgressNotifier::begin(const QString& url) {
    if (state().contains(url)) return;
    QHash<QString, UploadProgress> next = state();
    next.insert(url, UploadProgress{0, 0});
    setState(std::move(next));
}

void OpenFetchProgressNotifier::report(const QString& url, qint64 received, qint64 total) {
    const auto last = m_lastPublished.constFind(url);
    const bool complete = total > 0 && received >= total;
    // After a publish at 100000 bytes, the next comes at 362144 or later; a first or complete
    // report does not wait.
    if (!complete && last != m_lastPublished.cend() && received - *last < 256 * 1024) return;
    m_lastPublished.insert(url, received);
    QHash<QString, UploadProgress> next = state();
    next.insert(url, UploadProgress{received, total > 0 ? total : 0});
    setState(std::move(next));
}

void OpenFetchProgressNotifier::clear(const QString& url) {
    // Forgotten even when no entry is shown, so the next fetch of this address publishes its first
    // report.
    m_lastPublished.remove(url);
    if (!state().contains(url)) return;
    QHash<QString, UploadProgress> next = state();
    next.remove(url);
    setState(std::move(next));
}

const NotifierProvider<OpenFetchProgressNotifier> openFetchProgressProvider{
    QStringLiteral("openFetchProgressProvider"), [](Ref& ref) { return std::make_unique<OpenFetchProgressNotifier>(ref); }};

const Provider<std::shared_ptr<OpenInFlight>> openInFlightProvider{
    QStringLiteral("openInFlightProvider"), [](Ref&) { return std::make_shared<OpenInFlight>(); }};

}  // namespace ostrel
