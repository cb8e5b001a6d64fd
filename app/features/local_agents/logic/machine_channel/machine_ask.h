#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

namespace ostrel {

/// A question a terminal session asks the owner through its label.
struct MachineAsk {
    QString question;
    /// Empty for an open question.
    QStringList options;
    /// 0-based indices of the dangerous options.
    QList<int> dangerIndices;
    std::chrono::milliseconds patience{0};
    /// How the session names itself to the owner.
    QString sourceLabel;
    QString sessionId;
    QString agentLabel;
    friend bool operator==(const MachineAsk&, const MachineAsk&) = default;
};

}  // namespace ostrel
