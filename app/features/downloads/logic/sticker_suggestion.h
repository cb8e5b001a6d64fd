#pragma once

// Offers a freshly landed or saved image as a personal sticker when it looks like one: small and
// roughly square, or animated. The root widget turns a pending suggestion into a prompt.
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct StickerSuggestion {
    /// The name to mark.
    QString fileName;
    /// Puts the image into the downloads folder first and returns its path there (the folder may
    /// give it another name); set when the image is not in that folder yet.
    std::function<QCoro::Task<QString>()> importOnAccept;
};

/// What the decoder reports of an image; 0 where it reports nothing.
struct StickerMeta {
    int width = 0;
    int height = 0;
    int frames = 0;
};

/// Decodes the file at `path` far enough to know it is readable: none when it is missing, not an
/// image or broken. A still picture too large to be a sticker is judged by its header alone. Slow
/// for big pictures, so callers run it on a worker.
std::optional<StickerMeta> readStickerMeta(const QString& path);

/// Animated images always; a still one when its longer side is at most 512 and its sides are
/// within a ratio of 2.
bool looksLikeSticker(const StickerMeta& meta);

/// The collected-sticker store as this feature sees it. The store belongs to the user interface
/// floor; the application entry installs it here.
struct CollectedStickerMarks {
    std::function<bool(const QString& fileName)> isMarked;
    std::function<void(const QString& fileName)> mark;
};
extern const Provider<CollectedStickerMarks> collectedStickerMarksAccessProvider;

class StickerSuggestionNotifier : public Notifier<std::optional<StickerSuggestion>> {
public:
    static inline const QString disabledKey = QStringLiteral("stickers.suggestNudgeDisabled");

    explicit StickerSuggestionNotifier(Ref ref) : Notifier(std::move(ref), std::nullopt) {}

    /// The landing hook of the downloads list: a completed transfer at `path`.
    void evaluate(const QString& path);
    /// The full form; finishes silently whatever happens.
    QCoro::Task<void> evaluateFile(QString fileName, QString path,
                                   std::function<QCoro::Task<QString>()> importOnAccept = {});

    QCoro::Task<void> accept();
    void dismiss();
    void disableForever();

private:
    bool disabled();
};

extern const NotifierProvider<StickerSuggestionNotifier> stickerSuggestionProvider;

}  // namespace ostrel
