#pragma once

// What the contacts pages open that other features build: agent registration (the chat list's
// create-agent page), the forwarding flow that shares a contact card and the report-or-block
// sheet. The application entry installs them; an empty one leaves its entry disabled.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// Opens a page over the window of `context`.
using ContactsPageOpener = std::function<void(QWidget* context)>;
/// Lets the user pick chats and sends `text` to them; true when it was sent.
using ContactTextForwarder = std::function<QCoro::Task<bool>(PageContext page, QString text)>;

/// Shows "Report or block" for a user named `displayName` and completes once it has closed.
using ContactModerationOpener = std::function<QCoro::Task<void>(QWidget* context, QString userId, QString displayName)>;

extern const Provider<ContactsPageOpener> contactsRegisterAgentOpenerProvider;
extern const Provider<ContactModerationOpener> contactModerationOpenerProvider;
extern const Provider<ContactTextForwarder> contactTextForwarderProvider;

}  // namespace ostrel
