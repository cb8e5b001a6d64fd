/*
 * Describes a background sync as a plain value that two mappers build from different sources,
 * nullopt meaning that nothing is shown. Equality and hash look at the data and not at the
 * actions.
 */
#pragma once

// One background sync the app shows at a time: history sync, or a chat archive export or import.
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

struct ArchiveTaskState;
struct HistorySyncStateData;

enum class SyncActivityKind { historySync, archiveExport, archiveImport };
enum class SyncActivityStatus { waiting, running, done, error };

struct SyncActivity {
    SyncActivityKind kind = SyncActivityKind::historySync;
    SyncActivityStatus status = SyncActivityStatus::waiting;
    qint64 doneCount = 0;
    std::optional<qint64> totalCount;
    std::optional<QString> currentLabel;
    // The mappers set it while the activity is waiting or running; otherwise it is empty and must
    // not be called.
    std::function<void()> onCancel;
    /// 0..1.
    std::optional<double> progress;
    std::optional<QString> errorMessage;
    // Set only for a failed history sync.
    std::function<void()> onRetry;

    /// Every field but the two actions.
    friend bool operator==(const SyncActivity& a, const SyncActivity& b) {
        // std::function has no comparison with another function, so the actions cannot take part.
        // A new data field belongs both here and in qHash.
        return a.kind == b.kind && a.status == b.status && a.doneCount == b.doneCount && a.totalCount == b.totalCount &&
               a.currentLabel == b.currentLabel && a.progress == b.progress && a.errorMessage == b.errorMessage;
    }
};

size_t qHash(const SyncActivity& activity, size_t seed = 0);

std::optional<SyncActivity> historySyncActivityMapper(std::function<void()> onCancel, std::function<void()> onRetry,
                                                      const HistorySyncStateData& state);

std::optional<SyncActivity> archiveActivityMapper(SyncActivityKind kind, std::function<void()> onCancel,
                                                  const ArchiveTaskState& task);

}  // namespace ostrel
