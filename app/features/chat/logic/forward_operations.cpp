/*
 * Carries a forward from the choice of recipients to the sends, for plain text, messages, chat
 * records and local or remote files. forwardMessages drops messages with nothing to carry, has the
 * rest classified and takes one of three paths: a single message, attachments behind a confirm
 * dialog, or a Markdown chat record with its attachments loose or zipped. Whatever must be fetched
 * goes into a ForwardWorkspace, which the running coroutine holds until the sends are over,
 * because they read from its folder. A path that is neither cancelled nor refused ends in
 * sendToEach, which serves the recipients one by one and reports the tally.
 */
#include "app/features/chat/logic/forward_operations.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/ranged_download.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/blocking_loader_service.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/files/file_services.h"
#include "app/core/network/human_error.h"
#include "app/core/utils/map_bounded.h"
#include "app/core/utils/time_labels.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/forward_confirm_dialog.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/chat/logic/forward_targets.h"
#include "app/features/chat/logic/forwarding.h"
#include "app/features/chat/logic/image_compression.h"
#include "app/features/chat/logic/merged_forward.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/outbound_draft.h"
#include "app/features/chat/logic/send_services.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

/// A download would pass the per-file or per-forward limit.
class ForwardTooLargeException : public AppException {
public:
    using AppException::AppException;
};

const AppLocalizations& texts() { return activeAppLocalizations(); }

// Tests `failed` first, so 3 sent and 0 failed gives the success text, 0 and 3 the error, and 2
// and 1 the warning with both numbers. A tally of 0 and 0 would also read as success; pickTargets
// keeps that from happening by turning down an empty choice of targets.
void showForwardResult(ProviderContainer* container, const PageContext& page, int ok, int failed) {
    if (failed == 0) showPageSnack(*container, page, texts().forwardDone(), AppSnackType::success);
    else if (ok == 0) showPageSnack(*container, page, texts().forwardFailed(), AppSnackType::error);
    else showPageSnack(*container, page, texts().forwardPartialResult(ok, failed), AppSnackType::warning);
}

// ---- the folder of one forward ---------------------------------------------------------------

/// Owns the "fwd_…" folder of one forward, its downloads and its archive; removes the folder
/// with everything in it when the forward ends, whatever its outcome.
class ForwardWorkspace {
public:
    // Creates the folder at once, so slot() and the downloads can rely on it. The transport
    // belongs to this one forward and goes away with the workspace.
    explicit ForwardWorkspace(ProviderContainer* container)
        : m_transport(std::make_unique<HttpTransport>(*container->read(schedulerProvider))) {
        // The clock alone could give two forwards started within the same millisecond one name;
        // the counter keeps them apart within a run of the program.
        static int serial = 0;
        const QString name = QStringLiteral("fwd_") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) +
                             QLatin1Char('_') + QString::number(++serial);
        m_dir = QDir(forwardTempRoot()).filePath(name);
        QDir().mkpath(m_dir);
    }
    ~ForwardWorkspace() {
        // An empty path must not get here: QDir takes it as the current working directory, and the
        // recursive removal would then empty that instead.
        if (!m_dir.isEmpty()) QDir(m_dir).removeRecursively();
    }
    // A copy would share the folder, and whichever object died first would delete the files the
    // other still needs. Callers therefore share one workspace through a shared_ptr.
    ForwardWorkspace(const ForwardWorkspace&) = delete;
    ForwardWorkspace& operator=(const ForwardWorkspace&) = delete;

    const QString& dir() const { return m_dir; }
    HttpTransport& transport() { return *m_transport; }
    /// A fresh sub-folder, so equal names of different downloads never meet.
    QString slot() {
        // The counter rises before use, so the folders are "1", "2" and so on. Two attachments
        // that are both called photo.jpg end up as 1/… and 2/…, which also gives each file a
        // distinct path, and the confirm dialog's answer is matched by path.
        const QString path = QDir(m_dir).filePath(QString::number(++m_slots));
        QDir().mkpath(path);
        return path;
    }

    /// Bytes downloaded by this forward so far; cancels every download once over the total limit.
    qint64 used = 0;
    // Tells a stop caused by the total limit apart from other failures. The cancelled downloads
    // fail with some other exception, and downloadToWorkspace looks at this flag to report the
    // real cause.
    bool overTotal = false;
    CancelToken cancel;

private:
    std::unique_ptr<HttpTransport> m_transport;
    QString m_dir;
    int m_slots = 0;
};

/// Streams `url` to `name` inside the workspace, within the per-file and per-forward limits.
QCoro::Task<QString> downloadToWorkspace(std::shared_ptr<ForwardWorkspace> ws, ServiceEndpoints endpoints, QString url,
                                         QString name) {
    // The name is passed through forwardTempFileName before it touches the disk; the name shown to
    // the recipient is kept separately in Pulled.
    const QString path = QDir(ws->slot()).filePath(forwardTempFileName(name));
    DownloadOptions options;
    options.maxBytes = forwardItemByteLimit;
    options.cancel = ws->cancel;
    options.timeouts = HttpTimeouts{15000ms, std::nullopt, 120000ms};
    // Progress arrives as a running total for this download, while `used` adds up all downloads of
    // the forward. Only the growth since the last call may be added: calls with 4 MB and then 10
    // MB add 4 and 6, not 14. The counter is on the heap because the callback holds on to it.
    auto last = std::make_shared<qint64>(0);
    options.progress = [ws, last](qint64 done, qint64) {
        ws->used += done - *last;
        *last = done;
        // The flag is set before cancelling, so a download that fails because of the cancel
        // already finds it set. Testing it here also limits the cancel to one call, although
        // several downloads may report progress past the limit.
        if (ws->used > forwardTotalByteLimit && !ws->overTotal) {
            ws->overTotal = true;
            ws->cancel.cancel();
        }
    };
    // Either handler removes the partial file first, so no half-written download is left at a path
    // that later steps could take for a complete one.
    try {
        auto download = downloadToFile(ws->transport(), QUrl(endpoints.resolveFileUrl(url)), path, options);
        co_await download;
    } catch (const DownloadTooLargeException&) {
        QFile::remove(path);
        throw ForwardTooLargeException(QStringLiteral("a file is larger than 100 MiB"));
    } catch (...) {
        QFile::remove(path);
        // Once the total is exceeded, whatever this download threw is only a consequence of the
        // cancel, so it is replaced with the size error. Without this the user would read about a
        // cancelled download instead of the limit.
        if (ws->overTotal) throw ForwardTooLargeException(QStringLiteral("the files add up to more than 1 GiB"));
        throw;
    }
    // Later steps open the path or take its size, so a successful return has to mean that a file
    // exists there.
    if (!QFileInfo::exists(path)) {
        // An answer without a body counts as an empty file.
        QFile empty(path);
        if (!empty.open(QIODevice::WriteOnly)) throw AppException(QStringLiteral("cannot write ") + path);
    }
    co_return path;
}

