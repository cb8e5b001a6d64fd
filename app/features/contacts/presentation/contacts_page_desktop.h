#pragma once

// The contacts tab's list column: the friends grouped by letter (or filtered by the search text),
// the header block with new friends, agent registration and notes to self, and the selection the
// shell's detail pane shows, driven by mouse and keyboard.
#include "app/features/contacts/logic/contacts_list_state.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QStackedLayout;

namespace ostrel {

class DesktopSearchField;
class VirtualList;

class ContactsPageDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    /// Name lists this long have their letters and sort keys computed on a worker thread.
    static constexpr int kBackgroundGroupingThreshold = 300;

    explicit ContactsPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~ContactsPageDesktop() override;

    QLineEdit* searchField() const;
    VirtualList* list() const { return m_list; }
    /// The contacts in the order shown.
    const QStringList& visibleOrder() const { return m_content.visibleIds; }
    const ContactListContent& content() const { return m_content; }
    /// How often the rows were rebuilt (grouped or filtered).
    int rebuilds() const { return m_rebuilds; }
    /// Whether keys of new names are being computed off the UI thread.
    bool groupingInFlight() const { return m_groupingInFlight; }

    /// A row clicked with these modifiers (Ctrl stands for Command).
    void clickRow(const QString& userId, Qt::KeyboardModifiers modifiers);
    void openRowMenu(const QString& userId, QPointF globalPosition);
    /// Copies the names of the multi-selection (the menu's bulk entry, Delete and Backspace).
    void copySelectedNames();
    void openNotesToSelf();
    void openFriendRequests();
    void openRegisterAgent();
    void openProfile(const QString& userId);

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Model;
    enum class Body { loading, error, list };

    void onSearchTextChanged(const QString& text);
    void rebuildRows();
    void refreshRowLooks();
    void showBody(Body body);
    bool handleListKey(int key, Qt::KeyboardModifiers modifiers, bool apply);
    ContactSelection readSelection() const;
    void writeSelection(const ContactSelection& next);
    void copyText(const QString& text, QWidget* anchor);
    static QCoro::Task<void> computeKeysInBackground(QPointer<ContactsPageDesktop> self, quint64 generation,
                                                     QStringList names);

    std::unique_ptr<Model> m_model;
    DesktopSearchField* m_search = nullptr;
    VirtualList* m_list = nullptr;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_error = nullptr;
    QWidget* m_listHost = nullptr;

    ContactNameKeyCache m_keys;
    QString m_query;
    std::shared_ptr<const QList<Friendship>> m_friends;
    QList<Friendship> m_allFriends;
    ContactListContent m_content;
    int m_requestCount = 0;
    int m_rebuilds = 0;
    quint64 m_groupingGeneration = 0;
    bool m_groupingInFlight = false;
    bool m_needsRebuild = true;
    ProviderSubscription m_doubleTaps;
};

/// The contacts tab's page.
QWidget* ContactsPage(ProviderContainer& container);

}  // namespace ostrel
