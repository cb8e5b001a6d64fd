/*
 * Takes files from signed-in users and serves them back by id. An upload is parsed from a
 * multipart form, matched against what its owner already stored, and otherwise written to the
 * files folder and recorded in the uploaded_files table. The random id links the three: it is the
 * file name on disk, the row's key and the end of the URL. A download looks up the row, builds the
 * full or partial reply in memory, and sends it at once or, when a byte rate is set, in timed
 * steps.
 */
#include "service/routes/upload_routes.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "service/http/multipart_parser.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/store/service_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>

namespace ostrel::service {

namespace {

struct StoredFile {
    QString id;
    QString name;
    QString mime;
    qint64 size = 0;
};

QString filesDir(const Service& service) { return QDir(service.settings().dataDir).filePath(QStringLiteral("files")); }

// Drops parameters and case: "Image/PNG; x=1" becomes "image/png". An empty or malformed type
// becomes the generic binary type, so what is stored is always a well-formed ASCII type that can
// go into a header.
QString mediaType(const QByteArray& declared) {
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    const QString type = QString::fromLatin1(declared).section(u';', 0, 0).trimmed().toLower();
    return valid.match(type).hasMatch() ? type : QStringLiteral("application/octet-stream");
}

QString kindOf(const QString& mime) {
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    if (mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
    return QStringLiteral("file");
}

// Images, video and audio keep their own type when served; anything else is sent as a download.
bool servedInline(const QString& mime) { return kindOf(mime) != QLatin1String("file"); }

StoredFile storeUpload(Service& service, const ServiceRequest& request) {
    const auto parts = parseMultipartFormData(request.header("Content-Type"), request.body);
    if (!parts) throw HttpError(badRequest(QStringLiteral("a multipart form is required")));
    const MultipartPart* file = nullptr;
    // The form is read to its end, so if several parts named "file" carry a file name, the last
    // one is stored. A part without a file name is treated as an ordinary field and skipped.
    for (const MultipartPart& part : *parts) {
        if (part.name == QLatin1String("file") && part.filename) file = &part;
    }
    if (!file) throw HttpError(badRequest(QStringLiteral("the form has no file field")));

    // 16 random bytes give an id of 32 hex digits. The client's file name is kept only as data in
    // the row and never becomes part of a path.
    StoredFile stored{QString::fromLatin1(secureRandomBytes(16).toHex()), *file->filename, mediaType(file->contentType),
                      file->data.size()};
    const QString dir = filesDir(service);
    // The same file sent again by its owner (a send resumed after the app quit before the answer
    // came) is the file already held: one copy, under the id it has.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(file->data, QCryptographicHash::Sha256).toHex());
    // Name and type must match as well as the contents, so the same bytes under another name are
    // stored again. Rows come oldest first, and the first usable one wins.
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT id FROM uploaded_files WHERE owner_id = ? AND sha256 = ? AND size = ? AND name = ?"
                            " AND mime = ? ORDER BY created_at"),
             {request.auth->userId, digest, stored.size, stored.name, stored.mime})) {
        const QString id = row.value(QStringLiteral("id")).toString();
        // The row alone is not enough. A missing file has size 0 here, so for a non-empty upload a
        // lost or shortened copy is passed over and the data is written anew.
        if (QFileInfo(QDir(dir).filePath(id)).size() == stored.size) {
            stored.id = id;
            return stored;
        }
    }
    QString error;
    // The file is written before its row is inserted, so a row never names a file that has not
    // been completely written.
    if (!ensurePrivateDir(dir) || !writeFileAtomically(QDir(dir).filePath(stored.id), file->data, &error, 0600))
        throw HttpError(internalError());
    service.store().exec(QStringLiteral("INSERT INTO uploaded_files (id, owner_id, name, mime, size, created_at, sha256)"
                                        " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                         {stored.id, request.auth->userId, stored.name, stored.mime, stored.size,
                          service.clock().nowMs(), digest});
    return stored;
}