/// Refuses before any download when a declared size is over the limits.
void checkDeclaredSizes(const QList<MediaFragment>& fragments) {
    // A file without a declared size counts as 0 and passes here; the byte limit and the progress
    // callback in downloadToWorkspace catch it while it is being fetched.
    qint64 total = 0;
    for (const MediaFragment& f : fragments) {
        const qint64 size = f.size.value_or(0);
        // The comparison is strict, so a file of exactly the limit is still accepted.
        if (size > forwardItemByteLimit) throw ForwardTooLargeException(QStringLiteral("a file is larger than 100 MiB"));
        total += size;
    }
    // Files can each be within their own limit and still fail together: with the limits these
    // messages name, eleven files of 95 MiB make 1045 MiB, which is more than 1 GiB.
    if (total > forwardTotalByteLimit) throw ForwardTooLargeException(QStringLiteral("the files add up to more than 1 GiB"));
}

// The exception's message says which of the two limits was hit, and it is placed inside the
// localized sentence.
void reportTooLarge(ProviderContainer* container, const PageContext& page, const ForwardTooLargeException& e) {
    showPageSnack(*container, page, texts().forwardFetchMediaFailed(e.message()), AppSnackType::error);
}

/// Ends a forward whose files could not be fetched: a size over the limits is reported as such,
/// any other failure counts every target as failed. False when the page is gone.
bool endAfterFailedPull(ProviderContainer* container, const PageContext& page, std::exception_ptr failure, int targetCount) {
    // Rethrowing the stored exception is how its type is recovered, since an exception_ptr cannot
    // be inspected directly. The callers hand the returned value on as the result of the whole
    // forward, so true here means that the failure has been dealt with, not that something was
    // sent.
    try {
        std::rethrow_exception(failure);
    } catch (const ForwardTooLargeException& e) {
        reportTooLarge(container, page, e);
        return true;
    } catch (...) {
        if (!page.mounted()) return false;
        // Nothing was sent to anyone, so with 4 targets the tally is 0 sent and 4 failed, which
        // selects the plain failure text.
        showForwardResult(container, page, 0, targetCount);
        return true;
    }
}

// Loads a whole file into memory, which is why the size on disk is checked before readAll. A throw
// from here during a send is caught by countedSend and costs only that recipient.
QByteArray readCapped(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("cannot read ") + path);
    if (file.size() > forwardItemByteLimit) throw ForwardTooLargeException(QStringLiteral("a file is larger than 100 MiB"));
    return file.readAll();
}

// ---- recipients and sends --------------------------------------------------------------------

struct Recipient {
    // The identifiers a send needs next to the timeline it runs on. The timeline is not owned: it
    // points at the notifier the container returned by reference.
    QString peerId;
    QString chatType;
    MessageNotifier* timeline = nullptr;
};

// Resolves the notifiers of all targets before the first send and keeps the order in which the
// targets were picked.
QList<Recipient> recipientsFor(ProviderContainer* container, const QList<ForwardTarget>& targets) {
    QList<Recipient> out;
    for (const ForwardTarget& t : targets) out.append(Recipient{t.peerId, t.chatType, &container->read(messageProvider(t.chatId))});
    return out;
}

/// Runs one send; it counts as failed when it throws or leaves a failed bubble behind (the send
/// entries report a failed upload through the bubble, not by throwing).
QCoro::Task<bool> countedSend(MessageNotifier* timeline, std::function<QCoro::Task<void>()> send) {
    // Remembers the messages already in the timeline, so an old failed bubble is not blamed on
    // this send. If a and b are there beforehand, b having failed, and c appears during the send,
    // only the status of c decides. Messages without a client id cannot be compared and are
    // skipped.
    QSet<QString> before;
    for (const Message& m : timeline->state().items) {
        if (m.clientMsgId) before.insert(*m.clientMsgId);
    }
    try {
        // The call itself stands inside the try as well as the await, because a send may throw
        // while its arguments are still being built, before there is a task, as when
        // itemsFromPulled cannot read an image.
        auto task = send();
        co_await task;
    } catch (...) {
        co_return false;
    }
    // The state is read again here, since the await gave the timeline time to gain the new bubble
    // and to change its status.
    for (const Message& m : timeline->state().items) {
        if (m.clientMsgId && !before.contains(*m.clientMsgId) && m.localStatus == LocalStatus::failed) co_return false;
    }
    co_return true;
}

/// Sends to each recipient in turn, then shows how many of the sends went through.
QCoro::Task<void> sendToEach(ProviderContainer* container, PageContext page, QList<Recipient> recipients,
                             std::function<QCoro::Task<void>(const Recipient&)> send) {
    int ok = 0, failed = 0;
    for (const Recipient& r : recipients) {
        // The inner lambda refers to `send` and `r` directly. That holds because its task is
        // awaited before the loop moves on, and both live in this coroutine's frame until then.
        auto sending = countedSend(r.timeline, [&send, &r] { return send(r); });
        (co_await sending) ? ++ok : ++failed;
    }
    showForwardResult(container, page, ok, failed);
}

// One downloaded attachment: the fragment it came from, kept for its kind, MIME type and
// dimensions, the name it will be sent under, and the path of the local copy. The path is valid
// only as long as the workspace exists.
struct Pulled {
    MediaFragment fragment;
    QString name;
    QString path;
};

