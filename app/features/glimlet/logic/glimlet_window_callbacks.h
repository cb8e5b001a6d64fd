#pragma once

// What the Glimlet windows report back: discussing a page with the agent that owns the Glimlet,
// forwarding its link, keeping a file the page downloaded, and the failures of downloads and of
// the web engine. Each report starts its own task against the root context; nothing is shown
// once that context is gone.
#include "app/core/services/shell/page_navigator.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

struct GlimletCallbackContext {
    ProviderContainer* container = nullptr;
    /// The root context; the handlers that report do nothing without it.
    PageContext root;
    /// Brings the main window forward; skipped when empty.
    std::function<QCoro::Task<void>()> showMainWindow;
    /// The shared confirm dialog: title, body, confirm label; true only when confirmed.
    std::function<QCoro::Task<bool>(QString title, QString body, QString confirmLabel)> confirm;
    /// Lets the user pick chats and sends the text to them.
    std::function<QCoro::Task<void>(QString text)> forwardText;
    /// The folder the host saves downloads into; empty: this run's private "glimlet" folder.
    QString downloadFolder;
};

/// The route of a discussion: the agent's chat with the draft in its composer.
struct GlimletDiscussTarget {
    QString route;
};

/// The owner agent of the recorded Glimlet of the URL; none without an entry or an owner.
std::optional<QString> glimletOwnerAgentId(ProviderContainer& container, const QString& url);

/// "Let's talk about improving “name”." unless the name is empty or only the host key, which gives
/// the generic sentence.
QString glimletDiscussDraftFor(const QString& glimletName, const QString& hostKey);

/// Opens (creating when needed) the owner agent's chat; none without an owner, and none after a
/// failure, which the "Couldn't open chat" snack reports.
QCoro::Task<std::optional<GlimletDiscussTarget>> prepareGlimletDiscussion(GlimletCallbackContext context, QString url);

/// Asks first (a Glimlet is open to anyone holding the link), then forwards the link as text.
QCoro::Task<void> forwardGlimlet(GlimletCallbackContext context, QString url);

/// Takes over the file the window saved: imported into the downloads folder under the Glimlet's
/// download name, then deleted. Only a regular file directly inside the download folder is
/// touched; anything else gets the failure snack and stays where it is. An empty path does nothing.
QCoro::Task<void> handleGlimletNativeDownload(GlimletCallbackContext context, QString mimeType, QString url,
                                              QString filename, QString path);

QCoro::Task<void> handleGlimletDownloadFailed(GlimletCallbackContext context, QString reason);

/// Any reason shows "The Glimlet container didn't start": nothing can be installed from here.
QCoro::Task<void> handleGlimletEngineUnavailable(GlimletCallbackContext context, QString reason);

}  // namespace ostrel
