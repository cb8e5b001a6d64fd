#include "app/features/viewer/logic/tessly_agent_page.h"

#include "app/core/network/service_endpoints.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel {

namespace {

/// Plain http only for a development origin on this machine: a token must never be offered to a
/// page that anyone on the network path can read or rewrite.
bool allowsPlainHttp(const QUrl& origin) {
    return origin.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && isLoopbackHost(origin.host());
}

/// A JavaScript string literal holding `text` exactly (JSON's escapes, the quotes included).
QString scriptStringLiteral(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    // JSON lets these two through unescaped; older script parsers end a string at them.
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return literal;
}

}  // namespace

const Provider<TesslyAgentPageFactory> tesslyAgentPageProvider{QStringLiteral("tesslyAgentPageProvider"),
                                                               [](Ref&) { return TesslyAgentPageFactory(); }};

QUrl buildTesslyAgentUrl(const QString& agentId, const QString& websiteOrigin) {
    const QUrl origin(websiteOrigin);
    if (origin.host().isEmpty()) return {};
    QString address = allowsPlainHttp(origin) ? QStringLiteral("http://") : QStringLiteral("https://");
    address += origin.authority(QUrl::FullyEncoded) + QStringLiteral("/tessly/agents/") + agentId;
    return QUrl(address);
}

QUrl buildTesslyAgentUrl(const QString& agentId) { return buildTesslyAgentUrl(agentId, Env::websiteOrigin()); }

QString buildAuthBridgeScript(const QString& token, const QString& websiteOrigin) {
    const QUrl origin(websiteOrigin);
    const QString domain = origin.host().toLower();
    const QString allowHttp = allowsPlainHttp(origin) ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral(
               "(function () {\n"
               "  var domain = %1;\n"
               "  var allowHttp = %2;\n"
               "  if (!domain) return;\n"
               "  var host = String(window.location.hostname || '').toLowerCase();\n"
               "  var suffix = '.' + domain;\n"
               "  if (host !== domain && !(host.length > suffix.length &&\n"
               "      host.slice(host.length - suffix.length) === suffix)) return;\n"
               "  var protocol = String(window.location.protocol || '');\n"
               "  if (protocol !== 'https:' && !(allowHttp && protocol === 'http:')) return;\n"
               "  if (!window.ostrel) window.ostrel = {};\n"
               "  var getAuth = function () { return %3; };\n"
               "  window.ostrel.get_auth = getAuth;\n"
               "  window.ostrel.getAuth = getAuth;\n"
               "})();\n")
        .arg(scriptStringLiteral(domain), allowHttp, scriptStringLiteral(token));
}

QString buildAuthBridgeScript(const QString& token) { return buildAuthBridgeScript(token, Env::websiteOrigin()); }

}  // namespace ostrel