// The size declared by the original message wins, and the size on disk only fills in for a missing
// one. The confirm dialog is given the size on disk instead, see confirmFileOf.
qint64 sizeOf(const Pulled& p) { return p.fragment.size.value_or(QFileInfo(p.path).size()); }

// Sends one file in the form its kind asks for: image, voice message, or plain file for everything
// else. The arguments are taken by value so that they live in the coroutine frame across the
// awaits; `f` below points into that copy.
QCoro::Task<void> forwardMedia(MessageNotifier* timeline, QString peerId, QString chatType, Pulled pulled,
                               CaptionContent caption) {
    const MediaFragment& f = pulled.fragment;
    if (f.kind == QLatin1String("image")) {
        const QByteArray bytes = readCapped(pulled.path);
        auto send = timeline->sendImage(bytes, pulled.path, f.mime.value_or(QStringLiteral("image/jpeg")), int(f.width.value_or(0)),
                                        int(f.height.value_or(0)), caption, peerId, chatType);
        co_await send;
    } else if (f.kind == QLatin1String("audio")) {
        const QByteArray bytes = readCapped(pulled.path);
        // The fragment's duration is divided by 1000 and rounded to the nearest whole number,
        // halves upwards: 1499 becomes 1 and 2500 becomes 3. A missing duration is sent as 0.
        const int seconds = f.duration ? int(std::llround(double(*f.duration) / 1000.0)) : 0;
        auto send = timeline->sendVoice(bytes, f.mime.value_or(QStringLiteral("audio/mp4")), seconds, peerId, chatType);
        co_await send;
    } else {
        // An attachment without a name still needs one to be sent as a file, hence the fixed
        // fallback.
        auto send = timeline->sendFile(pulled.name.isEmpty() ? QStringLiteral("file") : pulled.name, pulled.path,
                                       f.mime.value_or(QStringLiteral("application/octet-stream")), sizeOf(pulled), caption,
                                       peerId, chatType);
        co_await send;
    }
}

// Builds the items of one combined send: the leading item if there is one, then the images, then
// the rest, each group in its original order. From report.pdf, a.png, clip.mp4 and c.jpg it makes
// a.png, c.jpg, report.pdf, clip.mp4. Only images are read into memory here; other files go by
// path, and audio is treated as a file too, unlike in forwardMedia.
OutboundAttachmentItems itemsFromPulled(const QList<Pulled>& pulled, std::shared_ptr<const OutboundAttachmentItem> leading = {}) {
    OutboundAttachmentItems images, files;
    for (const Pulled& p : pulled) {
        if (p.fragment.kind == QLatin1String("image")) {
            auto item = std::make_shared<OutboundImageItem>(p.path, readCapped(p.path),
                                                            p.fragment.mime.value_or(QStringLiteral("image/jpeg")),
                                                            int(p.fragment.width.value_or(0)), int(p.fragment.height.value_or(0)));
            item->size = sizeOf(p);
            images.append(item);
        } else {
            files.append(std::make_shared<OutboundFileItem>(
                p.name, p.path, p.fragment.mime.value_or(QStringLiteral("application/octet-stream")), sizeOf(p)));
        }
    }
    // The leading item is added first because the chat record should stand ahead of the
    // attachments it refers to, even when these include images.
    OutboundAttachmentItems out;
    if (leading) out.append(leading);
    return out + images + files;
}

// ---- pulling ------------------------------------------------------------------------------------

/// Hides the loader however the pull ends.
class LoaderScope {
public:
    // Both the service pointer and the page are copied, so the destructor can still hide the
    // loader when the coroutine resumes after a long download. A null service means that no loader
    // is shown.
    LoaderScope(ProviderContainer* container, const PageContext& page, LoaderMessage* message)
        : m_loader(*container->read(forwardBlockingLoaderProvider)), m_page(page) {
        if (m_loader && m_page.mounted()) m_loader->showBlockingLoader(m_page.widget, message);
    }
    ~LoaderScope() {
        // The page may have closed during the pull. The loader is then hidden without a widget
        // instead of with one that is gone.
        if (m_loader) m_loader->hideBlockingLoader(m_page.mounted() ? m_page.widget : nullptr);
    }

private:
    std::shared_ptr<BlockingLoaderService> m_loader;
    PageContext m_page;
};

// What a pull leaves behind. `pulled` is filled whether or not an archive was asked for, while
// `archive` is set only when a name for it was given.
struct PullResult {
    QList<Pulled> pulled;
    std::optional<ZipResult> archive;
};

/// Downloads every attachment (at most ten at once) and, with an archive name, packs them.
/// Throws ForwardTooLargeException, ZipRejectedException or the download's failure.
QCoro::Task<PullResult> prepareWithProgress(ProviderContainer* container, PageContext page,
                                            std::shared_ptr<ForwardWorkspace> ws, QList<MediaFragment> attachments,
                                            QStringList names, std::optional<QString> archiveName = std::nullopt) {
    // Runs before the loader exists, so a forward that is refused for its declared sizes never
    // flashes one up.
    checkDeclaredSizes(attachments);
    const qint64 total = attachments.size();
    // Declared ahead of the LoaderScope on purpose: locals are destroyed in reverse order, so the
    // message outlives the loader that was given a bare pointer to it.
    auto message = std::make_shared<LoaderMessage>(texts().chatForwardPreparing(0, total));
    LoaderScope loader(container, page, message.get());
    const ServiceEndpoints endpoints = *container->read(serviceEndpointsProvider);
    // Shared by all downloads and raised as each one ends, so the text counts finished files in
    // whatever order they finish. If the third of 5 files is done first, the loader shows 1 of 5.
    auto done = std::make_shared<qint64>(0);
    QList<int> indexes;
    for (int i = 0; i < attachments.size(); ++i) indexes.append(i);
    // Works on indexes because an attachment and its name sit at the same position in two lists,
    // which must therefore have equal length. The captures are copies and shared pointers, so the
    // workspace and the counters stay alive while downloads run.
    auto pulling = mapBounded(
        indexes,
        [ws, endpoints, attachments, names, done, message, total](const int& i, qsizetype) -> QCoro::Task<Pulled> {
            auto download = downloadToWorkspace(ws, endpoints, attachments.at(i).url, names.at(i));
            const QString path = co_await download;
            message->setText(texts().chatForwardPreparing(++*done, total));
            co_return Pulled{attachments.at(i), names.at(i), path};
        },
        forwardDownloadConcurrency);
    PullResult result;
    result.pulled = co_await pulling;
    if (archiveName) {
        message->setText(texts().chatForwardPacking());
        const auto archiver = *container->read(fileArchiverProvider);
        // Throwing sends a missing archiver down the same road as any other failure of the pull,
        // so the caller shows its error and no record goes out without its attachments.
        if (!archiver) throw AppException(QStringLiteral("no archiver"));
        QStringList sources;
        for (const Pulled& p : result.pulled) sources.append(p.path);
        // The archive is placed in the workspace folder and so disappears with the downloads when
        // the forward ends.
        const QString out = archiver->zipOutputPath(
            *archiveName, QStringLiteral("fwd_") + QFileInfo(*archiveName).completeBaseName(), ws->dir());
        auto packing = archiver->createZip(mergeForwardArchiveLimit, out, sources);
        result.archive = co_await packing;
    }
    co_return result;
}

