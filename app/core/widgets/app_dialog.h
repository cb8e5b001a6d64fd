#pragma once

// The kit's dialogs: confirm (with a type-to-confirm phrase form), one-field input, choice and
// the app-update dialog. They share one frame, one action bar and one keyboard behaviour.
#include "app/core/models/app_update_stage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

struct AppConfirmDialogOptions {
    QString title;
    QString message;
    QString confirmLabel;
    /// "Cancel" unless given.
    std::optional<QString> cancelLabel;
    /// The phrase form: Confirm is enabled only once the user typed this phrase.
    std::optional<QString> confirmPhrase;
    /// A danger-coloured Confirm that Enter never triggers.
    bool destructive = false;
};

/// True when the user confirmed; false when cancelled or dismissed.
QCoro::Task<bool> showAppConfirmDialog(QWidget* context, AppConfirmDialogOptions options);

struct AppInputDialogOptions {
    QString title;
    QString hint;
    QString initialValue;
    /// Saving blank text answers "" instead of nothing.
    bool allowEmpty = false;
    /// Under the field; empty hides the counter, unset shows the length against maxLength.
    std::optional<QString> counterText;
    int maxLength = 64;
    /// Only the digits 0 to 9 can be typed or pasted, and the field asks for a numeric keyboard.
    bool digitsOnly = false;
};

/// The trimmed text, or nothing when cancelled (or saved blank without allowEmpty).
QCoro::Task<std::optional<QString>> showAppInputDialog(QWidget* context, AppInputDialogOptions options);

/// One choice of a choice dialog.
struct AppDialogOption {
    QString label;
    QVariant value;
    /// Drawn as the filled button.
    bool primary = false;
};

/// The picked option's value, or nothing on Cancel or dismissal.
QCoro::Task<std::optional<QVariant>> showAppChoiceDialog(QWidget* context, QString title, QString message,
                                                         QList<AppDialogOption> options);

/// The updater's current stage, which an open update dialog follows.
class AppUpdateStageValue : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const std::optional<AppUpdateStage>& stage() const { return m_stage; }
    void setStage(std::optional<AppUpdateStage> stage) {
        if (stage == m_stage) return;
        m_stage = std::move(stage);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<AppUpdateStage> m_stage;
};

struct AppUpdateDialogOptions {
    QString changelog;
    /// A mandatory update: no "Later", and nothing dismisses the dialog.
    bool force = false;
    std::optional<qint64> fromBuild;
    qint64 toBuild = 0;
    QString version;
    std::function<void()> onUpdate;
    std::function<void()> onCancelDownload;
    std::function<void()> onFallbackToBrowser;
    std::function<void()> onRetryAfterPermission;
    /// With a stage the dialog stays open after "Update now" and shows the progress.
    AppUpdateStageValue* stage = nullptr;
};

/// Completes when the dialog closed.
QCoro::Task<void> showAppUpdateDialog(QWidget* context, AppUpdateDialogOptions options);

/// Whether a dialog's action buttons fit on one row in a window `windowWidth` wide, given the
/// widest label's one-line width: each button is that plus 40, 8 between them, in the dialog's
/// width (at most 420, 80 less than the window) less its 48 of padding.
bool dialogActionsFitInRow(qreal widestLabel, int count, int windowWidth);

}  // namespace ostrel
