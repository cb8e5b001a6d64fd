#pragma once

// How pages open other pages: full-screen pages on the root navigator, desktop modal sheets, and
// pages pushed inside an open sheet (which borrow the sheet's title row while they are shown).
#include "app/core/services/shell/page_navigator.h"
#include "app/core/widgets/desktop_modal_sheet.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Pushes `page` on the root navigator; completes with its result.
QCoro::Task<QVariant> pushFullScreen(ProviderContainer& container, QWidget* context, QWidget* page);

/// Shows `child` in a desktop modal sheet; completes with the value the sheet closes with.
QCoro::Task<QVariant> pushAsModal(ProviderContainer& container, QWidget* context, QWidget* child,
                                  std::optional<QString> title = std::nullopt,
                                  DesktopModalSize size = DesktopModalSize::standard, bool adaptiveHeight = false);

/// Inside a sheet: pushes `child` on the sheet's navigator with `title` in the sheet's chrome
/// (actions cleared), restoring the chrome when it is popped while the page is still shown. Outside a sheet: opens a new sheet.
QCoro::Task<QVariant> pushModalSubPage(ProviderContainer& container, PageContext page, QWidget* child, QString title,
                                       DesktopModalSize size = DesktopModalSize::standard);

/// Closes the innermost page with `result`: the nearest navigator when it can pop, else the root
/// one (which closes a sheet shown on its first page).
void popModalResult(ProviderContainer& container, QWidget* context, const QVariant& result);

}  // namespace ostrel
