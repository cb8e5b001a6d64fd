#pragma once

// Shows a Router's stack: the top entry's page, shell frames kept across their child pages, and
// pages kept while their key stays on the stack (a page whose key leaves the stack is deleted).
#include <QHash>
#include <QPointer>
#include <QStackedWidget>

namespace ostrel {

class Router;
struct RouteMatchList;

class RouterView : public QStackedWidget {
    Q_OBJECT

public:
    explicit RouterView(Router& router, QWidget* parent = nullptr);
    ~RouterView() override;

    /// The innermost page of the top entry (inside its shell, if any).
    QWidget* currentPage() const;

private:
    struct Shown;
    void sync();
    void syncOnce();
    QWidget* buildPage(const RouteMatchList& entry);

    QPointer<Router> m_router;
    QHash<QString, Shown*> m_shown;
    bool m_syncing = false;
    bool m_resync = false;
};

}  // namespace ostrel
