/*
 * Answers requests for made-up web hosts, telling them apart by the Host header, and builds small
 * HTML pages that exercise a browser window. A request whose host is not below the suffix yields
 * none, so the caller can handle it otherwise; once the host matches, an unknown path is a 404 and
 * does not fall through. The pages link to sibling hosts under the same suffix and port, so
 * following those links leads back to the same code under another host name. The agent console
 * page is separate: it is an ordinary route in the router and does not look at the host.
 */
#include "service/routes/glimlet_demo_site.h"

#include "service/http/router.h"
#include "service/http/service_request.h"
#include "service/service.h"

namespace ostrel::service {

namespace {

// A 16 x 16 PNG: an accent disc on a transparent field.
const QByteArray kFavicon = QByteArray::fromRawData(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00"
    "\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x30\x49\x44\x41\x54\x78\xda\x63\x60\xa0\x36\xf8\xdf\xa8\xf5\x1f\x1f\xa6"
    "\x48\x33\x5e\x43\x88\xd5\x8c\xd5\x10\x52\x35\x63\x18\x32\x6a\xc0\xb0\x30\x80\xe2\x84\x44\x95\xa4\x4c\x95\xcc"
    "\x44\x0e\x00\x00\xbc\x19\xc9\x9c\x9c\x6a\x02\x36\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    105);

// The body is encoded as UTF-8 to agree with the charset named in the content type.
HttpReply page(const QString& html) {
    HttpReply reply;
    reply.contentType = QByteArrayLiteral("text/html; charset=utf-8");
    reply.body = html.toUtf8();
    return reply;
}

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// Splits the Cookie header at semicolons and looks for a part with a non-empty value. For
// "theme=dark; access_token=x" the second part matches after trimming; "access_token=" alone does
// not count, as it is no longer than the prefix.
bool cookieCame(const ServiceRequest& request) {
    for (const QByteArray& part : request.header("Cookie").split(';'))
        if (part.trimmed().startsWith("access_token=") && part.trimmed().size() > int(qstrlen("access_token="))) return true;
    return false;
}

QString homePage(const QString& host, const QString& port, const QString& suffix, bool cookie) {
    const QString scheme = QStringLiteral("http://");
    // The suffix is appended directly, so it must bring its own leading dot.
    const QString other = scheme + QStringLiteral("other") + suffix + port;
    const QString files = scheme + QStringLiteral("files") + suffix + port;
    const QString name = host.left(host.size() - suffix.size());
    // The four values go in with a single arg call, which replaces all markers in one pass; a
    // percent sign in a host name is therefore not taken for a later marker.
    return QStringLiteral(
               "<!doctype html><html><head><meta charset='utf-8'><title>Demo %1</title>"
               // Every link and button is a box of the same size, so a test drives the page by
               // place whatever fonts the machine has: row by row, 150 pixels a column.
               "<style>body{font:15px sans-serif;margin:24px;line-height:1.7}"
               "a,button{display:inline-block;box-sizing:border-box;width:150px;height:26px;margin:0;padding:0;"
               "font:inherit;line-height:26px;vertical-align:top;overflow:hidden;white-space:nowrap}"
               "#picked,#mic{color:#666}</style></head><body>"
               "<h1>Demo %1</h1>"
               "<p id=cookie>access_token: %2</p>"
               "<p><a id=same href='/second'>Second page</a>"
               "<a id=other href='%3/'>Another Glimlet</a>"
               "<a id=mail href='mailto:demo@example.com?subject=Hello'>Mail</a>"
               "<a id=file href='file:///etc/passwd'>File</a>"
               "<a id=custom href='ostrel-demo://launch?from=glimlet'>Custom scheme</a></p>"
               "<p><button id=redirect onclick=\"location.href='ostrel-demo://redirect'\">Script redirect</button>"
               "<a id=frame href='/frame'>Page with a frame</a>"
               "<button id=popup onclick=\"window.open('%3/popup')\">window.open</button></p>"
               "<p><a id=download href='/download'>Download</a>"
               "<a id=otherdownload href='%4/download' download>Download from another host</a></p>"
               "<p><button id=micbutton onclick=\"navigator.mediaDevices.getUserMedia({audio:true})"
               ".then(function(){document.getElementById('mic').textContent='microphone: granted'})"
               ".catch(function(e){document.getElementById('mic').textContent='microphone: '+e.name})\">Microphone</button>"
               "<span id=mic>microphone: not asked</span></p>"
               "<p><input id=picker type=file onchange=\"document.getElementById('picked').textContent="
               "this.files.length+' file(s)'\"><span id=picked></span></p>"
               "</body></html>")
        .arg(escaped(name), cookie ? QStringLiteral("received") : QStringLiteral("missing"), escaped(other), escaped(files));
}

}  // namespace

std::optional<HttpReply> glimletDemoSiteReply(const QString& hostSuffix, const ServiceRequest& request) {
    // Every host name ends with an empty suffix, so without this test an unset suffix would claim
    // all requests.
    if (hostSuffix.isEmpty()) return std::nullopt;
    // Host names ignore case. The header is lowered here and the suffix below, so that the
    // comparison does too.
    const QString hostHeader = QString::fromUtf8(request.header("Host")).toLower();
    // The port part keeps its colon: "demo.apps.test:8080" splits into "demo.apps.test" and
    // ":8080". Without a port it stays empty, and links can append it either way.
    const qsizetype colon = hostHeader.lastIndexOf(QLatin1Char(':'));
    const QString host = colon > 0 ? hostHeader.left(colon) : hostHeader;
    const QString port = colon > 0 ? hostHeader.mid(colon) : QString();
    const QString suffix = hostSuffix.toLower();
    // The suffix alone is not a demo host; at least one character must stand before it, which
    // becomes the name on the home page.
    if (!host.endsWith(suffix) || host.size() == suffix.size()) return std::nullopt;

    const QString path = request.path;
    if (path == QLatin1String("/favicon.ico")) {
        HttpReply reply;
        reply.contentType = QByteArrayLiteral("image/png");
        // The constant wraps the literal without copying it. Its length is given explicitly
        // because the data holds zero bytes, which would otherwise end it early.
        reply.body = kFavicon;
        return reply;
    }
    if (path == QLatin1String("/second"))
        return page(QStringLiteral("<!doctype html><title>Second page</title><p>The second page.</p><a href='/'>Home</a>"));
    // The frame points to the sibling host "other" on the same port, so its content comes from
    // this function too but counts as another host for the browser.
    if (path == QLatin1String("/frame"))
        return page(QStringLiteral("<!doctype html><title>Framed</title><p>A frame of another host:</p>"
                                   "<iframe src='http://other%1%2/'></iframe>")
                        .arg(escaped(suffix), escaped(port)));
    if (path == QLatin1String("/popup")) return page(QStringLiteral("<!doctype html><title>Pop-up</title>"));
    // The path alone decides, so the same download serves the page's own host and the link to the
    // "files" host.
    if (path == QLatin1String("/download")) {
        HttpReply reply;
        reply.contentType = QByteArrayLiteral("application/octet-stream");
        // The file name carries parent directories and a colon, so the receiving program has to
        // form a usable local name itself.
        reply.headers.append({QByteArrayLiteral("Content-Disposition"), QByteArrayLiteral("attachment; filename=\"../../x:y.desktop\"")});
        reply.body = QByteArrayLiteral("[Desktop Entry]\nName=Demo\n");
        return reply;
    }
    if (path == QLatin1String("/") || path.isEmpty()) return page(homePage(host, port, suffix, cookieCame(request)));
    return notFound();
}

void registerGlimletDemoSite(Service& service) {
    service.router().add(Router::Method::Get, QStringLiteral("/tessly/agents/{id}"), [](const ServiceRequest& r) {
        // The text starts as "waiting" and changes once, when the script runs during loading. The
        // chained tests keep the script from failing in a browser without the bridge, and the
        // token itself is never shown, only whether there was one.
        return page(QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>Agent console</title></head>"
                                   "<body style='font:15px sans-serif;margin:24px'><h1>Agent console</h1>"
                                   "<p>Agent %1</p><p id=bridge>token: waiting</p><script>"
                                   "document.getElementById('bridge').textContent = 'token: ' +"
                                   " (window.ostrel && window.ostrel.getAuth && window.ostrel.getAuth() ? 'offered' : 'not offered');"
                                   "</script></body></html>")
                        .arg(escaped(r.param(QStringLiteral("id")))));
    });
}

}  // namespace ostrel::service
