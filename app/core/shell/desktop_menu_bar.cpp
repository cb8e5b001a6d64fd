/*
 * Builds the menu bar of the signed-in window and passes what the user picks to the window, the
 * window service, the shell's action functions or the exit callback. The constructor first adds
 * the items through addItem(), which files each action under its enum value and each menu in order
 * of appearance. Only then does retranslate() fill in the texts, and a change of the language
 * setting runs it again over the same actions. Handlers that need a service read it from the
 * container when they fire, not when the menus are built.
 */
#include "app/core/shell/desktop_menu_bar.h"

#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QShortcut>

namespace ostrel {

namespace {

QKeySequence menuCtrl(int key) { return QKeySequence(Qt::CTRL | key); }
QKeySequence menuCtrlShift(int key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); }

// The single mapping from item to text, used for the first fill and for each language change. A
// new enum value needs a case here, or its action is left with an empty text.
QString menuItemText(const AppLocalizations& texts, DesktopMenuBar::Item item) {
    using Item = DesktopMenuBar::Item;
    switch (item) {
    case Item::about: return texts.settingsAbout();
    case Item::settings: return texts.menuSettings();
    case Item::agentManagement: return texts.settingsDoorAgents();
    case Item::quit: return texts.trayQuit();
    case Item::openDownloadsFolder: return texts.menuOpenDownloadsFolder();
    case Item::undo: return texts.menuUndo();
    case Item::redo: return texts.menuRedo();
    case Item::cut: return texts.menuCut();
    case Item::copy: return texts.menuCopy();
    case Item::paste: return texts.menuPaste();
    case Item::selectAll: return texts.menuSelectAll();
    case Item::chatTab: return texts.chatTabTitle();
    case Item::contactsTab: return texts.contactsTabTitle();
    case Item::momentsTab: return texts.momentsTitle();
    case Item::downloadsTab: return texts.downloadsTitle();
    case Item::localAgentsTab: return texts.localAgentsTitle();
    case Item::refresh: return texts.menuRefresh();
    case Item::closeWindow: return texts.menuCloseWindow();
    case Item::minimize: return texts.menuMinimize();
    case Item::zoom: return texts.menuZoom();
    case Item::fullScreen: return texts.menuToggleFullScreen();
    }
    // Reached only by a value without a case. The switch has no default, so compilers that check
    // enum switches can point out a forgotten item.
    return QString();
}

}  // namespace

DesktopMenuBar::DesktopMenuBar(ProviderContainer& container, std::function<void()> requestExit, QWidget* parent)
    : QMenuBar(parent), m_container(container), m_requestExit(std::move(requestExit)) {
    setObjectName(QStringLiteral("desktopMenuBar"));
    // In the window on every desktop, including those that would take it into a global menu.
    setNativeMenuBar(false);
    // The handlers copy this pointer instead of capturing a reference to the constructor's
    // parameter. The container is not owned here and must outlive the menu bar.
    ProviderContainer* owner = &m_container;

    QMenu* app = addMenu(QStringLiteral("Ostrel"));
    addItem(app, Item::about, {}, [this] {
        // The title is read from the action when the box opens, so it is in the language shown at
        // that moment. open() returns at once, which is why the box has to delete itself on
        // closing.
        auto* about = new QMessageBox(QMessageBox::Information, m_items.value(Item::about)->text(),
                                      QStringLiteral("Ostrel %1").arg(QCoreApplication::applicationVersion()),
                                      QMessageBox::Ok, window());
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->open();
    });
    app->addSeparator();
    addItem(app, Item::settings, menuCtrl(Qt::Key_Comma), [this, owner] { desktopOpenSettings(*owner, this); });
    addItem(app, Item::agentManagement, menuCtrlShift(Qt::Key_Comma), [this, owner] { desktopOpenAgentPanel(*owner, this); });
    app->addSeparator();
    addItem(app, Item::quit, menuCtrl(Qt::Key_Q), [this] {
        if (m_requestExit) m_requestExit();
    });

    // The title stays empty until retranslate() sets it by position. Menus must therefore get
    // their first items in the same order as the titles listed there.
    QMenu* file = addMenu(QString());
    addItem(file, Item::openDownloadsFolder, menuCtrlShift(Qt::Key_J), [this, owner] { openDownloadsFolder(*owner, this); });

    QMenu* edit = addMenu(QString());
    // The edit items hold no reference to a text field. They send the action's name to the window
    // service, so the names must be ones that service understands.
    addItem(edit, Item::undo, menuCtrl(Qt::Key_Z), [this] { sendEditAction(QStringLiteral("undo")); });
    addItem(edit, Item::redo, menuCtrlShift(Qt::Key_Z), [this] { sendEditAction(QStringLiteral("redo")); });
    edit->addSeparator();
    addItem(edit, Item::cut, menuCtrl(Qt::Key_X), [this] { sendEditAction(QStringLiteral("cut")); });
    addItem(edit, Item::copy, menuCtrl(Qt::Key_C), [this] { sendEditAction(QStringLiteral("copy")); });
    addItem(edit, Item::paste, menuCtrl(Qt::Key_V), [this] { sendEditAction(QStringLiteral("paste")); });
    addItem(edit, Item::selectAll, menuCtrl(Qt::Key_A), [this] { sendEditAction(QStringLiteral("selectAll")); });

    QMenu* view = addMenu(QString());
    // The first three tabs are chosen by index, counted from 0, so Ctrl+1 passes 0 and Ctrl+3
    // passes 2. Downloads and local agents have functions of their own instead of an index.
    addItem(view, Item::chatTab, menuCtrl(Qt::Key_1), [owner] { desktopSwitchPrimaryTab(*owner, 0); });
    addItem(view, Item::contactsTab, menuCtrl(Qt::Key_2), [owner] { desktopSwitchPrimaryTab(*owner, 1); });
    addItem(view, Item::momentsTab, menuCtrl(Qt::Key_3), [owner] { desktopSwitchPrimaryTab(*owner, 2); });
    addItem(view, Item::downloadsTab, menuCtrl(Qt::Key_4), [owner] { desktopSwitchToDownloads(*owner); });
    addItem(view, Item::localAgentsTab, menuCtrl(Qt::Key_5), [owner] { desktopSwitchToLocalAgents(*owner); });
    view->addSeparator();
    addItem(view, Item::refresh, menuCtrl(Qt::Key_R), [owner] { desktopRefreshCurrent(*owner); });

    QMenu* windowMenu = addMenu(QString());
    addItem(windowMenu, Item::closeWindow, menuCtrl(Qt::Key_W), [owner] {
        // The provider may hold no service, in which case the item does nothing. The call's
        // outcome is not awaited; the string labels it for fireAndForget().
        if (const auto service = *owner->read(windowServiceProvider))
            fireAndForget(service->closeKeyWindow(), QStringLiteral("menu.close_window"));
    });
    // window() is looked up when the item fires, so it finds the right top-level widget even if
    // the bar was given its parent after construction.
    addItem(windowMenu, Item::minimize, menuCtrl(Qt::Key_M), [this] { window()->showMinimized(); });
    addItem(windowMenu, Item::zoom, {}, [owner] {
        if (const auto service = *owner->read(windowServiceProvider))
            fireAndForget(service->zoom(), QStringLiteral("menu.zoom"));
    });
    windowMenu->addSeparator();
    addItem(windowMenu, Item::fullScreen, QKeySequence(Qt::Key_F11), [this] {
        QWidget* shown = window();
        if (shown->isFullScreen())
            shown->showNormal();
        else
            shown->showFullScreen();
    });

    // Not an item of the menus: Ctrl+F only reaches the chat list's search field.
    m_find = new QShortcut(menuCtrl(Qt::Key_F), this, [this] { focusChatSearch(); });
    // The shortcut acts while this window is active, whichever of its widgets has the focus.
    // focusChatSearch() then decides whether there is a field to go to.
    m_find->setContext(Qt::WindowShortcut);

    // Has to follow the last addItem(), since it walks the items and menus collected so far; one
    // added later would have no text until the next language change.
    retranslate(activeAppLocalizations());
    // The entry reads the language setting before the window is built; a container that has none
    // keeps the active language, and reading it here would replace that with the system's.
    if (m_container.exists(localeProvider)) {
        // The subscription is a member, so listening goes on after the constructor returns.
        m_localeSubscription = m_container.listen(localeProvider, [this](LocaleNotifier& language) {
            // The listeners hear of a new choice before it becomes the active language.
            try {
                // Looks the texts up from the notifier's own locale, because the active texts may
                // still be those of the previous language at this point.
                retranslate(lookupAppLocalizations(language.locale()));
            } catch (const UnsupportedLocaleException&) {
                // A locale without translations must not let the exception escape into the
                // notifier's listeners; the menus take the active language instead.
                retranslate(activeAppLocalizations());
            }
        });
    }
}

