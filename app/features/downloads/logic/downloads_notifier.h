#pragma once

// The downloads list the files page and the chat's file cards read: transfers in flight, paused
// and failed first (newest first), then the files of the folder. A transfer writes a hidden
// partial beside its sidecar and takes its final name only when whole, so a half-written file is
// never listed, opened or forwarded as a download.
#include "app/features/downloads/data/download_item.h"
#include "app/features/downloads/data/download_service.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;
class TransferControl;

class DownloadsNotifier : public Notifier<QList<DownloadItem>> {
public:
    using LandingHook = std::function<void(const QString& finalPath)>;

    /// A list without a folder behind it (tests set the state themselves); operations throw.
    explicit DownloadsNotifier(Ref ref, QList<DownloadItem> initial = {}) : Notifier(std::move(ref), std::move(initial)) {}
    /// Starts a refresh at once.
    DownloadsNotifier(Ref ref, std::shared_ptr<DownloadService> service, std::shared_ptr<Scheduler> scheduler,
                      LandingHook onLanded);
    ~DownloadsNotifier() override;

    QCoro::Task<void> refresh();
    /// Fetches `url` into the folder under a safe form of `fileName`; returns the final path.
    /// Throws the transfer's error, or TransferStopped when paused or cancelled meanwhile.
    virtual QCoro::Task<QString> download(QString url, QString fileName);
    /// A failed transfer again, on top of the list under the next id.
    void retry(const QString& id);
    /// Continues a paused transfer from its partial with a ranged request.
    void resume(const QString& id);
    /// Stops a running transfer and keeps what arrived.
    void pause(const QString& id);
    /// Stops a running or paused transfer and deletes what arrived.
    void cancel(const QString& id);
    /// Drops a failed or paused entry and its partial.
    void dismiss(const QString& id);
    QCoro::Task<void> deleteFile(QString path);
    QCoro::Task<QString> importFile(QString sourcePath, QString fileName);
    QCoro::Task<void> changeDirectory(QString path, QString bookmark, bool move);

    DownloadService* service() const { return m_service.get(); }

private:
    struct Transfer;
    QCoro::Task<QString> runTransfer(QString id);
    void publish();
    void removeTransient(const QString& id);
    DownloadService& requireService() const;

    std::shared_ptr<DownloadService> m_service;
    std::shared_ptr<Scheduler> m_scheduler;
    LandingHook m_onLanded;
    QStringList m_order;
    QHash<QString, std::shared_ptr<Transfer>> m_transient;
    QList<DownloadItem> m_files;
    qint64 m_seq = 0;
    quint64 m_refreshGeneration = 0;
};

extern const NotifierProvider<DownloadsNotifier> downloadsProvider;
/// The one downloads folder service of the process.
extern const Provider<std::shared_ptr<DownloadService>> downloadServiceProvider;

}  // namespace ostrel
