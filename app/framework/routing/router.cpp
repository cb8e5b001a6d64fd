/*
 * Turns a location into the routes that show it and keeps the stack of shown locations. resolve()
 * parses the location, searches the route table in order, asks the redirects and starts over with
 * their answer until the location stays put or the chain is given up. Navigation calls build a new
 * stack and hand it to replaceStack(), which swaps it in and sends the signals. Matches point into
 * m_config.routes, so that table must not change while the router lives. The stack always has an
 * entry, which lets the code read its back unchecked.
 */
#include "app/framework/routing/router.h"

#include <QUrl>
#include <QUrlQuery>

namespace ostrel {

namespace {

struct ParsedLocation {
    QString uri;
    QString path;
    QHash<QString, QString> query;
    QString error;
};

/// Splits a location into its path (no trailing slash) and decoded query; the fragment is dropped.
ParsedLocation parseLocation(const QString& location) {
    ParsedLocation parsed;
    // "/chat/?name=A#top" ends up with the path "/chat" and the uri "/chat?name=A". Redirects are
    // compared by this normal form.
    QString text = location.section(QLatin1Char('#'), 0, 0);
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    QString path = mark < 0 ? text : text.left(mark);
    const QString query = mark < 0 ? QString() : text.mid(mark + 1);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    parsed.path = path;
    parsed.uri = query.isEmpty() ? path : path + QLatin1Char('?') + query;
    if (!path.startsWith(QLatin1Char('/'))) {
        parsed.error = QStringLiteral("not a path: %1").arg(location);
        return parsed;
    }
    // A "+" in a query stands for a space, as in form encoding.
    QString spaced = query;
    // Done before decoding, so that a real plus sign, written "%2B", survives.
    spaced.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery items(spaced);
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded)) {
        if (!parsed.query.contains(name)) parsed.query.insert(name, value);
    }
    return parsed;
}

// "/chat/cnv_1" gives "chat" and "cnv_1". "/" splits into two empty texts, and the one left over
// is cleared to give no segments.
QStringList segmentsOf(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    segments.removeFirst();  // before the leading slash
    if (segments.size() == 1 && segments.front().isEmpty()) segments.clear();  // "/"
    return segments;
}

