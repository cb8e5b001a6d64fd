#pragma once

// The one way a link tapped in rendered text opens: the application's own "ostrel" links inside
// the application, everything else through the operating system behind the launch policy.
#include "app/framework/state/provider.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Hands an address to the desktop's default handler for its scheme.
class SystemUrlOpener {
public:
    virtual ~SystemUrlOpener() = default;
    /// Whether a handler took it.
    virtual bool openUrl(const QUrl& url) = 0;
};

/// The desktop's own opener by default; tests put a fake in.
extern const Provider<std::shared_ptr<SystemUrlOpener>> systemUrlOpenerProvider;

/// What a caller knows of a Glimlet link it opens (a Glimlet card or app tile), remembered with
/// the Glimlet's entry.
struct GlimletLinkOrigin {
    QString title;
    QString iconUrl;
    QString ownerAgentId;
};

/// Opens a link tapped in rendered text. Nothing for a missing or empty href; the "Couldn't open
/// the link" warning in `context` for one that does not parse.
QCoro::Task<void> openMarkdownLink(ProviderContainer& container, QPointer<QWidget> context,
                                   std::optional<QString> href, GlimletLinkOrigin origin = {});

/// Opens `url` outside the rendered text's own handling: a routable "ostrel" link goes to the
/// in-app deep links; web addresses open at once; "mailto" and "tel" after the user agrees;
/// anything else, and any failure of the system to open it, shows the warning.
QCoro::Task<void> openLinkExternally(ProviderContainer& container, QPointer<QWidget> context,
                                     std::optional<QString> url);

}  // namespace ostrel
