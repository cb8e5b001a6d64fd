#pragma once

// The bottom action sheet: a list of actions sliding up from the window's bottom edge.
#include <QIcon>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// One row of an action sheet.
struct AppSheetAction {
    QString label;
    QIcon icon;
    bool destructive = false;
    /// A check mark at the end of the row.
    bool selected = false;
    /// Run after the sheet has closed.
    std::function<void()> onTap;
};

/// Shows the actions under an optional centred title. Completes when the sheet closed.
QCoro::Task<void> showAppActionSheet(QWidget* context, QList<AppSheetAction> actions,
                                     std::optional<QString> title = std::nullopt);

}  // namespace ostrel
