/*
 * Decides whether an image should be offered as a sticker and carries out the user's answer.
 * evaluateFile() goes through the cheap refusals first, then reads the image on a worker thread
 * and publishes a suggestion as its state. accept() imports the image if needed and marks its
 * name, while dismiss() and disableForever() clear the prompt. At most one suggestion is pending,
 * and new candidates are dropped while it is.
 */
#include "app/features/downloads/logic/sticker_suggestion.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/features/downloads/logic/download_kinds.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

constexpr int kStickerMaxSide = 512;
/// A sticker candidate is small; a decoder asked for more than this is reading something else.
constexpr int kStickerDecodeLimitMiB = 64;

// A path without a slash comes back whole; "/a/b.webp" gives "b.webp".
QString lastSlashPiece(const QString& path) { return path.section(QLatin1Char('/'), -1); }

}  // namespace

std::optional<StickerMeta> readStickerMeta(const QString& path) {
    QImageReader reader(path);
    // Goes by the file's bytes, so a wrong extension does not mislead the reader.
    reader.setDecideFormatFromContent(true);
    // An image needing more memory than this makes read() return a null image, which ends as no
    // result.
    reader.setAllocationLimit(kStickerDecodeLimitMiB);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    // A format that reports no size gives an invalid QSize of -1 by -1, stored as 0. A missing or
    // unknown frame count becomes 1, so the image is treated as still.
    StickerMeta meta{.width = std::max(0, size.width()), .height = std::max(0, size.height()),
                     .frames = std::max(1, reader.imageCount())};
    // Rejected whatever its pixels hold: no need to decode them.
    if (meta.frames <= 1 && size.isValid() && !looksLikeSticker(meta)) return meta;
    const QImage first = reader.read();
    if (first.isNull()) return std::nullopt;
    // The decoded size replaces the header's, which may have been absent.
    meta.width = first.width();
    meta.height = first.height();
    return meta;
}

bool looksLikeSticker(const StickerMeta& meta) {
    if (meta.frames > 1) return true;
    // Refuses unknown sizes and keeps the division below from meeting a zero height.
    if (meta.width <= 0 || meta.height <= 0) return false;
    if (std::max(meta.width, meta.height) > kStickerMaxSide) return false;
    // Both bounds are inclusive: 512 by 256 gives 2.0 and passes, 512 by 255 gives about 2.008 and
    // does not.
    const double ratio = double(meta.width) / double(meta.height);
    return ratio >= 0.5 && ratio <= 2.0;
}

// Both functions are empty by default, so each is tested before it is called.
const Provider<CollectedStickerMarks> collectedStickerMarksAccessProvider{
    QStringLiteral("collectedStickerMarksAccessProvider"), [](Ref&) { return CollectedStickerMarks{}; }};

bool StickerSuggestionNotifier::disabled() {
    const std::shared_ptr<Preferences> prefs = *ref().read(preferencesStoreProvider);
    // Without preferences or a stored value, suggestions stay enabled.
    return prefs && prefs->getBool(disabledKey).value_or(false);
}

// A landed file is already in the downloads folder, so no import step is passed on.
void StickerSuggestionNotifier::evaluate(const QString& path) {
    fireAndForget(evaluateFile(lastSlashPiece(path), path), QStringLiteral("stickers.evaluate"));
}

QCoro::Task<void> StickerSuggestionNotifier::evaluateFile(QString fileName, QString path,
                                                          std::function<QCoro::Task<QString>()> importOnAccept) {
    try {
        if (state()) co_return;
        if (downloadKindFromName(fileName) != DownloadKind::image) co_return;
        const CollectedStickerMarks marks = *ref().read(collectedStickerMarksAccessProvider);
        if (marks.isMarked && marks.isMarked(fileName)) co_return;
        if (disabled()) co_return;
        const AliveToken alive = aliveToken();
        QFuture<std::optional<StickerMeta>> decoding = QtConcurrent::run(&readStickerMeta, path);
        const std::optional<StickerMeta> meta = co_await std::move(decoding);
        if (!alive || !meta || !looksLikeSticker(*meta)) co_return;
        // Another evaluation may have raised its suggestion while this one decoded: the prompt
        // on screen answers that one, so this image is not offered in its place.
        if (state()) co_return;
        setState(StickerSuggestion{.fileName = fileName, .importOnAccept = std::move(importOnAccept)});
    } catch (...) {
        // A suggestion is a nicety: any failure just means no prompt.
    }
}

QCoro::Task<void> StickerSuggestionNotifier::accept() {
    if (!state()) co_return;
    // Copied before the state is cleared, as the name and the import function are still needed.
    // Clearing first also closes the prompt at once and makes a second accept() do nothing.
    const StickerSuggestion suggestion = *state();
    setState(std::nullopt);
    QString name = suggestion.fileName;
    if (suggestion.importOnAccept) {
        const AliveToken alive = aliveToken();
        try {
            auto importing = suggestion.importOnAccept();
            // The import may have stored the image under another name, and that is the one to
            // mark.
            name = lastSlashPiece(co_await std::move(importing));
        } catch (...) {
            // After a failed import there is no file to mark.
            co_return;
        }
        if (!alive) co_return;
    }
    const CollectedStickerMarks marks = *ref().read(collectedStickerMarksAccessProvider);
    if (marks.mark) marks.mark(name);
}

void StickerSuggestionNotifier::dismiss() {
    if (state()) setState(std::nullopt);
}

// Closes the current prompt and stores the choice that evaluateFile() checks before it decodes an
// image.
void StickerSuggestionNotifier::disableForever() {
    dismiss();
    if (const std::shared_ptr<Preferences> prefs = *ref().read(preferencesStoreProvider)) prefs->setBool(disabledKey, true);
}

const NotifierProvider<StickerSuggestionNotifier> stickerSuggestionProvider{
    QStringLiteral("stickerSuggestionProvider"), [](Ref& ref) { return std::make_unique<StickerSuggestionNotifier>(ref); }};

}  // namespace ostrel