/// The parameters of `path` under `pattern`, or nothing when it does not match.
std::optional<QHash<QString, QString>> matchPattern(const QString& pattern, const QString& path) {
    const QStringList want = segmentsOf(pattern);
    const QStringList have = segmentsOf(path);
    if (want.size() != have.size()) return std::nullopt;
    QHash<QString, QString> parameters;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char(':'))) {
            if (have[i].isEmpty()) return std::nullopt;
            // Decoded only after the split, so "a%2Fb" stays one segment and yields "a/b".
            parameters.insert(want[i].mid(1), QUrl::fromPercentEncoding(have[i].toUtf8()));
        } else if (want[i] != have[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

// The first match in table order wins, so "/chat/new" has to stand before "/chat/:sessionId". Both
// outputs change only on success.
bool matchRoutes(const QList<Route>& routes, RouteState& state, QList<const Route*>& matched) {
    for (const Route& route : routes) {
        if (route.isShell()) {
            if (matchRoutes(route.routes, state, matched)) {
                // Added on the way back from the child, which puts the outermost shell first.
                matched.prepend(&route);
                return true;
            }
            continue;
        }
        auto parameters = matchPattern(route.path, state.path);
        if (!parameters) continue;
        // Work on a copy, so that a refused route leaves nothing behind for the next one.
        RouteState candidate = state;
        candidate.fullPath = route.path;
        candidate.pathParameters = std::move(*parameters);
        if (route.accepts && !route.accepts(candidate)) continue;
        state = std::move(candidate);
        matched.append(&route);
        return true;
    }
    return false;
}

}  // namespace

Router::Router(RouterConfig config, QObject* parent) : QObject(parent), m_config(std::move(config)) {
    RouteMatchList initial = resolve(m_config.initialLocation, m_config.initialExtra);
    initial.state.pageKey = initial.state.path;
    // Set directly, since replaceStack() reads the current location and needs an entry to be
    // there.
    m_stack = {std::move(initial)};
}

Router::~Router() = default;

RouteMatchList Router::resolve(const QString& location, const QVariant& extra) const {
    QStringList visited;
    QString current = location;
    for (;;) {
        const ParsedLocation parsed = parseLocation(current);
        RouteMatchList match;
        match.state.uri = parsed.uri;
        match.state.path = parsed.path;
        match.state.queryParameters = parsed.query;
        match.state.extra = extra;
        match.state.pageKey = parsed.path;
        if (!parsed.error.isEmpty()) {
            match.state.error = parsed.error;
        } else if (!matchRoutes(m_config.routes, match.state, match.routes)) {
            match.routes.clear();
            match.state.error = QStringLiteral("no route for location: %1").arg(parsed.uri);
        }

        std::optional<QString> next;
        // Runs even when no route matched, so it can still lead an unknown location elsewhere.
        if (m_config.redirect) next = m_config.redirect(match.state);
        if (!next) {
            for (const Route* route : match.routes) {
                if (route->redirect && (next = route->redirect(match.state))) break;
            }
        }
        if (!next) return match;
        const QString target = parseLocation(*next).uri;
        // A redirect to the present location counts as staying; otherwise it would be reported as
        // a loop.
        if (target == parsed.uri) return match;

        // Holds the locations left so far. With a limit of 5, the sixth redirect makes it six long
        // and is refused.
        visited.append(parsed.uri);
        QString failure;
        if (visited.contains(target)) {
            failure = QStringLiteral("redirect loop: %1 -> %2").arg(visited.join(QStringLiteral(" -> ")), target);
        } else if (visited.size() > m_config.redirectLimit) {
            failure = QStringLiteral("too many redirects: %1 -> %2").arg(visited.join(QStringLiteral(" -> ")), target);
        }
        if (!failure.isEmpty()) {
            // The error entry carries the location first asked for, not the last one reached.
            RouteMatchList error;
            error.state.uri = parseLocation(location).uri;
            error.state.path = parseLocation(location).path;
            error.state.extra = extra;
            error.state.pageKey = error.state.path;
            error.state.error = failure;
            return error;
        }
        current = target;
    }
}

void Router::go(const QString& location, const QVariant& extra) {
    RouteMatchList match = resolve(location, extra);
    match.state.pageKey = match.state.path;
    replaceStack({std::move(match)});
}

void Router::push(const QString& location, const QVariant& extra) {
    RouteMatchList match = resolve(location, extra);
    // Both sides are in normal form, so a trailing slash is not taken for a redirect.
    if (match.state.uri != parseLocation(location).uri) {
        // Redirected elsewhere: the answer replaces the stack as a go would.
        match.state.pageKey = match.state.path;
        replaceStack({std::move(match)});
        return;
    }
    match.state.pageKey = nextPageKey(match.state.path);
    QList<RouteMatchList> stack = m_stack;
    stack.append(std::move(match));
    replaceStack(std::move(stack));
}

bool Router::canPop() const { return m_stack.size() > 1; }

void Router::pop() {
    if (!canPop()) return;
    QList<RouteMatchList> stack = m_stack;
    stack.removeLast();
    replaceStack(std::move(stack));
}

void Router::refresh() {
    const RouteState& top = m_stack.back().state;
    RouteMatchList match = resolve(top.uri, top.extra);
    // The same answer leaves the whole stack alone, with the entries below the top. The error
    // state is compared too, because a location can start or stop resolving under the same uri.
    if (match.state.uri == top.uri && match.isError() == m_stack.back().isError()) return;
    match.state.pageKey = match.state.path;
    replaceStack({std::move(match)});
}

QString Router::currentLocation() const { return m_stack.back().state.uri; }

QString Router::currentPath() const { return m_stack.back().state.path; }

const RouteState& Router::currentState() const { return m_stack.back().state; }

QStringList Router::stackedPaths() const {
    QStringList paths;
    for (const RouteMatchList& entry : m_stack) paths.append(entry.state.path);
    return paths;
}

void Router::attachNavigator() { ++m_navigators; }

void Router::detachNavigator() {
    // A detach without an attach must not take the count below zero.
    if (m_navigators > 0) --m_navigators;
}

void Router::replaceStack(QList<RouteMatchList> stack) {
    // Read before the swap. Pushing the location already shown changes the stack but not the
    // location, so only stackChanged() is sent.
    const QString before = currentLocation();
    m_stack = std::move(stack);
    Q_EMIT stackChanged();
    const QString after = currentLocation();
    if (after != before) Q_EMIT locationChanged(after);
}

// The running number gives "/chat#push-1" and then "/chat#push-2", so one path pushed twice makes
// two pages. A parsed path holds no "#", so these keys cannot equal a plain path.
QString Router::nextPageKey(const QString& path) {
    return path + QStringLiteral("#push-") + QString::number(++m_pushCount);
}

}  // namespace ostrel
