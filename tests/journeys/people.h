#pragma once

#include <QJsonObject>
#include <QString>

namespace ostrel::journey {

// The stand-in's people the contacts and people-card journeys share.
inline const QString kAnn = QStringLiteral("usr_a");
inline const QString kZhang = QStringLiteral("usr_b");
inline const QString kZhangName = QStringLiteral("张三");

/// The contacts tab's row of `name`.
inline QJsonObject contactRow(const QString& name) { return {{"object", "contactRow"}, {"name", name}}; }

}  // namespace ostrel::journey