// Turns a cancelled picker, an empty choice and a closed page into one answer, none. A caller that
// gets a value can count on at least one target and on a page that was still there at that moment.
QCoro::Task<std::optional<QList<ForwardTarget>>> pickTargets(PageContext page, ProviderContainer* container) {
    auto picking = pickForwardTargets(page, container);
    auto targets = co_await picking;
    if (!page.mounted() || !targets || targets->isEmpty()) co_return std::nullopt;
    co_return targets;
}

// Gives none for a cancel, for a closed page, when every file was dropped and when no dialog is
// installed. In all these cases the callers stop without sending, so a result always names at
// least one kept path.
QCoro::Task<std::optional<ForwardConfirmResult>> confirm(ProviderContainer* container, PageContext page,
                                                         QList<ForwardConfirmFile> files, QString seedCaption,
                                                         std::optional<QString> mentionSession) {
    const auto dialog = *container->read(forwardConfirmDialogProvider);
    if (!dialog || !page.mounted()) co_return std::nullopt;
    auto asking = dialog->confirmForwardAttachments(page.widget, std::move(files), std::move(seedCaption),
                                                    std::move(mentionSession));
    auto result = co_await asking;
    if (!page.mounted() || !result || result->keptPaths.isEmpty()) co_return std::nullopt;
    co_return result;
}

CaptionContent captionOf(const ForwardConfirmResult& result) {
    return CaptionContent::composed(result.captionFragments, result.captionMentions);
}

// Takes the size from the disk, so the dialog shows what was really downloaded even if the message
// declared something else or nothing.
ForwardConfirmFile confirmFileOf(const Pulled& p) { return ForwardConfirmFile{p.path, p.name, QFileInfo(p.path).size()}; }

/// The pulled files the confirm dialog kept.
QList<Pulled> keptOf(const QList<Pulled>& pulled, const ForwardConfirmResult& answer) {
    // Matches by path and not by name, which is unambiguous because each download has its own
    // slot. The result follows the order of the pull, whatever order the dialog's list has.
    QList<Pulled> kept;
    for (const Pulled& p : pulled) {
        if (answer.keptPaths.contains(p.path)) kept.append(p);
    }
    return kept;
}

// ---- attachments flow ------------------------------------------------------------------------

QCoro::Task<bool> forwardAttachmentsWithConfirm(PageContext page, ProviderContainer* container, QString seedCaption,
                                                QList<MediaFragment> attachments, std::function<void()> onDispatched) {
    auto picking = pickTargets(page, container);
    const auto targets = co_await picking;
    if (!targets) co_return false;
    // A missing name becomes an empty string instead of being left out. The list has to stay in
    // step with `attachments`, as prepareWithProgress pairs the two by position.
    QStringList names;
    for (const MediaFragment& f : attachments) names.append(f.name.value_or(QString()));
    names = dedupeAttachmentNames(names);

    // Held by this coroutine until it returns. That covers the dialog and all sends, which read
    // the files, and it also cleans up on every early return below.
    auto ws = std::make_shared<ForwardWorkspace>(container);
    PullResult pulled;
    std::exception_ptr failure;
    try {
        auto preparing = prepareWithProgress(container, page, ws, attachments, names);
        pulled = co_await preparing;
    } catch (...) {
        // The exception is only stored here; endAfterFailedPull later rethrows it and chooses the
        // message by its type.
        failure = std::current_exception();
    }
    if (failure) co_return endAfterFailedPull(container, page, failure, int(targets->size()));
    if (!page.mounted()) co_return false;
    QList<ForwardConfirmFile> files;
    for (const Pulled& p : pulled.pulled) files.append(confirmFileOf(p));
    auto asking = confirm(container, page, files, seedCaption, mentionSessionForTargets(*targets));
    const auto answer = co_await asking;
    if (!answer) co_return false;
    const QList<Pulled> kept = keptOf(pulled.pulled, *answer);
    if (kept.isEmpty()) co_return false;
    const CaptionContent caption = captionOf(*answer);
    // Comes after the user has confirmed and before the first send, so it does not run when the
    // picker or the dialog was cancelled, or when the pull failed.
    if (onDispatched) onDispatched();
    // The lambda borrows `kept` and `caption` from this frame, which is sound because sendToEach
    // is awaited before the function returns.
    auto sending = sendToEach(container, page, recipientsFor(container, *targets), [&](const Recipient& r) -> QCoro::Task<void> {
        // A lone file goes through forwardMedia, so that an image or a voice message keeps its own
        // form; two or more are sent as one group under a single caption.
        if (kept.size() == 1) return forwardMedia(r.timeline, r.peerId, r.chatType, kept.first(), caption);
        return r.timeline->sendAttachments(itemsFromPulled(kept), caption, r.peerId, r.chatType);
    });
    co_await sending;
    // True says that the forward was carried out to the end. Sends that failed are reported in the
    // result message, not through this value.
    co_return true;
}

