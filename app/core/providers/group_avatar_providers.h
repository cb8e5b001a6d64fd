#pragma once

// A group's avatar: its URL as the chat list knows it, and the composed image file (photo
// collage or minimal monogram tiles) built from its members.
#include "app/core/theme/brightness.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace ostrel {

struct GroupAvatarFileKey {
    QString conversationId;
    Brightness brightness = Brightness::light;
    bool minimal = false;
    friend bool operator==(const GroupAvatarFileKey&, const GroupAvatarFileKey&) = default;
};

inline size_t qHash(const GroupAvatarFileKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.conversationId, int(key.brightness), key.minimal);
}

/// The avatar URL of the group's chat list row; without a row, the cached conversation details'
/// (read once); empty when neither has one.
extern const ProviderFamily<QString, QString> groupAvatarUrlProvider;

/// The composed group avatar file, or none.
extern const FutureProviderFamily<std::optional<QString>, GroupAvatarFileKey> groupAvatarFileProvider;

/// At most four members fit: more than four show the first three and an overflow mark.
struct GroupAvatarMembers {
    QStringList userIds;
    bool overflow = false;
};
GroupAvatarMembers groupAvatarMembers(const QStringList& orderedUserIds);

}  // namespace ostrel
