/*
 * Tells apps which version is published and serves the update files themselves. Version records
 * are read from a JSON file on each request, so an edited file takes effect without a restart.
 * Downloads go through one function for GET and HEAD: it checks the name, settles the range,
 * writes the head and then the body. Settings can make downloads misbehave for tests, and the two
 * download routes share one countdown of connections to drop.
 */
#include "service/routes/update_routes.h"

#include "app/framework/json/json.h"
#include "service/http/request_size_guard.h"
#include "service/http/router.h"
#include "service/service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>

namespace ostrel::service {

namespace {

// Checked before reading, because the whole file is loaded into memory and parsed for each
// request.
constexpr qint64 kVersionsFileMaxBytes = 1024 * 1024;

/// What a service that publishes nothing newer answers: a build no running app is older than.
HttpReply noNewerVersion() {
    return okReply(Json{{"version", Json{{"version_name", ""},
                                         {"version_code", 0},
                                         {"min_version_code", 0},
                                         {"download_url", ""},
                                         {"description", ""}}}});
}

// A file that cannot be opened or is too large gives 404, one that is not a JSON object gives an
// internal error, and a label that is missing or holds no object gives 404 again. A record that is
// found is passed on unchanged.
HttpReply appVersionFor(const QString& file, const QString& label) {
    // Without a versions file (a plain `make run`) there is simply no update to offer.
    if (file.isEmpty()) return noNewerVersion();
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly) || source.size() > kVersionsFileMaxBytes)
        return notFound(QStringLiteral("no app versions"));
    const std::optional<Json> versions = parseJsonObject(source.readAll());
    if (!versions) return internalError();
    const auto entry = versions->find(label.toStdString());
    if (entry == versions->end() || !entry->is_object()) return notFound(QStringLiteral("no version for this platform"));
    return okReply(Json{{"version", *entry}});
}

/// Switches that count down across requests.
struct UpdateFaults {
    // Replies still to be cut short. It starts from the settings and is never refilled, so
    // downloads work normally once it reaches zero.
    int dropsLeft = 0;
};

// Both ends are inclusive, so the length is end - start + 1.
struct ByteRange {
    qint64 start = 0;
    qint64 end = 0;
};

/// A single "bytes=a-b" or "bytes=a-" range inside `size`; none for anything else.
std::optional<ByteRange> parseRange(const QByteArray& header, qint64 size) {
    // A suffix range such as "bytes=-500" and a list such as "bytes=0-1,5-6" do not match and give
    // no range.
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header).trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const qint64 start = match.captured(1).toLongLong();
    // An open or too distant end becomes the last byte: for 1000 bytes, "bytes=900-" and
    // "bytes=900-2000" both give 900 to 999. For an empty file the end is -1, so the next check
    // refuses every range.
    const qint64 end = match.captured(2).isEmpty() ? size - 1 : std::min(match.captured(2).toLongLong(), size - 1);
    if (start > end || start >= size) return std::nullopt;
    return ByteRange{start, end};
}

// Built from name, size and modification time, not from the contents, so no large file has to be
// hashed per request. Touching a file changes its tag even when its bytes stay the same.
QByteArray etagOf(const QFileInfo& file) {
    const QByteArray identity = file.fileName().toUtf8() + ':' + QByteArray::number(file.size()) + ':' +
                                QByteArray::number(file.lastModified().toMSecsSinceEpoch());
    return '"' + QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32) + '"';
}

// Must run once per answer and before writeBody(): the status line goes out first, then the
// headers in list order.
void writeHead(QHttpServerResponder& responder, int status, const QList<QPair<QByteArray, QByteArray>>& headers) {
    RequestSizeGuard::noteAnswered(responder.socket());
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    for (const auto& [name, value] : headers) responder.writeHeader(name, value);
}

