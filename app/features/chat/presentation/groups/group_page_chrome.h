#pragma once

// What every page of the group sub-pages shares: knowing whether it sits in a desktop modal sheet
// (which then shows the title), the bar it draws for itself otherwise, and how a failure reads.
#include "app/core/services/shell/page_navigator.h"

#include <QString>
#include <QWidget>
#include <exception>

class QVBoxLayout;

namespace ostrel {

class DesktopModalScope;
class FrostedAppBar;
class ProviderContainer;

/// The sheet `page` sits in, or null.
DesktopModalScope* groupPageScope(ProviderContainer& container, QWidget* page);

/// Outside a sheet: puts a bar with a back button and the centred `title` at the top of `column`
/// and returns it; inside a sheet (which shows the title) returns null.
FrostedAppBar* placeGroupPageChrome(ProviderContainer& container, QWidget* page, QVBoxLayout* column, const QString& title);

/// Gives the sheet `page` sits in `title`, so counts in it follow the page; nothing outside a sheet.
void setGroupSheetTitle(ProviderContainer& container, QWidget* page, const QString& title);

/// The service's own sentence for a refusal, else the generic one.
QString groupFailureText(std::exception_ptr failure);
/// The service's own sentence for a refusal, else `otherwise`.
QString groupFailureText(std::exception_ptr failure, const QString& otherwise);

inline PageContext groupPageContext(QWidget* page) { return {page, QPointer<QObject>(page)}; }

}  // namespace ostrel
