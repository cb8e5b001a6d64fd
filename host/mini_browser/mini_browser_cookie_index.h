#pragma once

// Which cookies the signed-in profile holds, by identity (name, domain, path, secure; never the
// value). Qt 6.4's cookie store cannot list the cookies it loaded from disk, only report changes
// as they happen, yet removing one site's cookies needs their names. So the identities are
// followed through the store's change signals and kept in a file beside the profile's storage.
#include "app/framework/time/scheduler.h"

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class QWebEngineCookieStore;

namespace ostrel::host {

class MiniBrowserCookieIndex : public QObject {
    Q_OBJECT
public:
    /// How long a removal waits for the store to confirm it.
    static constexpr std::chrono::milliseconds kRemovalBound{5000};
    /// Changes are written together, this long after the first of them.
    static constexpr std::chrono::milliseconds kSaveDelay{1000};

    MiniBrowserCookieIndex(QString path, std::shared_ptr<Scheduler> scheduler, QWebEngineCookieStore& store,
                           QObject* parent = nullptr);
    /// Writes changes not yet written.
    ~MiniBrowserCookieIndex() override;

    const QList<QNetworkCookie>& cookies() const { return m_cookies; }

    /// Removes the cookies of the site `host` (cookieBelongsToSite) and completes once the store
    /// confirmed each removal, or after kRemovalBound.
    QCoro::Task<void> removeSite(QString host);
    /// Removes every cookie, the same way.
    QCoro::Task<void> removeAll();

Q_SIGNALS:
    /// The store reported a removal.
    void cookieGone();

private:
    void added(const QNetworkCookie& cookie);
    void removed(const QNetworkCookie& cookie);
    void load();
    void scheduleSave();
    void save();
    QCoro::Task<void> awaitRemoval(QList<QNetworkCookie> cookies);

    QString m_path;
    std::shared_ptr<Scheduler> m_scheduler;
    QWebEngineCookieStore& m_store;
    QList<QNetworkCookie> m_cookies;
    ScopedTimer m_saveTimer;
    bool m_dirty = false;
};

}  // namespace ostrel::host