// ---- single message ---------------------------------------------------------------------------

QCoro::Task<bool> forwardSingle(PageContext page, ProviderContainer* container, Message message,
                                std::function<void()> onDispatched) {
    // These messages go through the confirm dialog, with all their media offered as files and the
    // message text as the proposed caption.
    if (forwardNeedsPanel(message)) {
        QList<MediaFragment> media;
        for (const Fragment& f : message.fragments) {
            if (const auto* m = f.as<MediaFragment>()) media.append(*m);
        }
        auto flow = forwardAttachmentsWithConfirm(page, container, textOf(message).trimmed(), media, onDispatched);
        co_return co_await flow;
    }
    auto picking = pickTargets(page, container);
    const auto targets = co_await picking;
    if (!targets) co_return false;
    // This path has no dialog, so picking the targets already settles the matter and the callback
    // runs before the download, earlier than in the attachments flow.
    if (onDispatched) onDispatched();
    const QList<Recipient> recipients = recipientsFor(container, *targets);
    const QString text = textOf(message);
    const std::optional<MediaFragment> media = firstMedia(message);

    auto ws = std::make_shared<ForwardWorkspace>(container);
    std::optional<Pulled> pulled;
    // Fetches the media once, ahead of the sends, so that five targets cost one download and all
    // read the same local file.
    if (media) {
        std::exception_ptr failure;
        try {
            checkDeclaredSizes({*media});
            // The fallback name also becomes the name of the sent file, because it is stored in
            // Pulled.
            const QString name = media->name.value_or(QStringLiteral("forward"));
            auto download = downloadToWorkspace(ws, *container->read(serviceEndpointsProvider), media->url, name);
            pulled = Pulled{*media, name, co_await download};
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return endAfterFailedPull(container, page, failure, int(targets->size()));
        if (!page.mounted()) co_return false;
    }
    // Only the first link preview is kept, as the send below takes a single one.
    std::optional<LinkPreviewFragment> preview;
    for (const Fragment& f : message.fragments) {
        if (const auto* p = f.as<LinkPreviewFragment>(); p && !preview) preview = *p;
    }
    // As a caption the text is trimmed, whereas the two text sends below pass it on exactly as it
    // was written.
    const CaptionContent caption = CaptionContent::text(text.trimmed());
    // Media takes precedence, then a link preview, then bare text. When there is media the text
    // travels as its caption, so it is not sent a second time.
    auto sending = sendToEach(container, page, recipients, [&](const Recipient& r) -> QCoro::Task<void> {
        if (pulled) return forwardMedia(r.timeline, r.peerId, r.chatType, *pulled, caption);
        if (preview) return r.timeline->sendComposed({TextFragment{text}, *preview}, {}, r.peerId, r.chatType);
        return r.timeline->sendText(text, r.peerId, r.chatType);
    });
    co_await sending;
    co_return true;
}

// ---- chat record -----------------------------------------------------------------------------

/// The nickname the user cache has for `id`; empty when the fetch fails or the nickname is blank
/// or looks like a user id.
QCoro::Task<QString> fetchedNickname(std::shared_ptr<UserCache> users, QString id) {
    // Failures are swallowed because a name is a nicety: one user who cannot be fetched must not
    // bring down the lookup of all the others or the export itself. An empty result tells the
    // caller to use its fallback.
    try {
        auto fetching = users->getOrFetch(id);
        const SessionPeer peer = co_await fetching;
        const QString name = peer.nickname.trimmed();
        if (!name.isEmpty() && !looksLikeUserId(name)) co_return name;
    } catch (...) {
    }
    co_return QString();
}

// The fallback covers an empty peer id, an absent user cache and a nickname that fetchedNickname
// rejects.
QCoro::Task<QString> resolveExportPeerName(ProviderContainer* container, QString fallback, QString peerId) {
    if (peerId.isEmpty()) co_return fallback;
    const auto users = *container->read(userCacheProvider);
    if (!users) co_return fallback;
    auto fetching = fetchedNickname(users, peerId);
    const QString name = co_await fetching;
    co_return name.isEmpty() ? fallback : name;
}

// Collects the names first and returns a function that needs no further waiting, so the document
// can be built in one go. A group nickname from the cached conversation details comes first; only
// senders without one are looked up in the user cache.
QCoro::Task<ExportSenderName> exportSenderResolver(ProviderContainer* container, QList<Message> messages, bool isGroup,
                                                   QString peerName) {
    QString ownId, ownName;
    // The state is held by reference, so the id and name are copied out of it before the first
    // co_await, after which it may have changed. An account without a nickname is shown by its
    // username.
    const AuthState& auth = container->read(authProvider).state();
    if (auth.user) {
        ownId = auth.user->id;
        ownName = auth.user->nickname.isEmpty() ? auth.user->username : auth.user->nickname;
    }
    // Lists each foreign sender once, in order of first appearance, so someone with 30 messages
    // causes one lookup, not 30.
    QList<QString> others;
    for (const Message& m : messages) {
        if (m.senderId != ownId && !others.contains(m.senderId)) others.append(m.senderId);
    }
    QHash<QString, QString> resolved;
    if (isGroup && !others.isEmpty() && !messages.isEmpty()) {
        // Only the cache is asked, nothing is fetched. If the details are not there, all senders
        // simply move on to the user cache lookup.
        if (const auto cache = *container->read(conversationDetailsCacheProvider)) {
            if (const auto details = cache->get(messages.first().chatId)) {
                for (const ConversationParticipant& p : details->participants) {
                    const QString nickname = p.groupNickname.trimmed();
                    if (!nickname.isEmpty() && others.contains(p.userId)) resolved.insert(p.userId, nickname);
                }
            }
        }
    }
    const auto users = *container->read(userCacheProvider);
    // If Ann has a group nickname and Bob has none, only Bob remains to be fetched. This keeps the
    // better name from being overwritten by the general one.
    QList<QString> unnamed;
    for (const QString& id : others) {
        if (!resolved.contains(id)) unnamed.append(id);
    }
    others = unnamed;
    if (users && !others.isEmpty()) {
        // The limit equals the number of senders, so all lookups may run at once; the check for an
        // empty list above keeps it from being 0.
        auto fetching = mapBounded(
            others,
            [users](const QString& id, qsizetype) { return fetchedNickname(users, id); },
            others.size());
        const QList<QString> names = co_await fetching;
        // Reads the name at position i as the answer for sender i, so it depends on the results
        // coming back in the order of the input. Empty answers are left out of the map.
        for (qsizetype i = 0; i < others.size(); ++i) {
            if (!names.at(i).isEmpty()) resolved.insert(others.at(i), names.at(i));
        }
    }
    // Captures by value because the returned function is used after this coroutine and its locals
    // are gone.
    co_return [=](const Message& m) { return resolveExportSenderName(isGroup, m, ownId, ownName, peerName, resolved); };
}

// Sends the messages as a Markdown record together with their attachments, or with one zip of them
// when `pack` is set. `messages` must not be empty, since the file name is taken from the last
// one; forwardMessages sees to that.
QCoro::Task<bool> forwardAsDocument(PageContext page, ProviderContainer* container, QList<Message> messages,
                                    ForwardMessagesOptions options, bool pack) {
    auto picking = pickTargets(page, container);
    const auto targets = co_await picking;
    if (!targets) co_return false;
    // A group and the chat with oneself are titled by the session name. Only a direct chat needs
    // the other person's name, and only then is it looked up.
    const bool groupLike = options.isGroup || options.isSelfChat;
    QString peerName = options.sessionName;
    if (!groupLike) {
        auto resolving = resolveExportPeerName(container, texts().chatDefaultSessionName(), options.peerId);
        peerName = co_await resolving;
        if (!page.mounted()) co_return false;
    }
    // Three lists filled in step, so that position i describes one attachment: its fragment, the
    // message it belongs to and its original name. Adding to one without the others would assign
    // files to the wrong messages.
    QList<MediaFragment> attachments;
    QStringList ownerIds, rawNames;
    for (const Message& m : messages) {
        for (const MediaFragment& f : carryableAttachmentsOf(m)) {
            attachments.append(f);
            ownerIds.append(m.id);
            rawNames.append(f.name.value_or(QString()));
        }
    }
    const QStringList names = dedupeAttachmentNames(rawNames);
    // Gives the record the same de-duplicated names the files are sent under. If message m1 has
    // two files and m2 one, names 0 and 1 are listed under m1 and name 2 under m2.
    QHash<QString, QStringList> namesById;
    for (qsizetype i = 0; i < names.size(); ++i) namesById[ownerIds.at(i)].append(names.at(i));
    const QString title = groupLike ? texts().chatMergeForwardTitleGroup(options.sessionName)
                                    : texts().chatMergeForwardTitle1on1(peerName);
    const QString description = options.isSelfChat ? options.sessionName
                                : options.isGroup  ? texts().chatMergeForwardChatGroup(options.sessionName)
                                                   : texts().chatMergeForwardChatDirect(peerName);
    const QString fileName = mergeForwardFileName(title, messages.last().emittedAt);
    std::optional<QString> archiveName;
    if (pack) {
        archiveName = mergeForwardArchiveName(fileName);
        // Sizes that were not declared count as 0, so this only stops what is known to be too much
        // before time is spent on downloads. The archive has a limit of its own, which is handed
        // to createZip.
        qint64 declared = 0;
        for (const MediaFragment& f : attachments) declared += f.size.value_or(0);
        if (declared > mergeForwardSourceLimit) {
            showPageSnack(*container, page, texts().chatForwardZipTooLarge(), AppSnackType::warning);
            co_return false;
        }
    }

    auto ws = std::make_shared<ForwardWorkspace>(container);
    PullResult pulled;
    try {
        auto preparing = prepareWithProgress(container, page, ws, attachments, names, archiveName);
        pulled = co_await preparing;
    } catch (const ZipRejectedException& e) {
        // Too large a result is told apart from the other rejections because here the size reached
        // is known and can be shown. All catch branches end the forward before anything was sent.
        if (e.reason() == ZipRejection::resultTooLarge)
            showPageSnack(*container, page, texts().chatForwardZipResultTooLarge(formatFileSize(e.bytes())), AppSnackType::warning);
        else
            showPageSnack(*container, page, texts().chatForwardZipTooLarge(), AppSnackType::warning);
        co_return false;
    } catch (const ForwardTooLargeException& e) {
        reportTooLarge(container, page, e);
        co_return false;
    } catch (...) {
        showPageSnack(*container, page, texts().forwardFailed(), AppSnackType::error);
        co_return false;
    }
    if (!page.mounted()) co_return false;

    QString docPath;
    qint64 docSize = 0;
    // Name lookup, rendering and writing share one handler: the record is the core of this
    // forward, so if any of them fails nothing is sent.
    try {
        auto resolving = exportSenderResolver(container, messages, options.isGroup, peerName);
        const ExportSenderName sender = co_await resolving;
        if (!page.mounted()) co_return false;
        // Keeps the shared pointer for as long as the builder works with the bare one; it may be
        // null.
        const auto stickers = *container->read(stickerCatalogProvider);
        const QDateTime exportTime = (*container->read(clockProvider))->now().toLocalTime();
        const QString doc = buildMergeForwardMarkdown(namesById, description, title, exportTime, texts(),
                                                      messages, sender, stickers.get());
        // A slot of its own prevents an attachment with the same file name from overwriting the
        // record, or the other way round.
        docPath = QDir(ws->slot()).filePath(fileName);
        QFile file(docPath);
        // QFile buffers its writes, so a full disk may only show up in flush. Checking it here
        // also makes sure that the size read next is that of the finished file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(doc.toUtf8()) < 0 || !file.flush())
            throw AppException(QStringLiteral("cannot write the chat record"));
        docSize = file.size();
    } catch (...) {
        showPageSnack(*container, page, texts().forwardFailed(), AppSnackType::error);
        co_return false;
    }

    // The record is offered first, followed either by the one archive or by the separate files,
    // never by both.
    QList<ForwardConfirmFile> files{ForwardConfirmFile{docPath, fileName, docSize}};
    if (pulled.archive) files.append(ForwardConfirmFile{pulled.archive->archivePath, *archiveName, pulled.archive->sizeBytes});
    else
        for (const Pulled& p : pulled.pulled) files.append(confirmFileOf(p));
    auto asking = confirm(container, page, files, QString(), mentionSessionForTargets(*targets));
    const auto answer = co_await asking;
    if (!answer) co_return false;
    const bool keepDoc = answer->keptPaths.contains(docPath);
    QList<Pulled> kept;
    // With an archive the single downloads were never offered in the dialog, so `kept` stays empty
    // and only the archive itself can have been kept.
    if (!pulled.archive) kept = keptOf(pulled.pulled, *answer);
    const bool keepArchive = pulled.archive && answer->keptPaths.contains(pulled.archive->archivePath);
    if (!keepDoc && kept.isEmpty() && !keepArchive) co_return false;
    const CaptionContent caption = captionOf(*answer);
    // Each part counts as one item: the record with 2 kept files gives 3, the record with an
    // archive of 20 files gives 2. The lambda below uses a plain send for 1 and a combined one for
    // more.
    const int itemCount = int(keepDoc) + int(kept.size()) + int(keepArchive);

    if (options.onDispatched) options.onDispatched();
    auto sending = sendToEach(container, page, recipientsFor(container, *targets), [&](const Recipient& r) -> QCoro::Task<void> {
        if (itemCount == 1 && keepDoc)
            return r.timeline->sendFile(fileName, docPath, QStringLiteral("text/markdown"), docSize, caption, r.peerId,
                                        r.chatType);
        if (itemCount == 1 && keepArchive)
            return r.timeline->sendFile(*archiveName, pulled.archive->archivePath, QStringLiteral("application/zip"),
                                        pulled.archive->sizeBytes, caption, r.peerId, r.chatType);
        if (itemCount == 1) return forwardMedia(r.timeline, r.peerId, r.chatType, kept.first(), caption);
        // The combined order is record, images, other files, archive. A dropped record leaves
        // `leading` null, which itemsFromPulled skips.
        std::shared_ptr<const OutboundAttachmentItem> leading;
        if (keepDoc) leading = std::make_shared<OutboundFileItem>(fileName, docPath, QStringLiteral("text/markdown"), docSize);
        OutboundAttachmentItems items = itemsFromPulled(kept, leading);
        if (keepArchive)
            items.append(std::make_shared<OutboundFileItem>(*archiveName, pulled.archive->archivePath,
                                                            QStringLiteral("application/zip"), pulled.archive->sizeBytes));
        return r.timeline->sendAttachments(items, caption, r.peerId, r.chatType);
    });
    co_await sending;
    co_return true;
}

// Expects a name already in lower case, as the comparison is case-sensitive. Whatever is not
// listed is taken for JPEG, which is right only for names that passed looksLikeImageName, where
// .jpg and .jpeg are all that remain.
QString imageMimeFor(const QString& lowerName) {
    if (lowerName.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (lowerName.endsWith(QLatin1String(".gif"))) return QStringLiteral("image/gif");
    if (lowerName.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
    if (lowerName.endsWith(QLatin1String(".bmp"))) return QStringLiteral("image/bmp");
    if (lowerName.endsWith(QLatin1String(".heic")) || lowerName.endsWith(QLatin1String(".heif")))
        return QStringLiteral("image/heic");
    return QStringLiteral("image/jpeg");
}

// Also needs a lower-case name. An extension added here needs its own line in imageMimeFor as
// well, or its images would be announced as JPEG.
bool looksLikeImageName(const QString& lowerName) {
    static const QStringList exts = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"};
    for (const QString& e : exts) {
        if (lowerName.endsWith(e)) return true;
    }
    return false;
}

QCoro::Task<void> forwardLocalFileTo(PageContext page, ProviderContainer* container, QString path, bool withCaption,
                                     QString displayName, QList<ForwardTarget> targets) {
    // The file is looked for only now, after the targets were picked, as it may have been moved or
    // deleted in the meantime.
    if (!QFileInfo::exists(path)) {
        showPageSnack(*container, page, texts().forwardFileMissing(), AppSnackType::error);
        co_return;
    }
    // Without a display name the part after the last slash is used, so /tmp/a/photo.png gives
    // photo.png. This name, not the path, decides below whether the file is treated as an image.
    const QString name = displayName.isEmpty() ? path.section(QLatin1Char('/'), -1) : displayName;
    // Stays empty unless the dialog is asked for, and then the file goes out without a caption.
    CaptionContent caption;
    if (withCaption) {
        auto asking = confirm(container, page, {ForwardConfirmFile{path, name, QFileInfo(path).size()}}, QString(),
                              mentionSessionForTargets(targets));
        const auto answer = co_await asking;
        if (!answer) co_return;
        caption = captionOf(*answer);
    }
    const QString lower = name.toLower();
    const qint64 size = QFileInfo(path).size();
    // An image goes out as one only when it decodes completely: a truncated file with a sound
    // header would arrive as a picture nobody can open. Larger files than a forward carries are
    // not read for that.
    const bool imageName = looksLikeImageName(lower);
    QByteArray imageBytes;
    std::optional<QSize> dimensions;
    // A file that is too large or cannot be opened leaves `dimensions` unset, and so it continues
    // as an ordinary file instead of ending the forward.
    if (imageName && size <= forwardItemByteLimit) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            imageBytes = file.readAll();
            auto decoding = decodedImageSize(imageBytes);
            dimensions = co_await decoding;
            if (!page.mounted()) co_return;
        }
    }
    const bool asImage = dimensions && !dimensions->isEmpty();
    // The service files an upload by its MIME type: an image type would make a picture of it again.
    const QString mime = imageName && !asImage ? QStringLiteral("application/octet-stream") : mimeForFileExt(name);
    // The bytes and dimensions were obtained once and are borrowed for every recipient, so the
    // image is not read or decoded again for each send.
    auto sending = sendToEach(container, page, recipientsFor(container, targets), [&](const Recipient& r) -> QCoro::Task<void> {
        if (asImage)
            return r.timeline->sendImage(imageBytes, path, imageMimeFor(lower), dimensions->width(), dimensions->height(),
                                         caption, r.peerId, r.chatType);
        return r.timeline->sendFile(name, path, mime, size, caption, r.peerId, r.chatType);
    });
    co_await sending;
}

}  // namespace

