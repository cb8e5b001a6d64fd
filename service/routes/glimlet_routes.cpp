/*
 * Serves single files from one configured folder, reading each afresh per request. An unset
 * folder, a refused name and a file that cannot be opened all end in the same 404.
 */
#include "service/routes/glimlet_routes.h"

#include "service/http/router.h"
#include "service/service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel::service {

namespace {

HttpReply serveGlimletFile(const QString& folder, const QString& name) {
    // The first character must be a letter or digit and slashes are excluded, so "tool-1.2.sha256"
    // passes while "../tool" and ".hidden" do not.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (folder.isEmpty() || !plainName.match(name).hasMatch()) return notFound();
    const QString path = QDir(folder).filePath(name);
    if (!QFileInfo(path).isFile()) return notFound();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return notFound();
    HttpReply reply;
    reply.contentType = name.endsWith(QLatin1String(".sha256")) ? QByteArrayLiteral("text/plain")
                                                                 : QByteArrayLiteral("application/octet-stream");
    reply.body = file.readAll();
    return reply;
}

}  // namespace

void registerGlimletRoutes(Service& service) {
    // Copied at registration; a later change of the setting does not reach this route.
    const QString folder = service.settings().glimletDownloadDir;
    service.router().add(Router::Method::Get, QStringLiteral("/glimlet/{name}"), [folder](const ServiceRequest& r) {
        return serveGlimletFile(folder, r.param(QStringLiteral("name")));
    });
}

}  // namespace ostrel::service
