/*
 * Downloads a message's attachments into one inbox folder per agent and reports which ones landed
 * and where. land works through the items one after another: safeName and absoluteAddress prepare
 * the file name and the address, download fetches into a temporary file and renames it into place,
 * and prune finally trims the folder. A failed attachment is left out of the result without
 * stopping the others, while an unusable agent id or folder fails the whole call.
 */
#include "app/features/local_agents/logic/channel/inbound_media_store.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>

namespace ostrel {

namespace {

constexpr qsizetype kDisplayNameKeep = 60;

/// Path separators, characters other file systems refuse, and control characters (a line break
/// in a name would also break the prompt line that lists the file) become "_".
QString inboxSanitized(const QString& text) {
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    QString out = text;
    for (QChar& c : out) {
        if (refused.contains(c) || c.category() == QChar::Other_Control) c = QLatin1Char('_');
    }
    return out;
}

/// The last `keep` characters, never cutting a surrogate pair.
QString inboxTail(const QString& text, qsizetype keep) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= keep) return text;
    // The end is kept because a file extension sits there: of 70 code points the first 10 go.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + points.size() - keep, keep);
}

/// The address's last path segment, percent-decoded; none when the path has no segment.
std::optional<QString> inboxLastSegment(const QString& address) {
    // The path is split while still encoded, so an escaped slash (%2F) does not divide a segment;
    // once decoded, safeName's sanitizing turns it into "_".
    QString path = QUrl(address).path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (path.isEmpty()) return std::nullopt;
    return QUrl::fromPercentEncoding(path.section(QLatin1Char('/'), -1).toUtf8());
}

bool isFetchRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