// The parent of the folders that ForwardWorkspace creates, one for each forward.
QString forwardTempRoot() { return AppPaths::privateTempDir(); }

QCoro::Task<bool> forwardText(PageContext page, ProviderContainer* container, QString text) {
    // Only truly empty text is refused, before the picker opens; text made of spaces still goes
    // through.
    if (text.isEmpty()) {
        showPageSnack(*container, page, texts().forwardEmptyMessage(), AppSnackType::warning);
        co_return false;
    }
    auto picking = pickTargets(page, container);
    const auto targets = co_await picking;
    if (!targets) co_return false;
    auto sending = sendToEach(container, page, recipientsFor(container, *targets),
                              [&](const Recipient& r) { return r.timeline->sendText(text, r.peerId, r.chatType); });
    co_await sending;
    co_return true;
}

QCoro::Task<bool> forwardMessage(PageContext page, ProviderContainer* container, Message message) {
    // A single message takes the batch route as a list of one, so the check for empty messages and
    // the classification apply to it as well.
    auto forwarding = forwardMessages(page, container, {std::move(message)});
    co_return co_await forwarding;
}

QCoro::Task<bool> forwardMessages(PageContext page, ProviderContainer* container, QList<Message> messages,
                                  ForwardMessagesOptions options) {
    // Messages with neither media nor text are dropped before the classification, so they do not
    // influence it: a text next to an empty message is judged as one message, not two.
    QList<Message> kept;
    for (const Message& m : messages) {
        if (firstMedia(m) || !textOf(m).isEmpty()) kept.append(m);
    }
    if (kept.isEmpty()) {
        showPageSnack(*container, page, texts().forwardEmptyMessage(), AppSnackType::warning);
        co_return false;
    }
    // The shared pointer is kept in a variable because the classifier receives only the bare
    // pointer.
    const auto stickers = *container->read(stickerCatalogProvider);
    switch (classifyBatchForward(kept, stickers.get())) {
    case BatchForwardShape::single: {
        auto flow = forwardSingle(page, container, kept.first(), options.onDispatched);
        co_return co_await flow;
    }
    case BatchForwardShape::markdown:
    // Both shapes take the same call, because forwardAsDocument gathers whatever attachments there
    // are by itself; only the zipped shape differs, through the last argument.
    case BatchForwardShape::markdownWithAttachments: {
        auto flow = forwardAsDocument(page, container, kept, options, false);
        co_return co_await flow;
    }
    case BatchForwardShape::zipped: {
        auto flow = forwardAsDocument(page, container, kept, options, true);
        co_return co_await flow;
    }
    case BatchForwardShape::attachmentsOnly: {
        QList<MediaFragment> attachments;
        // Joins the attachments of all messages into one list in message order, which is the order
        // the dialog offers them in.
        for (const Message& m : kept) attachments += carryableAttachmentsOf(m);
        auto flow = forwardAttachmentsWithConfirm(page, container, batchForwardSeedCaption(kept), attachments,
                                                  options.onDispatched);
        co_return co_await flow;
    }
    }
    co_return false;
}

