#pragma once

// The "/chat" tab's page: the chat list column of the desktop shell. A search field on top and,
// below it, the user's chats or, while a query is typed, the chats and messages that match.
// Clicking a chat opens it in the shell; Shift and Ctrl clicks select several, which Delete hides
// together.
#include "app/framework/state/provider_subscription.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace ostrel {

class DesktopSearchField;
class VirtualList;

// The service's paging record is ostrel::ChatListPage; the page widget lives a namespace further in.
namespace ui {

class ChatListModel;

class ChatListPage final : public ConsumerWidget {
    Q_OBJECT

public:
    /// Paging starts when less than this much is left to scroll.
    static constexpr int kLoadMoreExtent = 200;

    explicit ChatListPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~ChatListPage() override;

    /// The body the page shows now.
    enum class Body { loading, error, emptyGuide, list, searchLoading, searchError, searchEmpty, searchResults };
    Body body() const { return m_body; }

    DesktopSearchField* searchField() const { return m_search; }
    /// The list of chats (or of search results); it holds the keyboard focus of the column.
    VirtualList* list() const { return m_list; }
    /// The placeholder shown instead of the list, or null.
    QWidget* placeholder() const { return m_placeholder; }
    /// The trimmed, lower-cased search text.
    const QString& query() const { return m_query; }
    /// The chats listed now, in order (the matching chats while searching).
    const QStringList& listedChatIds() const { return m_listedIds; }

    /// Hides the multi-selected chats and says how many in a snack.
    void runBulkDelete();
    /// Opens the row menu of `chatId` at a global position.
    void openRowMenu(const QString& chatId, QPointF globalPosition);

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSearchTextChanged(const QString& text);
    void onRowTap(const QString& chatId, Qt::KeyboardModifiers modifiers);
    void onHitTap(const QString& chatId, const QString& messageId);
    void openDeletedChats();
    bool handleListKey(int key, Qt::KeyboardModifiers modifiers, bool apply);
    void checkPaging();
    void showPlaceholder(Body body, QWidget* placeholder);
    void showList(Body body);
    void copyName(const QString& chatId, const QString& name);

    DesktopSearchField* m_search;
    QStackedLayout* m_stack;
    VirtualList* m_list;
    std::unique_ptr<ChatListModel> m_model;
    QWidget* m_placeholderHost;
    QVBoxLayout* m_placeholderLayout;
    QWidget* m_placeholder = nullptr;
    Body m_body = Body::loading;
    QString m_query;
    QStringList m_listedIds;
    qreal m_lastOffset = 0;
    ProviderSubscription m_doubleTaps;
};

}  // namespace ui
}  // namespace ostrel