// A path without a host, which has to agree with the "/files/{id}" route registered below.
QString urlOf(const StoredFile& file) { return QStringLiteral("/files/") + file.id; }

/// The byte range of a "Range" header for a file of `size` bytes: [first, last]. nullopt when the
/// header is malformed or unsatisfiable.
std::optional<std::pair<qint64, qint64>> requestedRange(const QByteArray& header, qint64 size) {
    // At most 18 digits, so each number fits in a qint64 and the conversions cannot overflow. A
    // suffix range such as "bytes=-500" does not match.
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d{1,18})-(\\d{0,18})$"));
    const auto match = pattern.match(QString::fromLatin1(header).trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const qint64 first = match.captured(1).toLongLong();
    qint64 last = match.captured(2).isEmpty() ? size - 1 : match.captured(2).toLongLong();
    // Compared before the end is clamped, so a reversed range is refused rather than repaired. An
    // empty file has no valid range, since even 0 is not below its size.
    if (first >= size || last < first) return std::nullopt;
    // For 1000 bytes, "bytes=900-5000" gives 900 to 999.
    last = std::min(last, size - 1);
    return std::pair{first, last};
}

HttpReply serveFile(Service& service, const ServiceRequest& request) {
    const QString id = request.param(QStringLiteral("id"));
    // The row comes first: the id is used to build a path only once it is known to the table.
    const auto rows = service.store().query(QStringLiteral("SELECT mime FROM uploaded_files WHERE id = ?"), {id});
    if (rows.isEmpty()) return notFound(QStringLiteral("no such file"));
    QFile file(QDir(filesDir(service)).filePath(id));
    if (!file.open(QIODevice::ReadOnly)) return notFound(QStringLiteral("no such file"));
    const QByteArray bytes = file.readAll();
    const QString mime = rows.first().value(QStringLiteral("mime")).toString();

    HttpReply reply;
    const auto addHeader = [&reply](const QByteArray& name, const QByteArray& value) {
        reply.headers.append(qMakePair(name, value));
    };
    // Types outside the media kinds are sent as generic binary and, further down, as an
    // attachment, so a browser saves them instead of showing them.
    reply.contentType = servedInline(mime) ? mime.toLatin1() : QByteArrayLiteral("application/octet-stream");
    addHeader("X-Content-Type-Options", "nosniff");
    addHeader("Accept-Ranges", "bytes");
    // A stored file never changes under its id, so the id and size make a strong validator; a
    // client resuming a partial copy sends it back in If-Range and gets the whole file when it no
    // longer matches.
    const QByteArray etag = '"' + id.toLatin1() + '-' + QByteArray::number(bytes.size()) + '"';
    addHeader("ETag", etag);
    if (!servedInline(mime)) addHeader("Content-Disposition", "attachment");
    const QByteArray range = request.header("Range");
    const QByteArray ifRange = request.header("If-Range").trimmed();
    // A partial reply needs a range and, if If-Range is present, the current tag. A stale tag
    // means the client's partial copy belongs to something else, so it gets everything with the
    // default status.
    if (range.isEmpty() || (!ifRange.isEmpty() && ifRange != etag)) {
        reply.body = bytes;
        return reply;
    }
    const auto span = requestedRange(range, bytes.size());
    // Malformed and unsatisfiable ranges are answered alike, with the real size so that the client
    // can ask again.
    if (!span) {
        reply.status = 416;
        addHeader("Content-Range", "bytes */" + QByteArray::number(bytes.size()));
        return reply;
    }
    reply.status = 206;
    // Both ends are inclusive, hence the + 1: 100 to 199 is 100 bytes.
    reply.body = bytes.mid(span->first, span->second - span->first + 1);
    addHeader("Content-Range", "bytes " + QByteArray::number(span->first) + '-' + QByteArray::number(span->second) +
                                   '/' + QByteArray::number(bytes.size()));
    return reply;
}

constexpr auto kPacedStep = std::chrono::milliseconds(100);

