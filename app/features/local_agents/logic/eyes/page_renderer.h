#pragma once

// What the page reader needs of the render fallback and of the sign-in door: a renderer that
// loads a page in a real browser, the memory of hosts that needed one, and the door of the turn.
#include <QSet>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>
#include <variant>

namespace ostrel {

struct RenderSuccess {
    QString html;
    /// The requested address when the browser named none that parses.
    QUrl finalUrl;
};
/// The browser failed on this page.
struct RenderFailed {};
/// There is no browser to render with.
struct RenderUnavailable {};

using RenderOutcome = std::variant<RenderSuccess, RenderFailed, RenderUnavailable>;

class PageRenderer {
public:
    virtual ~PageRenderer() = default;
    virtual QCoro::Task<RenderOutcome> render(QUrl url) = 0;
};

/// The hosts (render keys) whose pages are rendered first.
class RenderMemory {
public:
    virtual ~RenderMemory() = default;
    virtual QSet<QString> hosts() const = 0;
    virtual void remember(const QString& key) = 0;
};

/// The sign-in door of one turn.
class PageDoor {
public:
    virtual ~PageDoor() = default;
    /// Whether this turn may ask the owner to sign in; the agent is told so when it may.
    virtual bool offersDoor() const = 0;
    /// Starts asking the owner in the background and returns at once.
    virtual void requestDoor(const QUrl& url) = 0;
};

/// The URL's host, lower-cased, with one leading "www." removed; empty when it has no host.
QString renderMemoryKey(const QUrl& url);

}  // namespace ostrel
