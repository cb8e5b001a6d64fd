#pragma once

// Per-chat composer state the chat screens share in memory (nothing of it is stored).
#include "app/core/services/files/file_services.h"
#include "app/framework/state/state_provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

/// A file the user picked, dropped, pasted or captured.
struct PickedFileHandle {
    QString path;
    QString name;
    friend bool operator==(const PickedFileHandle&, const PickedFileHandle&) = default;
};

/// A folder being packed for sending, within a batch of folders.
struct ComposerZipProgress {
    QString folderName;
    int processed = 0;
    /// -1 until the packer reports it.
    int total = -1;
    /// 1-based position of this folder in the batch.
    int batchIndex = 1;
    int batchCount = 1;
    /// Shared with the packing job; identifies the job the record belongs to.
    std::shared_ptr<ZipCancelToken> cancelToken;

    ComposerZipProgress copyWith(int processed, int total) const;
    /// None while the total is unknown, else processed / total within 0..1.
    std::optional<double> fraction() const;
    friend bool operator==(const ComposerZipProgress&, const ComposerZipProgress&) = default;
};

/// A text to place into the composer (a tapped command link, a recalled message taken back, an
/// update prompt); dropped when no screen watches it.
extern const StateProviderFamily<std::optional<QString>, QString> chatComposerDraftProvider;
/// The composer's unsent text, also shown in the chat list row; kept until the app quits.
extern const StateProviderFamily<QString, QString> chatComposerTextDraftProvider;
/// The files staged below the composer; kept.
extern const StateProviderFamily<QList<PickedFileHandle>, QString> chatComposerAttachmentDraftProvider;
/// The folder being packed for the chat, if any; kept.
extern const StateProviderFamily<std::optional<ComposerZipProgress>, QString> chatComposerZipProgressProvider;
/// Whether text is selected in the chat's transcript; dropped when unwatched.
extern const StateProviderFamily<bool, QString> chatTextSelectionActiveProvider;

}  // namespace ostrel