/// Sends a body a step at a time to a socket that already carries the answer's head. It lives
/// under the socket, so a client that goes away ends it; one whose socket still holds unsent
/// bytes gets nothing more until they are out.
class PacedBody final : public QObject {
public:
    // Being a child of the socket, the object is never deleted by its creator: it goes with the
    // socket or deletes itself when done.
    PacedBody(QTcpSocket* socket, QByteArray body, qint64 step, Scheduler& scheduler)
        : QObject(socket), m_socket(socket), m_body(std::move(body)), m_step(step) {
        m_timer = scheduler.periodic(kPacedStep, this, [this] { sendStep(); });
    }

private:
    void sendStep() {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            deleteLater();
            return;
        }
        // Up to one step may still be queued; with a larger backlog this tick is skipped and the
        // next one tries again. That bounds what a slow client makes the socket buffer.
        if (m_socket->bytesToWrite() > m_step) return;
        const qint64 size = std::min(m_step, m_body.size() - m_sent);
        m_socket->write(m_body.constData() + m_sent, size);
        m_sent += size;
        if (m_sent < m_body.size()) return;
        // deleteLater() takes effect only back in the event loop, so the timer is stopped first to
        // keep another tick from running on a finished body.
        m_timer.cancel();
        deleteLater();
    }

    QTcpSocket* m_socket;
    QByteArray m_body;
    qint64 m_step;
    // Offset of the next unsent byte in m_body; it grows to the body's size and then the object is
    // done.
    qint64 m_sent = 0;
    ScopedTimer m_timer;
};

// The paced path needs the head and body written separately, which is why this handler works on
// the responder directly. Any exception from building the reply becomes an internal error here.
void answerFileRequest(Service& service, const ServiceRequest& request, QHttpServerResponder&& responder) {
    HttpReply reply;
    try {
        reply = serveFile(service, request);
    } catch (...) {
        reply = internalError();
    }
    const qint64 rate = service.settings().fileBytesPerSecond;
    QTcpSocket* socket = responder.socket();
    // Without a positive rate, or with no body to spread out, the reply goes out in one piece.
    // This covers empty files and 416 answers.
    if (rate <= 0 || !socket || reply.body.isEmpty()) {
        writeReply(responder, reply);
        return;
    }
    // A rate of 50000 bytes per second gives 5000 per step. A rate below 10 would round down to 0
    // and never finish, so at least one byte is sent.
    const qint64 step = std::max<qint64>(1, rate * kPacedStep.count() / 1000);
    writeReplyHead(responder, reply);
    // The first step leaves at once and the timer sends the rest: with 5000 per step, 12000 bytes
    // go out as 5000 now, 5000 after about 100 ms and 2000 after about 200 ms.
    responder.writeBody(reply.body.left(step));
    if (reply.body.size() > step) new PacedBody(socket, reply.body.mid(step), step, service.scheduler());
}

}  // namespace

void registerUploadRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    // User access because storeUpload reads request.auth for the owner, and a raw body because it
    // parses the multipart form itself.
    const RouteOptions upload{.access = Access::user, .body = BodyFormat::raw};
    router.add(
        M::Post, QStringLiteral("/media/upload"),
        [s](const ServiceRequest& r) {
            const StoredFile file = storeUpload(*s, r);
            return okReply(Json{{"url", urlOf(file)},
                                {"kind", kindOf(file.mime)},
                                {"name", file.name},
                                {"mime", file.mime},
                                {"size", file.size}});
        },
        upload);
    // Stores exactly as the route above does, including the reuse of an earlier copy, but answers
    // the URL alone.
    router.add(
        M::Post, QStringLiteral("/v1/files/upload-url"),
        [s](const ServiceRequest& r) { return okReply(Json{{"url", urlOf(storeUpload(*s, r))}}); }, upload);
    router.addRaw(M::Get, QStringLiteral("/files/{id}"), [s](const ServiceRequest& r, QHttpServerResponder&& responder) {
        answerFileRequest(*s, r, std::move(responder));
    });
}

}  // namespace ostrel::service