/// What the streaming reader of one hop shares with the download.
struct InboundMediaStore::Landing {
    QFile* file = nullptr;
    int status = 0;
    qint64 written = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

InboundMediaStore::InboundMediaStore(std::shared_ptr<HttpTransport> http, QString serviceOrigin,
                                     std::shared_ptr<const FetchHostPolicy> policy, HostResolver resolver)
    : m_http(std::move(http)),
      m_serviceOrigin(std::move(serviceOrigin)),
      m_policy(std::move(policy)),
      m_resolver(std::move(resolver)) {}

std::shared_ptr<const FetchHostPolicy> InboundMediaStore::servicePolicy(const ServiceEndpoints& endpoints) {
    return std::make_shared<PublicFetchPolicy>(QStringList{endpoints.mediaOrigin()});
}

QString InboundMediaStore::inboxPathFor(const QString& agentUserId) {
    // The id becomes a single folder name, so separators and dot names are refused; an empty id
    // would give the folder that holds all the inboxes.
    if (agentUserId.isEmpty() || agentUserId == QLatin1String(".") || agentUserId == QLatin1String("..") ||
        agentUserId.contains(QLatin1Char('/')) || agentUserId.contains(QLatin1Char('\\')))
        throw AppException(QStringLiteral("not a usable inbox name: ") + agentUserId);
    return AppPaths::supportDir() + QStringLiteral("/local_agents/inbox/") + agentUserId;
}

// Joins a stem from the address with a display name: a path ending in /m/ab12.png with the name
// photo.png gives ab12-photo.png, and with a blank name ab12-ab12.png. The stem keeps apart
// attachments that share a display name. When the segment has nothing before its first dot, the
// item's position serves as the stem.
std::optional<QString> InboundMediaStore::safeName(const InboundMedia& item, int position) {
    const std::optional<QString> segment = inboxLastSegment(item.url);
    if (!segment) return std::nullopt;
    QString display = item.name.trimmed();
    if (display.isEmpty()) display = *segment;
    if (display.isEmpty()) display = QStringLiteral("attachment");
    display = inboxTail(inboxSanitized(display), kDisplayNameKeep);
    QString stem = inboxSanitized(segment->section(QLatin1Char('.'), 0, 0));
    if (stem.isEmpty()) stem = QString::number(position);
    return stem + QLatin1Char('-') + display;
}

QString InboundMediaStore::absoluteAddress(const QString& url, const QString& serviceOrigin) {
    if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return url;
    // Slashes on both sides of the joint are stripped so that exactly one remains: an origin
    // ending in "/" and the url //m/a.png meet as origin/m/a.png.
    QString origin = serviceOrigin;
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    qsizetype start = 0;
    while (start < url.size() && url[start] == QLatin1Char('/')) ++start;
    return origin + QLatin1Char('/') + url.mid(start);
}

QCoro::Task<QList<LandedMedia>> InboundMediaStore::land(QList<InboundMedia> items, QString agentUserId) {
    QList<LandedMedia> landed;
    if (items.isEmpty()) co_return landed;
    const QString inbox = inboxPathFor(agentUserId);
    // Permissions are set even when the folder already existed, so one with wider access is
    // narrowed to the owner.
    if (!ensurePrivateDir(inbox) ||
        !QFile::setPermissions(inbox, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw AppException(QStringLiteral("could not make the inbox folder ") + inbox);
    const QString inboxDir = QDir(inbox).absolutePath();
    // The frame keeps what it needs: the store may go while an attachment downloads.
    const auto http = m_http;
    const auto policy = m_policy;
    const HostResolver resolver = m_resolver;
    const QString serviceOrigin = m_serviceOrigin;

    for (int i = 0; i < items.size(); ++i) {
        const InboundMedia item = items[i];
        if (item.url.isEmpty()) continue;
        // The try sits inside the loop, so an exception costs only the attachment it came from.
        try {
            const std::optional<QString> name = safeName(item, i);
            if (!name) continue;
            const QString path = inboxDir + QLatin1Char('/') + *name;
            if (QFileInfo(path).absolutePath() != inboxDir) continue;
            const QUrl address(absoluteAddress(item.url, serviceOrigin), QUrl::StrictMode);
            if (!address.isValid()) continue;
            auto downloading = download(http, policy, resolver, address, inboxDir, path);
            if (co_await downloading) landed.append(LandedMedia{item, path});
        } catch (...) {
            qWarning().noquote() << "inbox: an attachment did not land:" << describeException(std::current_exception());
        }
    }
    prune(inboxDir);
    co_return landed;
}

QCoro::Task<bool> InboundMediaStore::download(std::shared_ptr<HttpTransport> http,
                                              std::shared_ptr<const FetchHostPolicy> policy, HostResolver resolver,
                                              QUrl address, QString inbox, QString path) {
    // Created in the inbox itself because a rename works only within one file system. Until
    // setAutoRemove(false) the object deletes the file on every early return or exception.
    QTemporaryFile file(inbox + QStringLiteral("/.landing-XXXXXX"));
    if (!file.open()) co_return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QUrl url = address;
    // The first request is hop 0, so up to maxRedirects redirects are followed; one more ends the
    // loop and the download fails.
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        // Credentials never travel, not even ones written into the address.
        url.setUserInfo(QString());
        // Runs again with the policy for each hop. That is why the transport is told not to follow
        // redirects: it would go to the next address without this step.
        auto pinning = resolveAndPin(url, policy, resolver);
        const PinnedTarget target = co_await pinning;

        // A fresh Landing per hop starts status and byte count from zero. The callbacks share its
        // ownership, but the file it points to belongs to this frame.
        auto landing = std::make_shared<Landing>();
        landing->file = &file;
        HttpRequest request;
        request.url = target.url;
        request.connectTo = target.address;
        request.followRedirects = false;
        request.acceptAnyStatus = true;
        request.timeouts.receive = receiveTimeout;
        request.onResponseHead = [landing](int status, const HttpHeaders&) { landing->status = status; };
        request.onChunk = [landing](const QByteArray& chunk) {
            // The body of a redirect or an error is not written, so the temporary file is still
            // empty when the next hop starts.
            if (landing->status != 200) return false;
            landing->written += chunk.size();
            // Tested before the write, so the file never grows past the limit; exactly
            // maxFileBytes still passes.
            if (landing->written > maxFileBytes) {
                landing->tooLarge = true;
                return false;
            }
            if (landing->file->write(chunk) != chunk.size()) {
                landing->writeFailed = true;
                return false;
            }
            return true;
        };
        auto sending = http->send(std::move(request));
        const HttpResponse response = co_await sending;

        if (isFetchRedirect(response.status)) {
            const QByteArray location = response.header("location");
            if (location.isEmpty()) co_return false;
            // A relative Location is read against the address of the current hop.
            url = url.resolved(QUrl(QString::fromUtf8(location)));
            continue;
        }
        if (response.status != 200 || landing->tooLarge || landing->writeFailed) {
            if (landing->tooLarge) qWarning().noquote() << "inbox: an attachment above" << maxFileBytes << "bytes was dropped";
            co_return false;
        }
        // Buffered bytes can still fail to reach the file; flushing first keeps a truncated one
        // from taking the final name.
        if (!file.flush()) co_return false;
        // rename(2) replaces an earlier landing of the same name in one step.
        if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
            co_return false;
        file.setAutoRemove(false);
        co_return true;
    }
    co_return false;
}

void InboundMediaStore::prune(const QString& inbox) {
    // Hidden brings in .landing- files that were left behind, so they count towards the limit and
    // age out too.
    QFileInfoList files = QDir(inbox).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    if (files.size() <= keptFiles) return;
    // Newest first, so the entries beyond keptFiles are the oldest.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (qsizetype i = keptFiles; i < files.size(); ++i) QFile::remove(files[i].absoluteFilePath());
}

}  // namespace ostrel
