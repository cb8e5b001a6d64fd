#pragma once

// The help panel of a feed page: a card at the window's top-right over the still visible page.
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// Shows `child` (taking ownership) scrolling inside the panel; completes when a click outside or
/// Escape dismissed it.
QCoro::Task<void> showFeedHelpOverlay(QWidget* context, QWidget* child);

}  // namespace ostrel
