#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>

namespace ostrel {

/// One hit of the user search.
struct SearchResult {
    QString id;
    QString nickname;
    QString avatarUrl;
    /// "human" when the service leaves it out; "agent" marks an agent account.
    QString type = QStringLiteral("human");

    const QString& name() const { return nickname; }
    bool isAgent() const { return type == QLatin1String("agent"); }

    static SearchResult fromJson(const Json& json);
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

}  // namespace ostrel
