#pragma once

// The one way to report or block another user: the report reasons, then block or unblock.
#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Shows the menu titled "Report or block" for `userId` and completes once it has closed; the
/// chosen action runs after that. The block state offered is the one at opening. `displayName`,
/// trimmed, names the user in the texts, else the id does.
QCoro::Task<void> showUserModerationSheet(ProviderContainer& container, QWidget* context, QString userId,
                                          QString displayName);

}  // namespace ostrel
