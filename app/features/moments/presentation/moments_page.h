#pragma once

// The "/moments" tab: the feed of moment cards in one virtualised list, centred at most 640 px
// wide, with the refresh and post buttons floating at the lower right.
#include "app/core/shell/refresh_registry.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QAbstractButton>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QStackedLayout;

namespace ostrel {

class MomentCardDesktop;
class VirtualList;

class MomentsPageDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr int kMaxFeedWidth = 640;
    static constexpr int kLoadMoreExtent = 600;

    explicit MomentsPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~MomentsPageDesktop() override;

    enum class Body { loading, error, empty, list };
    Body body() const { return m_body; }
    /// Under a non-empty list: nothing while more pages may come, a spinner while one loads, the
    /// end text after the last.
    enum class Footer { none, loading, noMore };
    Footer footer() const { return m_footer; }

    VirtualList* list() const { return m_list; }
    QWidget* bodyWidget() const;
    QAbstractButton* refreshButton() const { return m_refresh; }
    QAbstractButton* postButton() const { return m_post; }
    /// The failure shown above a list kept from before, or null.
    QWidget* errorBar() const { return m_errorBar; }
    /// The ids of the moments listed, in order.
    const QStringList& listedIds() const { return m_ids; }
    /// The card showing `momentId`, when it is built.
    MomentCardDesktop* card(const QString& momentId) const;

    /// Reloads the feed once; presses while one runs are ignored.
    QCoro::Task<void> refresh();
    /// Opens the post dialog; a post reloads the feed.
    void openPublishDialog();

protected:
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Model;
    void showBody(Body body);
    void checkPaging();
    void placeButtons();

    QStackedLayout* m_stack = nullptr;
    VirtualList* m_list = nullptr;
    std::unique_ptr<Model> m_model;
    QWidget* m_listHost = nullptr;
    QWidget* m_errorBar = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QWidget* m_emptyView = nullptr;
    QAbstractButton* m_refresh = nullptr;
    QAbstractButton* m_post = nullptr;
    Body m_body = Body::loading;
    Footer m_footer = Footer::none;
    QStringList m_ids;
    bool m_refreshing = false;
    RefreshRegistry::HandlerRef m_refreshHandler;
    std::shared_ptr<RefreshRegistry> m_registry;
    ProviderSubscription m_doubleTaps;
};

/// The moments page of this platform.
QWidget* MomentsPage(ProviderContainer& container);

/// The post dialog; true after a successful post, nothing when closed.
QCoro::Task<std::optional<bool>> showPublishMomentDialog(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
