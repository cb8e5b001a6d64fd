#pragma once

// The frame of every primary tab of the signed-in window: the side rail, and for the chat and
// contacts tabs the list/detail split with the tab page as its list column; any other tab's page
// fills the rest. A double click along the top edge zooms the window, and the window's width is
// kept in shellWindowWidthProvider for code without a widget at hand.
#include "app/framework/state/provider_subscription.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QStackedLayout;

namespace ostrel {

class ListDetailSplit;
class ProviderContainer;
class SideRail;

class MainShellDesktop final : public QWidget {
    Q_OBJECT

public:
    /// Double clicks in this band along the top edge zoom the window.
    static constexpr int kZoomStripHeight = 28;

    enum class Body { chat, contacts, page };

    /// `navigator`: the widget in which the router shows the tab pages; the shell places it.
    MainShellDesktop(ProviderContainer& container, const QString& location, QWidget* navigator,
                     QWidget* parent = nullptr);
    ~MainShellDesktop() override;

    /// Follows the location of the shell's tab route.
    void setLocation(const QString& path);
    Body body() const { return m_body; }

    SideRail* rail() const { return m_rail; }
    ListDetailSplit* chatSplit() const { return m_chatSplit; }
    ListDetailSplit* contactsSplit() const { return m_contactsSplit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followRouter();
    void watchWindow();
    void publishWindowWidth();
    bool zoomOnDoubleClick(QObject* watched, QEvent* event);

    ProviderContainer& m_container;
    QPointer<QWidget> m_navigator;
    SideRail* m_rail = nullptr;
    QStackedLayout* m_bodies = nullptr;
    ListDetailSplit* m_chatSplit = nullptr;
    ListDetailSplit* m_contactsSplit = nullptr;
    QWidget* m_pageBody = nullptr;
    Body m_body = Body::page;
    QPointer<QWidget> m_window;
    quint64 m_lastZoomTimestamp = 0;
    QPointF m_lastZoomAt{-1, -1};
    std::vector<ProviderSubscription> m_keepAlive;
};

}  // namespace ostrel
