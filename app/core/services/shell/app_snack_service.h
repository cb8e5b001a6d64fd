#pragma once

// Snacks as the floors below the widgets see them: the widget kit implements AppSnackService
// (makeAppSnackService) and app/main installs it in appSnackServiceProvider.
#include <QString>
#include <chrono>
#include <optional>

class QWidget;

namespace ostrel {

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

}  // namespace ostrel
