#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace ostrel {

class Scheduler;

/// The kinds of snack bar, which pick its colour and display time.
enum class AppSnackType { success, error, info, warning };

/// Transient messages at the bottom of the window.
class AppSnackService {
public:
    virtual ~AppSnackService() = default;
    /// Shows `message` in the window of `context`, replacing the snack shown. Returns at once and
    /// never fails for the caller.
    virtual void showAppSnack(QWidget* context, const QString& message, AppSnackType type = AppSnackType::info,
                              std::optional<std::chrono::milliseconds> duration = std::nullopt) = 0;
};

/// How long a snack of `type` stays when the caller gives no duration.
std::chrono::milliseconds defaultSnackDuration(AppSnackType type);

/// Shows snacks in the snack host nearest to the context: the enclosing modal sheet's, else the
/// window's. Their display times run on `scheduler`.
std::shared_ptr<AppSnackService> makeAppSnackService(std::shared_ptr<Scheduler> scheduler);

}  // namespace ostrel
