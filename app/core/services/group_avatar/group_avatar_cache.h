#pragma once

#include "app/core/theme/brightness.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// One monogram tile of a minimal group avatar.
struct MinimalAvatarTile {
    QString userId;
    QColor background;
    QColor foreground;
    friend bool operator==(const MinimalAvatarTile&, const MinimalAvatarTile&) = default;
};

/// Composed group avatars as files in a cache folder, keyed by conversation and brightness.
class GroupAvatarCache {
public:
    virtual ~GroupAvatarCache() = default;
    /// The file of a composite built in this run.
    virtual std::optional<QString> readyFile(const QString& conversationId, Brightness brightness) const = 0;
    virtual QCoro::Task<std::optional<QString>> existingFile(const QString& conversationId, Brightness brightness) = 0;
    virtual QCoro::Task<std::optional<QString>> existingMinimalFile(const QString& conversationId, Brightness brightness) = 0;
    /// Builds the composite when needed; absent when building failed.
    virtual QCoro::Task<std::optional<QString>> ensure(const QString& conversationId, const QStringList& memberUserIds,
                                                       Brightness brightness, bool overflow) = 0;
    virtual QCoro::Task<std::optional<QString>> ensureMinimal(const QString& conversationId,
                                                              const QList<MinimalAvatarTile>& tiles,
                                                              Brightness brightness, bool overflow) = 0;
};

}  // namespace ostrel
