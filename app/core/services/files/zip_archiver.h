#pragma once

#include "app/core/services/files/file_services.h"
#include "app/framework/time/clock.h"

#include <memory>

namespace ostrel {

/// Packs with libzip on a pool thread; progress comes back through the caller's event loop.
class ZipArchiver final : public FileArchiver {
public:
    explicit ZipArchiver(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>()) : m_clock(std::move(clock)) {}
    QCoro::Task<ZipResult> createZip(qint64 maxArchiveBytes, const QString& outputPath, const QStringList& sourcePaths,
                                     ZipOptions options = {}) override;
    QString zipOutputPath(const QString& fileName, const QString& batchFolder, const QString& baseFolder) override;
    QString zipFileNameFor(const QString& name) const override;
    QString composeChatDownloadName(const QString& conversationLabel, qint64 messageTimeMs, const QString& mediaKind,
                                    const std::optional<QString>& ownFileName) const override;

private:
    std::shared_ptr<const Clock> m_clock;
};

/// Creates baseFolder/"zip_out"/batchFolder (with parents) and returns the path of fileName in it.
QString zipOutputPath(const QString& fileName, const QString& batchFolder, const QString& baseFolder);

/// `name` trimmed, with "/", "\" and control characters turned into "_", "archive" when nothing
/// usable is left, plus ".zip".
QString zipFileNameFor(const QString& name);

}  // namespace ostrel
