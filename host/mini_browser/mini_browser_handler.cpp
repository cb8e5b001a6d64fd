#include "host/mini_browser/mini_browser_handler.h"

#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"
#include "host/mini_browser/door_window_controller.h"
#include "host/mini_browser/mini_browser_cookie_index.h"
#include "host/mini_browser/mini_browser_page.h"
#include "host/mini_browser/mini_browser_renderer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QWebEngineProfile>

namespace ostrel::host {

namespace {

constexpr qint64 kDefaultRenderTimeoutMs = 20000;
// Bounds each visit of clearSite: the site only has to load far enough for the script to run.
constexpr std::chrono::milliseconds kClearStorageTimeout{20000};
const QString kStorageCleared = QStringLiteral("ostrel-storage-cleared");
// A render holds the only render slot; a caller's mistake must not hold it for days.
constexpr qint64 kLongestRenderTimeoutMs = 600000;

/// The address of a render or a door: an absolute http(s) URL with a host.
std::optional<QUrl> miniBrowserPageUrl(const MethodCall& call) {
    const std::optional<QString> text = call.stringArgument(QStringLiteral("url"));
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

QString miniBrowserPrivateDir(const QString& root) {
    const QString dir = root + QStringLiteral("/mini_browser");
    ensurePrivateDir(dir);
    // An existing folder keeps its mode through ensurePrivateDir; this one holds sign-ins.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

}  // namespace

QString siteStorageClearScript(const QString& host) {
    QString quoted = host.toLower();
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    // Runs in the isolated world, which shares the page's origin storage but none of its scripts.
    // A site that sent the page elsewhere is not where its sign-in is kept: that answers a failure.
    return QStringLiteral(
               "(function(){"
               "var site='%1', done=function(v){globalThis.__ostrelEyes=v;};"
               "var here=location.hostname.toLowerCase();"
               "if(here!==site&&!here.endsWith('.'+site)&&!site.endsWith('.'+here)){done('elsewhere:'+here);return;}"
               "try{localStorage.clear();sessionStorage.clear();}catch(e){done('failed:storage '+e);return;}"
               "var steps=[];"
               "if(self.indexedDB&&indexedDB.databases)steps.push(indexedDB.databases().then(function(list){"
               "return Promise.all(list.map(function(db){return new Promise(function(ok,no){"
               "var r=indexedDB.deleteDatabase(db.name);r.onsuccess=ok;r.onerror=function(){no(r.error);};"
               "r.onblocked=ok;});}));}));"
               "if(self.caches)steps.push(caches.keys().then(function(keys){"
               "return Promise.all(keys.map(function(k){return caches.delete(k);}));}));"
               "if(navigator.serviceWorker&&navigator.serviceWorker.getRegistrations)"
               "steps.push(navigator.serviceWorker.getRegistrations().then(function(list){"
               "return Promise.all(list.map(function(r){return r.unregister();}));}));"
               "Promise.all(steps).then(function(){done('%2');},function(e){done('failed:'+e);});"
               "})();")
        .arg(quoted, kStorageCleared);
}

bool miniBrowserBlocksRequest(const QUrl& url, const FetchHostPolicy& policy) {
    QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    if (policy.trustsOrigin(url)) return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    return policy.judgeAddress(address, url.port(secure ? 443 : 80)) != HostBlock::none;
}

bool cookieBelongsToSite(const QString& cookieDomain, const QString& host) {
    QString domain = cookieDomain.toLower();
    if (domain.startsWith(QLatin1Char('.'))) domain.remove(0, 1);
    const QString site = host.toLower();
    if (domain.isEmpty() || site.isEmpty()) return false;
    return domain == site || site.endsWith(QLatin1Char('.') + domain) || domain.endsWith(QLatin1Char('.') + site);
}

MiniBrowserHandler::MiniBrowserHandler(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_interceptor(std::make_unique<MiniBrowserInterceptor>(m_options.policy)) {
    const auto profile = [this]() -> QWebEngineProfile& { return signedInProfile(); };
    m_renderer = std::make_unique<MiniBrowserRenderer>(m_options.scheduler, *m_interceptor, profile);
    m_door = std::make_unique<DoorWindowController>(*m_interceptor, profile);
}

MiniBrowserHandler::~MiniBrowserHandler() = default;

QWebEngineProfile& MiniBrowserHandler::signedInProfile() {
    if (m_profile) return *m_profile;
    const QString storage = miniBrowserPrivateDir(AppPaths::supportDir());
    m_profile = std::make_unique<QWebEngineProfile>(QStringLiteral("mini_browser"));
    m_profile->setPersistentStoragePath(storage);
    // The HTTP cache stays in memory and ends with the process. It is never cleared: in Qt 6.4 the
    // profile's next navigation after clearHttpCache() stalls past any render's time-out (and with
    // no cache at all, renders of this profile do not load).
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // Sign-ins usually live in session cookies; the door is only worth opening once if they last.
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
    m_cookies = std::make_unique<MiniBrowserCookieIndex>(storage + QStringLiteral("/cookie_index.json"), m_options.scheduler,
                                                         *m_profile->cookieStore());
    return *m_profile;
}

QCoro::Task<QVariant> MiniBrowserHandler::handle(MethodCall call) {
    if (call.method == QLatin1String("render")) return render(std::move(call));
    if (call.method == QLatin1String("openDoor")) return openDoor(std::move(call));
    if (call.method == QLatin1String("clearSite")) return clearSite(std::move(call));
    if (call.method == QLatin1String("clearAll")) return clearAll();
    throw NotImplementedException(MethodChannelBus::fullName(QStringLiteral("minibrowser")), call.method);
}

QCoro::Task<QVariant> MiniBrowserHandler::render(MethodCall call) {
    const std::optional<QUrl> url = miniBrowserPageUrl(call);
    const std::optional<QString> script = call.stringArgument(QStringLiteral("script"));
    const QVariant offTheRecord = call.argument(QStringLiteral("private"));
    if (!url || !script || script->isEmpty() || (call.hasArgument(QStringLiteral("private")) && !channelBool(offTheRecord)))
        throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("url + script required"));
    MiniBrowserRenderer::Request request{
        .url = *url,
        .script = *script,
        .timeout = std::chrono::milliseconds(
            std::min(call.intArgument(QStringLiteral("timeoutMs")).value_or(kDefaultRenderTimeoutMs), kLongestRenderTimeoutMs)),
        .offTheRecord = channelBool(offTheRecord).value_or(false),
    };
    QCoro::Task<QVariant> rendering = m_renderer->render(std::move(request));
    QVariant answer = co_await std::move(rendering);
    co_return answer;
}

QCoro::Task<QVariant> MiniBrowserHandler::openDoor(MethodCall call) {
    const std::optional<QUrl> url = miniBrowserPageUrl(call);
    if (!url) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("url required"));
    if (m_door->isOpen()) co_return false;
    SharedCompletion<bool> closed;
    m_door->open(*url, call.stringArgument(QStringLiteral("site")).value_or(url->host()),
                 call.stringArgument(QStringLiteral("doneLabel")).value_or(QStringLiteral("Done")),
                 call.stringArgument(QStringLiteral("hintLabel")).value_or(QString()),
                 [closed](bool done) mutable { closed.resolve(done); });
    auto waiting = closed.wait();
    const bool done = co_await waiting;
    co_return done;
}

QCoro::Task<QVariant> MiniBrowserHandler::clearSite(MethodCall call) {
    const QString host = call.stringArgument(QStringLiteral("host")).value_or(QString());
    if (host.isEmpty()) co_return true;
    signedInProfile();
    const QPointer<MiniBrowserHandler> self(this);
    QCoro::Task<void> starting = m_renderer->ensureSignedInPage();
    co_await std::move(starting);
    if (!self) co_return true;
    QCoro::Task<void> removing = m_cookies->removeSite(host);
    co_await std::move(removing);
    if (!self) co_return false;
    // Cookies are only part of a sign-in: a site may keep its session in the origin's storage.
    // The origin is visited, signed out by now, to clear that; over https first, and over http
    // only when https does not load.
    const QString script = siteStorageClearScript(host);
    for (const QString& scheme : {QStringLiteral("https"), QStringLiteral("http")}) {
        QVariant answer;
        try {
            QCoro::Task<QVariant> visiting = m_renderer->render(
                {.url = QUrl(scheme + QStringLiteral("://") + host + QLatin1Char('/')), .script = script,
                 .timeout = kClearStorageTimeout, .offTheRecord = false});
            answer = co_await std::move(visiting);
        } catch (const PlatformException& error) {
            if (error.code() == QLatin1String("NAV_FAILED") && self) continue;
            co_return false;
        }
        co_return answer.toMap().value(QStringLiteral("html")).toString() == kStorageCleared;
    }
    co_return false;
}

QCoro::Task<QVariant> MiniBrowserHandler::clearAll() {
    signedInProfile();
    const QPointer<MiniBrowserHandler> self(this);
    QCoro::Task<void> starting = m_renderer->ensureSignedInPage();
    co_await std::move(starting);
    if (!self) co_return true;
    QCoro::Task<void> removing = m_cookies->removeAll();
    co_await std::move(removing);
    if (!self) co_return true;
    m_profile->clearAllVisitedLinks();
    co_return true;
}

}  // namespace ostrel::host