DesktopMenuBar::~DesktopMenuBar() = default;

// Creates the action without a text and registers it for retranslate(). Each enum value may be
// added once: a second insert would replace the first action in the map, and that one would no
// longer be translated.
QAction* DesktopMenuBar::addItem(QMenu* menu, Item item, const QKeySequence& shortcut, std::function<void()> run) {
    auto* action = menu->addAction(QString());
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // With the menu bar as the context object, Qt drops the connection when the bar is destroyed,
    // so `run` cannot fire with a dangling `this`.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_items.insert(item, action);
    // A menu is listed when it gets its first item, and only once. This makes its index the order
    // of the addItem() blocks in the constructor.
    if (!m_menus.contains(menu)) m_menus.append(menu);
    return action;
}

void DesktopMenuBar::retranslate(const AppLocalizations& texts) {
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) it.value()->setText(menuItemText(texts, it.key()));
    // Titles are matched to menus by index: 0 is the application menu, 1 File, up to 4 for Window.
    // The untranslated name stays in the list to keep the others in step.
    const QStringList titles{QStringLiteral("Ostrel"), texts.menuFile(), texts.commonEdit(), texts.menuView(),
                             texts.menuWindow()};
    // Bounded by both lists, so a menu without a title here keeps its old one instead of reading
    // past the end.
    for (int i = 0; i < m_menus.size() && i < titles.size(); ++i) m_menus[i]->setTitle(titles[i]);
}

void DesktopMenuBar::sendEditAction(const QString& action) {
    if (const auto service = *m_container.read(windowServiceProvider))
        fireAndForget(service->sendEditAction(action), QStringLiteral("menu.edit"));
}

void DesktopMenuBar::focusChatSearch() {
    if (m_container.isDisposed()) return;
    const std::shared_ptr<AppRouter> router = *m_container.read(appRouterProvider);
    // Acts only on paths that begin with /chat, so /chat/42 passes and /contacts does not.
    // Elsewhere the shortcut is swallowed without effect.
    if (!router || !router->currentPath().startsWith(QStringLiteral("/chat"))) return;
    // The QPointer turns null when the search field is destroyed. The visibility check covers a
    // field that still exists but is on a hidden page.
    const QPointer<QWidget> field = *m_container.read(chatSearchFocusProvider);
    if (field && field->isVisible()) field->setFocus(Qt::ShortcutFocusReason);
}

}  // namespace ostrel
