#pragma once

// The owner's slash commands in a direct chat with a local agent: recognising them, reading
// their durations and thinking depths, and every reply text (from the catalogue passed in).
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace ostrel {

class AppLocalizations;

enum class AgentCommandKind { help, newChain, model, effort, timeout, stop };

struct AgentCommand {
    AgentCommandKind kind = AgentCommandKind::help;
    std::optional<QString> argument;

    friend bool operator==(const AgentCommand&, const AgentCommand&) = default;
};

enum class AgentStopOutcome { stopped, nothingRunning, unsupported };

inline constexpr std::chrono::seconds kDefaultTurnTimeout{600};
inline constexpr std::chrono::seconds kMinTurnTimeout{180};
inline constexpr std::chrono::seconds kMaxTurnTimeout{1800};

/// The thinking depths of a host that declares none.
QStringList defaultEffortLevels();

/// None for an ordinary message. A leading run of mentions is skipped.
std::optional<AgentCommand> parseAgentCommand(const QString& text);

/// `timeout` none means the default limit.
QString renderHelp(const std::optional<QString>& effort, const std::optional<QString>& model, bool offersNew,
                   std::optional<std::chrono::seconds> timeout, const QString& workdir, const AppLocalizations& texts);

QString formatTurnTimeout(std::chrono::seconds d, const AppLocalizations& texts);
bool isTimeoutInRange(std::chrono::seconds d);
/// A number of 1 to 9 digits with an optional unit; minutes unless the unit says seconds.
std::optional<std::chrono::seconds> parseTimeoutArgument(const QString& text);
bool isResetArgument(const QString& text);

/// The supported level (the default list when `supported` is empty) matching `raw` ignoring case.
std::optional<QString> normalizeEffort(const QString& raw, const QStringList& supported);
/// The levels a choice card offers.
QStringList effortCardOptions(const QStringList& supported);

/// `d` must be out of range.
QString renderTimeoutOutOfRange(std::chrono::seconds d, const AppLocalizations& texts);
QString renderTimeoutRejected(const QString& argument, const AppLocalizations& texts);
/// None: back to the default.
QString renderTimeoutSet(std::optional<std::chrono::seconds> d, const AppLocalizations& texts);
QString renderEffortRejected(const QString& argument, const QStringList& supported, const AppLocalizations& texts);
/// None: back to the host default.
QString renderEffortSet(const std::optional<QString>& level, const AppLocalizations& texts);
QString renderModelSet(const QString& model, const AppLocalizations& texts);
/// A blank detail reads as none.
QString renderModelRejected(const std::optional<QString>& detail, const std::optional<QString>& previousModel,
                            const AppLocalizations& texts);
QString renderModelStatus(const std::optional<QString>& model, const AppLocalizations& texts);
QString renderStopped(qint64 queued, const AppLocalizations& texts);
QString renderStopUnsupported(const QString& hostName, const AppLocalizations& texts);
QString renderNothingToStop(const AppLocalizations& texts);

}  // namespace ostrel
