#pragma once

// Finding the DeepSeek-harness command inside the npx cache, where "npx" left it.
#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace ostrel {

inline const QString kHarnessPackage = QStringLiteral("@deepseek-ai/dsh");

/// "$HOME/.npm/_npx"; none when HOME is missing or empty.
std::optional<QString> npxCacheRoot(const QProcessEnvironment& env);

/// The most recently modified "node_modules/.bin/dsh" among the cache folders whose package.json
/// declares the harness package (itself or a versioned form of it); on equal times the one listed
/// first. Links to folders are not followed.
std::optional<QString> npxCachedBinary(const QString& root);

}  // namespace ostrel
