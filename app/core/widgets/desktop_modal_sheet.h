#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QObject;
class QWidget;

namespace ostrel {

/// The largest a sheet gets (width x height): standard 560 x 600, compact 440 x 540, square
/// 520 x 560. A smaller window shrinks it.
enum class DesktopModalSize { standard, compact, square };

QSize desktopModalMaxSize(DesktopModalSize size);

/// A page shown in a centred desktop modal sheet with its own navigator and a chrome row.
class DesktopModalSheetService {
public:
    virtual ~DesktopModalSheetService() = default;
    /// Completes with the value the sheet is closed with (invalid when dismissed without one).
    virtual QCoro::Task<QVariant> show(QWidget* context, QWidget* page, std::optional<QString> title = std::nullopt,
                                       DesktopModalSize size = DesktopModalSize::standard, bool adaptiveHeight = false) = 0;
};

/// The chrome of the enclosing sheet: its title and header actions, which callers may save,
/// replace and restore.
class DesktopModalScope {
public:
    virtual ~DesktopModalScope() = default;
    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual QList<QObject*> headerActions() const = 0;
    virtual void setHeaderActions(QList<QObject*> actions) = 0;
};

/// Finds the nearest enclosing sheet of a page, absent outside one.
class DesktopModalScopeLookup {
public:
    virtual ~DesktopModalScopeLookup() = default;
    virtual DesktopModalScope* of(QWidget* context) const = 0;
};

/// The overlay implementations of the two services above.
std::shared_ptr<DesktopModalSheetService> makeDesktopModalSheetService();
std::shared_ptr<DesktopModalScopeLookup> makeDesktopModalScopeLookup();

}  // namespace ostrel
