#pragma once

// The chat archive export and import tasks, as the sync activity shows them beside history sync.
// Declared here, below the chat archive feature, so the sync activity reads them without reaching
// up; the feature puts its controllers in the two providers. Nothing starts a task yet: both
// controllers stay idle until archives are built.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class ArchiveTaskPhase { idle, running, done, cancelled, error };

struct ArchiveTaskState {
    ArchiveTaskPhase phase = ArchiveTaskPhase::idle;
    qint64 doneCount = 0;
    std::optional<qint64> totalCount;
    /// Done count over total count, 0..1; absent while the total is unknown.
    std::optional<double> progress;
    /// A finished task whose activity the user dismissed.
    bool activityHidden = false;
    std::optional<QString> errorMessage;

    friend bool operator==(const ArchiveTaskState&, const ArchiveTaskState&) = default;
};

class ArchiveTaskController : public Notifier<ArchiveTaskState> {
public:
    ArchiveTaskController() = default;
    /// Stops the running task; nothing runs yet.
    void cancel() {}
};

extern const NotifierProvider<ArchiveTaskController> chatArchiveExportControllerProvider;
extern const NotifierProvider<ArchiveTaskController> chatArchiveImportControllerProvider;

}  // namespace ostrel
