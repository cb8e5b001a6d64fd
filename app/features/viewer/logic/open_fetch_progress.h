#pragma once

// Files being fetched before the system opens them, by resolved address, and the addresses being
// opened right now.
#include "app/core/providers/upload_providers.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace ostrel {

/// Published at the start, every 256 KiB and at the end, so file cards rebuild rarely.
class OpenFetchProgressNotifier : public Notifier<QHash<QString, UploadProgress>> {
public:
    explicit OpenFetchProgressNotifier(Ref ref) : Notifier(std::move(ref)) {}
    void begin(const QString& url);
    void report(const QString& url, qint64 received, qint64 total);
    void clear(const QString& url);

private:
    QHash<QString, qint64> m_lastPublished;
};

class OpenInFlight {
public:
    /// True when `url` was not being opened (it is then).
    bool begin(const QString& url) {
        if (m_urls.contains(url)) return false;
        m_urls.insert(url);
        return true;
    }
    void end(const QString& url) { m_urls.remove(url); }

private:
    QSet<QString> m_urls;
};

extern const NotifierProvider<OpenFetchProgressNotifier> openFetchProgressProvider;
extern const Provider<std::shared_ptr<OpenInFlight>> openInFlightProvider;

}  // namespace ostrel
