/*
 * Mirrors the cookie store's contents as a list of identities, saves that list as JSON, and uses
 * it to delete one site's cookies or all of them. Store signals drive the list: added and removed
 * change m_cookies and schedule a delayed save. A removal asks the store to delete and then waits
 * in awaitRemoval until the resulting signals have taken the cookies off the list. The list
 * therefore shrinks on the store's report, not on the request, except for the final clearing in
 * removeAll.
 */
#include "host/mini_browser/mini_browser_cookie_index.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "host/mini_browser/mini_browser_handler.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QWebEngineCookieStore>

namespace ostrel::host {

namespace {

// Copies everything but the value, expiry and other attributes, so a cookie's secret reaches
// neither m_cookies nor the file.
QNetworkCookie cookieIdentity(const QNetworkCookie& cookie) {
    QNetworkCookie identity(cookie.name());
    identity.setDomain(cookie.domain());
    identity.setPath(cookie.path());
    identity.setSecure(cookie.isSecure());
    return identity;
}

}  // namespace

MiniBrowserCookieIndex::MiniBrowserCookieIndex(QString path, std::shared_ptr<Scheduler> scheduler,
                                               QWebEngineCookieStore& store, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_scheduler(std::move(scheduler)), m_store(store) {
    // load() appends without looking for duplicates, so it runs while the list is still empty,
    // before added() is connected.
    load();
    connect(&m_store, &QWebEngineCookieStore::cookieAdded, this, &MiniBrowserCookieIndex::added);
    connect(&m_store, &QWebEngineCookieStore::cookieRemoved, this, &MiniBrowserCookieIndex::removed);
}

MiniBrowserCookieIndex::~MiniBrowserCookieIndex() {
    // A change still waiting for the save timer would otherwise be lost.
    if (m_dirty) save();
}

void MiniBrowserCookieIndex::added(const QNetworkCookie& cookie) {
    const QNetworkCookie identity = cookieIdentity(cookie);
    for (const QNetworkCookie& known : std::as_const(m_cookies)) {
        // hasSameIdentifier compares name, domain and path only, so the secure flag is compared
        // separately. A cookie that merely gets a new value is already known and causes no write.
        if (known.hasSameIdentifier(identity) && known.isSecure() == identity.isSecure()) return;
    }
    m_cookies.append(identity);
    scheduleSave();
}

void MiniBrowserCookieIndex::removed(const QNetworkCookie& cookie) {
    if (m_cookies.removeIf([&](const QNetworkCookie& known) { return known.hasSameIdentifier(cookie); }) > 0)
        scheduleSave();
    // Emitted after the list has changed, because awaitRemoval looks at m_cookies when it receives
    // this. It is emitted even when nothing matched.
    Q_EMIT cookieGone();
}

QCoro::Task<void> MiniBrowserCookieIndex::removeSite(QString host) {
    QList<QNetworkCookie> doomed;
    for (const QNetworkCookie& cookie : std::as_const(m_cookies)) {
        // For the host shop.example.com this takes cookies of .example.com, shop.example.com and
        // a.shop.example.com, but not those of other.example.com.
        if (cookieBelongsToSite(cookie.domain(), host)) doomed.append(cookie);
    }
    for (const QNetworkCookie& cookie : std::as_const(doomed)) m_store.deleteCookie(cookie);
    QCoro::Task<void> removal = awaitRemoval(std::move(doomed));
    co_await std::move(removal);
}

QCoro::Task<void> MiniBrowserCookieIndex::removeAll() {
    QList<QNetworkCookie> doomed = m_cookies;
    // The store reports single removals only; removing everything at once, it reports nothing.
    for (const QNetworkCookie& cookie : std::as_const(doomed)) m_store.deleteCookie(cookie);
    m_store.deleteAllCookies();
    // The index can be destroyed during the wait; without this check the code below would touch
    // freed members.
    const QPointer<MiniBrowserCookieIndex> self(this);
    QCoro::Task<void> removal = awaitRemoval(std::move(doomed));
    co_await std::move(removal);
    if (!self) co_return;
    // Whatever the store did not report is gone too.
    if (!m_cookies.isEmpty()) {
        m_cookies.clear();
        scheduleSave();
    }
}

QCoro::Task<void> MiniBrowserCookieIndex::awaitRemoval(QList<QNetworkCookie> cookies) {
    const auto stillHeld = [this, cookies] {
        for (const QNetworkCookie& cookie : cookies) {
            for (const QNetworkCookie& known : std::as_const(m_cookies))
                if (known.hasSameIdentifier(cookie)) return true;
        }
        return false;
    };
    // Covers removals reported before the wait began, and an empty list, which completes at once
    // instead of running into the time-out.
    if (!stillHeld()) co_return;
    SharedCompletion<void> done;
    const QMetaObject::Connection watching = connect(this, &MiniBrowserCookieIndex::cookieGone, this, [stillHeld, done]() mutable {
        if (!stillHeld()) done.resolve();
    });
    try {
        auto waiting = done.waitFor(*m_scheduler, kRemovalBound);
        co_await waiting;
    } catch (const TimeoutException&) {
        qWarning().noquote() << "[minibrowser] the cookie store did not confirm every removal";
    }
    // Disconnects by handle, which needs no live index and stops later removals from calling the
    // lambda.
    disconnect(watching);
}

void MiniBrowserCookieIndex::load() {
    QFile file(m_path);
    // No file yet means an empty index and is not worth a warning.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[minibrowser] cookie index unreadable:" << file.errorString();
        return;
    }
    const std::optional<Json> document = parseJson(file.readAll());
    if (!document || !document->is_array()) {
        qWarning().noquote() << "[minibrowser] cookie index is not a list; starting afresh";
        return;
    }
    for (const Json& entry : *document) {
        if (!entry.is_object()) continue;
        const auto text = [&](const char* key) {
            const auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        const QString name = text("name");
        const QString domain = text("domain");
        // Without a name or a domain an entry identifies no cookie and is skipped; the others
        // still load. A missing path becomes empty, a missing secure flag false.
        if (name.isEmpty() || domain.isEmpty()) continue;
        QNetworkCookie cookie(name.toUtf8());
        cookie.setDomain(domain);
        cookie.setPath(text("path"));
        const auto secure = entry.find("secure");
        cookie.setSecure(secure != entry.end() && secure->is_boolean() && secure->get<bool>());
        m_cookies.append(cookie);
    }
}

void MiniBrowserCookieIndex::scheduleSave() {
    m_dirty = true;
    // A running timer is not restarted, so steady changes cannot postpone the write: changes at 0
    // and 900 ms are both written at 1000 ms.
    if (m_saveTimer.isActive()) return;
    m_saveTimer = m_scheduler->singleShot(kSaveDelay, this, [this] { save(); });
}

void MiniBrowserCookieIndex::save() {
    // Cancels the pending timer, since this write already covers its changes. The keys below must
    // match those load() reads.
    m_saveTimer.cancel();
    m_dirty = false;
    Json list = Json::array();
    for (const QNetworkCookie& cookie : std::as_const(m_cookies)) {
        list.push_back({{"name", QString::fromUtf8(cookie.name())},
                        {"domain", cookie.domain()},
                        {"path", cookie.path()},
                        {"secure", cookie.isSecure()}});
    }
    QString error;
    if (!writeFileAtomically(m_path, dumpJson(list), &error))
        qWarning().noquote() << "[minibrowser] cookie index not written:" << error;
}

}  // namespace ostrel::host
