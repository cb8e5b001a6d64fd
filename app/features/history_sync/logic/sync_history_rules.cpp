/*
 * Works out, from device records, the cached encryption switch and task states, the values and
 * texts that the history sync screens show. The functions keep no state: the time, the switch and
 * the selection come in as arguments, and labels are taken from the active localizations at the
 * time of the call. syncSiblings joins isDeviceOnline with the switch, so a caller has to pass the
 * same `e2eeOn` to it and to syncSiblingStatusLine, or a row's wording and its selectability would
 * disagree.
 */
#include "app/features/history_sync/logic/sync_history_rules.h"

#include "app/core/crypto/e2ee_policy.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr qint64 kOnlineMinutes = 5;
constexpr qint64 kMinuteMs = 60 * 1000;

}  // namespace

bool isDeviceOnline(const DeviceListItem& device, qint64 nowMs) {
    if (!device.lastSeenAtMs) return false;
    // Whole minutes, the fraction dropped towards zero, so a time ahead of the clock is "0 minutes".
    const qint64 minutes = (nowMs - *device.lastSeenAtMs) / kMinuteMs;
    // Last seen 299,999 ms ago is 4 whole minutes and online; 300,000 ms ago is 5 and offline.
    return minutes < kOnlineMinutes;
}

bool isDeviceOnline(const DeviceListItem& device, const Clock& clock) { return isDeviceOnline(device, clock.nowMs()); }

bool readE2eeOnSync(const E2EEPolicy* policy) {
    if (!policy) return false;
    // Only the empty-cache exception is read as "off"; anything else the policy throws reaches the
    // caller.
    try {
        return policy->isEnabledSync();
    } catch (const E2EEPolicyCacheEmpty&) {
        return false;
    }
}

QList<SyncSibling> syncSiblings(const QList<DeviceListItem>& devices, bool e2eeOn,
                                const std::optional<QString>& selectedId, qint64 nowMs) {
    QList<SyncSibling> siblings;
    for (const DeviceListItem& device : devices) {
        if (device.isCurrent) continue;
        SyncSibling sibling;
        sibling.device = device;
        sibling.online = isDeviceOnline(device, nowMs);
        // With encryption on, presence plays no part: a registered device that is offline can be
        // picked, while an online one without registration cannot.
        sibling.selectable = e2eeOn ? device.e2eeRegistered : sibling.online;
        sibling.selected = selectedId && *selectedId == device.deviceId;
        siblings.append(std::move(sibling));
    }
    return siblings;
}

QString syncSiblingTitle(const DeviceListItem& device) {
    return devicePlatformLabel(device.platform) + QStringLiteral(" · ") + device.deviceId;
}

QString syncSiblingStatusLine(const SyncSibling& sibling, bool e2eeOn) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (e2eeOn) return sibling.device.e2eeRegistered ? l10n.historySyncE2eeRegistered() : l10n.historySyncE2eeNotEnabled();
    return sibling.online ? l10n.historySyncOnline() : l10n.historySyncOfflineNeedOnline();
}

// An absent kind equals neither value, so the result is false when nothing runs; a history sync
// gives false as well.
bool archiveKeepsSyncBusy(const std::optional<SyncActivityKind>& busy) {
    return busy == SyncActivityKind::archiveExport || busy == SyncActivityKind::archiveImport;
}

bool canStartHistorySync(const std::optional<QString>& selectedId, bool busy, bool archiveBusy) {
    return selectedId.has_value() && !busy && !archiveBusy;
}

std::chrono::milliseconds syncTurnDuration(double tempo) {
    const double t = std::clamp(tempo, 0.0, 1.0);
    const double idle = double(kSyncTurnIdle.count());
    const double lively = double(kSyncTurnLively.count());
    // Tempo 0.5 gives 2400 + (1400 - 2400) * 0.5 = 1900 ms; a tempo of 3 is clamped to 1 and gives
    // 1400 ms.
    return std::chrono::milliseconds(qint64(std::round(idle + (lively - idle) * t)));
}

bool isSyncActive(SyncActivityStatus status) {
    return status == SyncActivityStatus::waiting || status == SyncActivityStatus::running;
}

QString syncStatusLabel(const SyncActivity& activity) {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (activity.status) {
    case SyncActivityStatus::waiting: return l10n.syncStatusWaiting();
    case SyncActivityStatus::running:
        switch (activity.kind) {
        case SyncActivityKind::historySync: return l10n.syncStatusRunning();
        case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
        case SyncActivityKind::archiveImport: return l10n.archiveImportingTitle();
        }
        // Reached only by a kind outside the three cases, which then gets the empty string at the
        // end.
        break;
    case SyncActivityStatus::done: return l10n.syncStatusDone();
    case SyncActivityStatus::error: return l10n.syncStatusError();
    }
    return {};
}

std::optional<QString> syncConversationName(const std::optional<QString>& chatId, const SyncConversationLookup& lookup) {
    if (!chatId) return std::nullopt;
    // An empty `lookup` is allowed and must not be called, since an empty std::function throws;
    // the name then comes from the id, as for an unknown conversation.
    if (lookup) {
        if (const std::optional<std::pair<QString, QString>> known = lookup(*chatId)) {
            if (!known->first.isEmpty()) return known->first;
            if (!known->second.isEmpty()) return known->second;
        }
    }
    // "abcdefgh" becomes "cdefgh"; an id of 6 characters or fewer is used whole.
    const QString tail = chatId->size() <= 6 ? *chatId : chatId->right(6);
    return activeAppLocalizations().syncMonitorUnnamedConversation(tail);
}

std::optional<QString> syncDetailLine(SyncActivityKind kind, const ArchiveExportStage& export_) {
    switch (kind) {
    case SyncActivityKind::historySync: return std::nullopt;
    case SyncActivityKind::archiveImport: return activeAppLocalizations().archiveImportingTitle();
    case SyncActivityKind::archiveExport:
        if (!export_.phaseLabel) return std::nullopt;
        // Without a title the phase stands alone, so no separator is left hanging after it.
        if (export_.textPhase && !export_.conversationTitle.isEmpty())
            return *export_.phaseLabel + QStringLiteral(" · ") + export_.conversationTitle;
        return export_.phaseLabel;
    }
    return std::nullopt;
}

std::optional<double> syncProgressValue(const SyncActivity& activity) {
    if (activity.progress) return activity.progress;
    // 3 done of 12 gives 0.25. Requiring a total above 0 keeps a zero total from being divided by.
    if (activity.totalCount && *activity.totalCount > 0) return double(activity.doneCount) / double(*activity.totalCount);
    return std::nullopt;
}

}  // namespace ostrel
