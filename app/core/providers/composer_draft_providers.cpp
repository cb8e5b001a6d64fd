/*
 * Defines the per-chat composer state, each kind starting empty, and the arithmetic for the folder
 * packing progress. The one-shot draft and the selection flag are auto-disposed, while unsent
 * text, staged files and packing progress outlive the screen.
 */
#include "app/core/providers/composer_draft_providers.h"

#include <algorithm>

namespace ostrel {

// Replaces both counters; the folder, batch position and cancel token carry over, so the record
// still identifies the same job.
ComposerZipProgress ComposerZipProgress::copyWith(int processed, int total) const {
    ComposerZipProgress next = *this;
    next.processed = processed;
    next.total = total;
    return next;
}

std::optional<double> ComposerZipProgress::fraction() const {
    // Covers the unknown total of -1 and also 0, which would divide by zero. Otherwise 3 of 4
    // gives 0.75, and 5 of 4 is held at 1.0.
    if (total <= 0) return std::nullopt;
    return std::clamp(double(processed) / double(total), 0.0, 1.0);
}

const StateProviderFamily<std::optional<QString>, QString> chatComposerDraftProvider{
    QStringLiteral("chatComposerDraftProvider"), [](Ref&, const QString&) { return std::optional<QString>(); },
    ProviderOptions{.autoDispose = true}};

const StateProviderFamily<QString, QString> chatComposerTextDraftProvider{
    QStringLiteral("chatComposerTextDraftProvider"), [](Ref&, const QString&) { return QString(); }};

const StateProviderFamily<QList<PickedFileHandle>, QString> chatComposerAttachmentDraftProvider{
    QStringLiteral("chatComposerAttachmentDraftProvider"), [](Ref&, const QString&) { return QList<PickedFileHandle>(); }};

const StateProviderFamily<std::optional<ComposerZipProgress>, QString> chatComposerZipProgressProvider{
    QStringLiteral("chatComposerZipProgressProvider"),
    [](Ref&, const QString&) { return std::optional<ComposerZipProgress>(); }};

const StateProviderFamily<bool, QString> chatTextSelectionActiveProvider{
    QStringLiteral("chatTextSelectionActiveProvider"), [](Ref&, const QString&) { return false; },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
