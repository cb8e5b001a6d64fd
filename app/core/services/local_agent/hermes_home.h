#pragma once

// Where Hermes keeps its profiles: the default home (HERMES_HOME, else ".hermes" in HOME) and a
// folder per named profile under its "profiles" folder.
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QRegularExpression;

namespace ostrel {

struct HermesProfile {
    QString name;
    /// The profile's home folder.
    QString path;

    QString toString() const { return QStringLiteral("HermesProfile(") + name + QStringLiteral(" -> ") + path + u')'; }
    friend bool operator==(const HermesProfile&, const HermesProfile&) = default;
};

/// A lower-case letter or digit, then at most 63 lower-case letters, digits, "_" or "-".
const QRegularExpression& hermesProfileNamePattern();

class HermesHomes {
public:
    static QString defaultHome();
    /// Empty when there is no default home.
    static QString profilesRoot();
    /// "default" first, then the valid profile folders in name order; empty without a home.
    static QCoro::Task<QList<HermesProfile>> list();
    static QCoro::Task<std::optional<QString>> homeFor(QString profile);
};

}  // namespace ostrel
