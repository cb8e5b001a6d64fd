#pragma once

// Which of the account's other devices can be asked for history, and how the sync monitor names
// and measures what runs.
#include "app/core/services/device/device_list_item.h"
#include "app/core/services/history_sync/sync_activity.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class Clock;
class E2EEPolicy;

/// Seen less than 5 whole minutes ago (a time in the future counts as now); never seen is offline.
bool isDeviceOnline(const DeviceListItem& device, qint64 nowMs);
bool isDeviceOnline(const DeviceListItem& device, const Clock& clock);

/// The switch as the policy has cached it; a policy that has read nothing yet counts as off.
bool readE2eeOnSync(const E2EEPolicy* policy);

/// Another device of the account as the source-device pages show it.
struct SyncSibling {
    DeviceListItem device;
    bool online = false;
    /// With encryption on, a registered device; otherwise an online one.
    bool selectable = false;
    bool selected = false;
};

/// Every device but the current one, in the order given.
QList<SyncSibling> syncSiblings(const QList<DeviceListItem>& devices, bool e2eeOn,
                                const std::optional<QString>& selectedId, qint64 nowMs);

/// "<platform label> · <device id>".
QString syncSiblingTitle(const DeviceListItem& device);
QString syncSiblingStatusLine(const SyncSibling& sibling, bool e2eeOn);

/// Whether a chat archive export or import is waiting or running, which keeps a sync from starting.
bool archiveKeepsSyncBusy(const std::optional<SyncActivityKind>& busy);

/// Whether the start button can be pressed.
bool canStartHistorySync(const std::optional<QString>& selectedId, bool busy, bool archiveBusy);

// ---- monitor ----

inline constexpr std::chrono::milliseconds kSyncTurnIdle{2400};
inline constexpr std::chrono::milliseconds kSyncTurnLively{1400};
/// How long the glyph stays lively after the pushed count last moved.
inline constexpr std::chrono::milliseconds kSyncTempoHold{1600};

/// One turn of the glyph: 2400 ms at tempo 0 down to 1400 ms at tempo 1 (clamped).
std::chrono::milliseconds syncTurnDuration(double tempo);

bool isSyncActive(SyncActivityStatus status);

/// The monitor's headline for a task.
QString syncStatusLabel(const SyncActivity& activity);

/// The conversation a history sync is on: its title, else its peer's nickname, else "Chat " and
/// the id's last 6 characters. `lookup` gives (title, peer nickname) for a known conversation.
using SyncConversationLookup = std::function<std::optional<std::pair<QString, QString>>(const QString& chatId)>;
std::optional<QString> syncConversationName(const std::optional<QString>& chatId, const SyncConversationLookup& lookup);

/// Where an export stands, as the export controller reports it.
struct ArchiveExportStage {
    /// The phase's label; absent while the controller reports none.
    std::optional<QString> phaseLabel;
    /// The transcript phase, whose line names the conversation being written.
    bool textPhase = false;
    QString conversationTitle;
};

/// The line under the bar: "Restoring" for an import, the export's phase (with " · " and the
/// conversation while it writes transcripts); none for a history sync.
std::optional<QString> syncDetailLine(SyncActivityKind kind, const ArchiveExportStage& export_);

/// The bar's value: the task's fraction, else done over a total above 0; absent (indeterminate)
/// otherwise.
std::optional<double> syncProgressValue(const SyncActivity& activity);

}  // namespace ostrel
