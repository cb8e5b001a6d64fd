#pragma once

// The application's menus in the signed-in window: Ostrel, File, Edit, View and Window, each item
// with its Ctrl shortcut, and Ctrl+F for the chat list's search field. The texts follow the
// language setting.
#include "app/framework/state/provider_subscription.h"

#include <QMap>
#include <QMenuBar>
#include <functional>

class QAction;
class QShortcut;

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

class DesktopMenuBar final : public QMenuBar {
    Q_OBJECT

public:
    /// The items, for the texts and for tests.
    enum class Item {
        about,
        settings,
        agentManagement,
        quit,
        openDownloadsFolder,
        undo,
        redo,
        cut,
        copy,
        paste,
        selectAll,
        chatTab,
        contactsTab,
        momentsTab,
        downloadsTab,
        localAgentsTab,
        refresh,
        closeWindow,
        minimize,
        zoom,
        fullScreen,
    };

    /// `requestExit` is what Quit asks for: the application's exit request, which closes the
    /// database within its bound before the process ends.
    DesktopMenuBar(ProviderContainer& container, std::function<void()> requestExit, QWidget* parent = nullptr);
    ~DesktopMenuBar() override;

    QAction* item(Item item) const { return m_items.value(item); }
    QList<QMenu*> menus() const { return m_menus; }
    QShortcut* findShortcut() const { return m_find; }

private:
    QAction* addItem(QMenu* menu, Item item, const QKeySequence& shortcut, std::function<void()> run);
    void retranslate(const AppLocalizations& texts);
    void sendEditAction(const QString& action);
    void focusChatSearch();

    ProviderContainer& m_container;
    std::function<void()> m_requestExit;
    QList<QMenu*> m_menus;
    QMap<Item, QAction*> m_items;
    QShortcut* m_find = nullptr;
    ProviderSubscription m_localeSubscription;
};

}  // namespace ostrel