void serveUpdate(const ServiceSettings& settings, const std::shared_ptr<UpdateFaults>& faults, const ServiceRequest& request,
                 QHttpServerResponder&& responder) {
    // The first character must be a letter or digit and no slash is allowed, so "..", hidden files
    // and nested paths do not match.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    const QString name = request.param(QStringLiteral("name"));
    const QString path = settings.updatesDir.isEmpty() ? QString() : QDir(settings.updatesDir).filePath(name);
    const QFileInfo info(path);
    QFile file(path);
    const bool head = request.method == QHttpServerRequest::Method::Head;
    // The tests run left to right, so the file is opened only after its name has matched. An empty
    // updates folder setting gives an empty path and thus 404 for every name.
    if (path.isEmpty() || !plainName.match(name).hasMatch() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // An answer to HEAD carries no body, or the connection would read it as the next answer.
        if (!head) {
            writeReply(responder, notFound());
            return;
        }
        writeHead(responder, 404, {{"Content-Length", "0"}});
        responder.writeBody(QByteArray());
        return;
    }
    const qint64 size = info.size();
    const QByteArray etag = etagOf(info);
    const QByteArray rangeHeader = request.header(QByteArrayLiteral("Range"));
    std::optional<ByteRange> range;
    // HEAD describes the whole file whatever range it names. With updatesIgnoreRanges a GET does
    // the same and answers 200 from byte 0.
    if (!head && !rangeHeader.isEmpty() && !settings.updatesIgnoreRanges) {
        range = parseRange(rangeHeader, size);
        // A malformed header gets the same 416 as a range outside the file, with the real size in
        // Content-Range.
        if (!range) {
            writeHead(responder, 416, {{"Content-Range", "bytes */" + QByteArray::number(size)}, {"Content-Length", "0"}});
            responder.writeBody(QByteArray());
            return;
        }
    }
    const qint64 start = range ? range->start : 0;
    const qint64 length = range ? range->end - range->start + 1 : size;
    // For HEAD the length is that of the body a GET would send. With updatesChangeEtag only range
    // replies carry the other tag, so a resuming client sees the file change under it.
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/octet-stream"},
        {"Content-Length", QByteArray::number(length)},
        {"Accept-Ranges", "bytes"},
        {"ETag", range && settings.updatesChangeEtag ? QByteArrayLiteral("\"repointed\"") : etag}};
    if (range)
        headers.append({"Content-Range", "bytes " + QByteArray::number(range->start) + '-' + QByteArray::number(range->end) +
                                             '/' + QByteArray::number(size)});
    writeHead(responder, range ? 206 : 200, headers);
    if (head) {
        responder.writeBody(QByteArray());
        return;
    }
    file.seek(start);
    // Counts only replies that start at the configured offset; a full download starts at 0.
    const bool drop = faults->dropsLeft > 0 && start == settings.updatesDropAt;
    if (drop) {
        --faults->dropsLeft;
        // The head has already promised the full length. Of 1000 promised bytes only 500 are sent
        // before the connection closes, so the client sees a broken transfer.
        responder.writeBody(file.read(length / 2));
        if (QTcpSocket* socket = responder.socket()) {
            // Flushing first pushes the buffered half towards the client before the close begins.
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    responder.writeBody(file.read(length));
}

}  // namespace

void registerUpdateRoutes(Service& service) {
    const ServiceSettings& settings = service.settings();
    const QString versionsFile = settings.appVersionsFile;
    service.router().add(Router::Method::Get, QStringLiteral("/v1/app/versions/{label}"),
                         [versionsFile](const ServiceRequest& r) {
                             return appVersionFor(versionsFile, r.param(QStringLiteral("label")));
                         });
    // Shared because the handler is copied into two routes; a plain value would give each its own
    // countdown.
    auto faults = std::make_shared<UpdateFaults>();
    faults->dropsLeft = settings.updatesDropConnections;
    // The download switches are read through this pointer at each request, while the versions path
    // and the drop count are taken once here.
    const ServiceSettings* held = &service.settings();
    const auto serve = [held, faults](const ServiceRequest& request, QHttpServerResponder&& responder) {
        serveUpdate(*held, faults, request, std::move(responder));
    };
    service.router().addRaw(Router::Method::Get, QStringLiteral("/updates/{name}"), serve);
    service.router().addRaw(Router::Method::Head, QStringLiteral("/updates/{name}"), serve);
}

}  // namespace ostrel::service