QCoro::Task<void> forwardLocalFile(PageContext page, ProviderContainer* container, QString path, bool withCaption,
                                   QString displayName) {
    auto picking = pickTargets(page, container);
    const auto targets = co_await picking;
    if (!targets) co_return;
    auto flow = forwardLocalFileTo(page, container, path, withCaption, displayName, *targets);
    co_await flow;
}

QCoro::Task<void> forwardRemoteFile(PageContext page, ProviderContainer* container, QString fileName,
                                    std::optional<QString> localPath, QString url) {
    // A usable local copy saves the download. An empty path or one whose file is gone falls
    // through to the URL.
    if (localPath && !localPath->isEmpty() && QFileInfo::exists(*localPath)) {
        auto flow = forwardLocalFile(page, container, *localPath, false);
        co_await flow;
        co_return;
    }
    if (url.isEmpty()) {
        showPageSnack(*container, page, texts().forwardNoFileToForward(), AppSnackType::warning);
        co_return;
    }
    showPageSnack(*container, page, texts().forwardPreparing(), AppSnackType::info);
    auto ws = std::make_shared<ForwardWorkspace>(container);
    QString path;
    try {
        QString safe;
        // Keeps ASCII letters, digits, dots, underscores and hyphens, and replaces everything
        // else, so "my report.pdf" becomes "my_report.pdf" and an accented letter turns into an
        // underscore. Slashes are replaced too, so the name cannot add folders to the path.
        for (const QChar c : fileName)
            safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('_') ||
                            c == QLatin1Char('-')
                        ? c
                        : QLatin1Char('_');
        const QString name = QStringLiteral("fwd_") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) +
                             QLatin1Char('_') + safe;
        // Here the download comes before the picker, so the targets are asked for only once there
        // is a file to send.
        auto download = downloadToWorkspace(ws, *container->read(serviceEndpointsProvider), url, name);
        path = co_await download;
    } catch (const ForwardTooLargeException& e) {
        reportTooLarge(container, page, e);
        co_return;
    } catch (...) {
        if (page.mounted())
            showPageSnack(*container, page, texts().forwardFetchMediaFailed(humanError(std::current_exception())), AppSnackType::error);
        co_return;
    }
    if (!page.mounted()) co_return;
    // `ws` is still held while this runs, which keeps the downloaded file in place through the
    // picker and all the sends.
    auto flow = forwardLocalFile(page, container, path, false);
    co_await flow;
}

}  // namespace ostrel
