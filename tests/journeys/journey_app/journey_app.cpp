// The app process of the journey tests: starts exactly as `ostrel` does (the same start path in
// host/), then lets the test drive it through JSON lines on stdin, one command at a time, answered
// by one line "JOURNEY {...}" on stdout (the application logs on stderr).
//
// A selector picks visible widgets: "object" (object name; a trailing '*' matches a prefix),
// "type" (class name, inherited ones too), "name" (accessible name contains), "text" (one of the
// texts the widget shows contains), "within" (object name of an ancestor), "index" (which match;
// -1 the last). Commands ("op"):
//   find    {selector}                 -> count, texts of the first match, its geometry
//   click   {selector, x?, y?}         a press and release through the window system, at the
//                                      widget's centre or at (x, y) inside it, once the widget is
//                                      enabled and has stopped moving; "double": true,
//                                      "button": "right"
//   hover   {selector}                 the pointer moved onto the widget
//   wheel   {selector, notches?, x?, y?}  the pointer moved onto the widget and its wheel turned
//                                      by `notches` steps of 120 (positive: away from the person,
//                                      which scrolls up; default 1), one event per step, each
//                                      through the widget's window as the window system delivers
//                                      it; at once, with no wait for the widget to settle
//   drag    {selector, to}             a press on the match, the pointer carried in steps onto the
//                                      match of the selector "to" (same window) and released
//                                      there, as a hand drags; each step comes on a timer of its
//                                      own, so the steps go on inside a drag's own event loop
//   type    {selector?, input}         clicks the widget (when one is given; it must then take the
//                                      focus) and types the input
//   key     {key, ctrl?, shift?}       a key through the window system to the focused window
//   texts   {selector?}                every text shown under the match (or all windows)
//   wait    {selector, gone?, timeout_ms?}  until a match exists (or none does)
//   shot    {path, window?}            a PNG of the main window, or of the shown top-level window
//                                      with that object name
//   copy_files {paths}                 the files on the clipboard, as a file manager copies them
//   dump    {}                         every shown widget: class, object name, place, texts
//   strings {}                         every text, tooltip and placeholder shown in any window
//   setting {name, value}              changes a device setting as its settings page does:
//                                      "language" (a stored key such as "ja"), "theme" ("light",
//                                      "dark"), "hide_direct_avatars" and "minimal_avatar" (bool)
//   copy_image {width?, height?}       a striped picture on the clipboard
//   clipboard_image {}                 the size of the picture on the clipboard (0 x 0 when none)
//   snap    {path?}                    the capture overlay: whether one is open, its mode, what
//                                      is outlined, the selection and the toolbar's items (action,
//                                      directive, box) in screen coordinates; with a path, a PNG
//                                      of its first screen
//   quit    {}                         asks the application to quit as the desktop does
//   push    {location}                 pushes a location on the app's router, as a link in the
//                                      app does
//   resize  {width?, height?}          the main window's size, never below its minimum (none
//                                      given: the smallest it allows) -> the size it took
// The driver ends at once when its stdin closes (the test went away).
//
// A test seam for the in-place updater: with OSTREL_JOURNEY_UPDATE_ROOT set, the updater treats
// "<that folder>/bin/ostrel" as the running executable and trusts the Ed25519 public key given in
// hex by OSTREL_JOURNEY_UPDATE_KEY (the build pins none), so a journey updates a fake
// self-contained installation of its own. Nothing else about the update changes.
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/exit_request.h"
#include "app/features/appversion/logic/desktop_updater.h"
#include "app/features/appversion/presentation/update_prompt.h"
#include "app/framework/time/time_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/features/chat/logic/chat_list_rows.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/features/chat/presentation/chat_list_tile.h"
#include "host/host_start.h"
#include "app/main/kestrin_app.h"
#include "host/main_window.h"
#include "host/screenshot/screenshot_overlay_controller.h"
#include "host/screenshot/screenshot_overlay_view.h"
#include "host/screenshot/screenshot_overlay_window.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <qpa/qwindowsysteminterface.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace ostrel;

void answer(QJsonObject reply) {
    const QByteArray line = "JOURNEY " + QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QJsonObject failure(const QString& why) { return {{"ok", false}, {"error", why}}; }

/// Shown, and not wholly clipped away by an ancestor (a row scrolled out of its list).
bool shownOnScreen(const QWidget* widget) {
    if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) return false;
    const QWidget* top = widget->window();
    QRect box(widget->mapTo(top, QPoint(0, 0)), widget->size());
    // A window is its own top; a parented one (a dialog over the main window) must not be clipped
    // by the window it belongs to.
    for (const QWidget* ancestor = widget->isWindow() ? nullptr : widget->parentWidget(); ancestor && ancestor != top;
         ancestor = ancestor->parentWidget())
        box &= QRect(ancestor->mapTo(top, QPoint(0, 0)), ancestor->size());
    return !box.isEmpty();
}

QString plain(const QString& text) {
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

/// What a person sees of one widget (not its children), and what a screen reader is told of it.
/// Self-painted texts are read where they are drawn from until their widgets expose them.
QStringList ownTexts(QWidget* widget) {
    QStringList texts;
    auto add = [&texts](const QString& text) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty() && !texts.contains(trimmed)) texts.append(trimmed);
    };
    add(widget->accessibleName());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(plain(label->text()));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) add(edit->text().isEmpty() ? edit->placeholderText() : edit->text());
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) add(edit->toPlainText());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) add(edit->toPlainText());
    if (auto* block = qobject_cast<MarkdownTextBlock*>(widget)) add(block->plainText());
    if (auto* table = qobject_cast<MarkdownTableView*>(widget)) {
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(row); ++column) add(table->cellText(row, column));
    }
    if (auto* pill = qobject_cast<SystemLinePill*>(widget)) add(pill->shownText());
    if (auto* tile = qobject_cast<ChatListTile*>(widget)) {
        add(tile->nameText());
        add(tile->previewContent().markerText + tile->previewContent().text);
        add(tile->timeText());
    }
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
        add(accessible->text(QAccessible::Name));
        add(accessible->text(QAccessible::Value));
    }
    return texts;
}

struct Selector {
    QString object;
    QString type;
    QString name;
    QString text;
    QString within;
    int index = 0;

    static Selector from(const QJsonObject& command) {
        return {command.value("object").toString(), command.value("type").toString(), command.value("name").toString(),
                command.value("text").toString(), command.value("within").toString(), command.value("index").toInt(0)};
    }
    bool empty() const { return object.isEmpty() && type.isEmpty() && name.isEmpty() && text.isEmpty() && within.isEmpty(); }

    bool matches(QWidget* widget) const {
        if (!object.isEmpty()) {
            const bool prefix = object.endsWith(QLatin1Char('*'));
            if (prefix ? !widget->objectName().startsWith(object.chopped(1)) : widget->objectName() != object) return false;
        }
        if (!type.isEmpty() && !widget->inherits(type.toLatin1().constData())) return false;
        if (!name.isEmpty() && !widget->accessibleName().contains(name)) return false;
        if (!text.isEmpty()) {
            const QStringList texts = ownTexts(widget);
            if (std::none_of(texts.begin(), texts.end(), [this](const QString& t) { return t.contains(text); })) return false;
        }
        return true;
    }
};

QList<QWidget*> shownWindows() {
    QList<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) windows.append(top);
    return windows;
}

/// Every widget shown under `roots`, parents before children.
QList<QWidget*> shownUnder(const QList<QWidget*>& roots) {
    QList<QWidget*> out;
    std::function<void(QWidget*)> walk = [&](QWidget* widget) {
        if (!widget->isVisible()) return;
        if (shownOnScreen(widget)) out.append(widget);
        for (QObject* child : widget->children())
            if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow()) walk(childWidget);
    };
    for (QWidget* root : roots) walk(root);
    return out;
}

QList<QWidget*> matching(const Selector& selector) {
    QList<QWidget*> roots = shownWindows();
    if (!selector.within.isEmpty()) {
        QList<QWidget*> inner;
        for (QWidget* widget : shownUnder(roots))
            if (widget->objectName() == selector.within) inner.append(widget);
        roots = inner;
    }
    QList<QWidget*> found;
    Selector own = selector;
    own.within.clear();
    for (QWidget* widget : shownUnder(roots))
        if (own.matches(widget)) found.append(widget);
    return found;
}

QWidget* pick(const Selector& selector) {
    const QList<QWidget*> found = matching(selector);
    if (found.isEmpty()) return nullptr;
    const int index = selector.index < 0 ? int(found.size()) + selector.index : selector.index;
    return index >= 0 && index < found.size() ? found.at(index) : nullptr;
}

/// What a widget shows or offers in words: its texts, its tooltip and its placeholder (also
/// while the field holds text: it comes back as soon as the field is emptied).
QStringList wordsOf(QWidget* widget) {
    QStringList words = ownTexts(widget);
    const auto add = [&words](const QString& text) {
        const QString trimmed = plain(text).trimmed();
        if (!trimmed.isEmpty() && !words.contains(trimmed)) words.append(trimmed);
    };
    add(widget->toolTip());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) add(edit->placeholderText());
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) add(edit->placeholderText());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) add(edit->placeholderText());
    return words;
}

QJsonArray textsUnder(const QList<QWidget*>& roots) {
    QJsonArray texts;
    for (QWidget* widget : shownUnder(roots))
        for (const QString& text : ownTexts(widget)) texts.append(text);
    return texts;
}

Qt::Key keyNamed(const QString& name) {
    static const QHash<QString, Qt::Key> keys{{"Escape", Qt::Key_Escape}, {"Return", Qt::Key_Return},
                                              {"Enter", Qt::Key_Enter},   {"Tab", Qt::Key_Tab},
                                              {"Backspace", Qt::Key_Backspace}, {"Down", Qt::Key_Down},
                                              {"Up", Qt::Key_Up},         {"A", Qt::Key_A},
                                              {"Q", Qt::Key_Q},           {"F", Qt::Key_F},
                                              {"V", Qt::Key_V},           {"R", Qt::Key_R},
                                              {"PageDown", Qt::Key_PageDown}, {"Comma", Qt::Key_Comma}};
    return keys.value(name, Qt::Key_unknown);
}

/// Where `widget`'s point lands in its window, and that window.
std::pair<QWindow*, QPoint> windowPoint(QWidget* widget, QPoint inside) {
    QWidget* top = widget->window();
    return {top->windowHandle(), widget->mapTo(top, inside)};
}

class Driver : public QObject {
public:
    explicit Driver(host::MainWindow& window) : m_window(&window) {
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &Driver::readInput);
        answer({{"ok", true}, {"event", "started"}});
    }

private:
    void readInput() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test went away: leave at once, as a killed test leaves nothing behind.
            m_input->setEnabled(false);
            std::_Exit(0);
        }
        m_pending.append(buffer, n);
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (!line.trimmed().isEmpty()) m_commands.append(QJsonDocument::fromJson(line).object());
        }
        runNext();
    }

    void runNext() {
        if (m_busy || m_commands.isEmpty()) return;
        m_busy = true;
        const QJsonObject command = m_commands.takeFirst();
        run(command, [this, id = command.value("id")](QJsonObject reply) {
            reply.insert("id", id);
            answer(reply);
            m_busy = false;
            QTimer::singleShot(0, this, &Driver::runNext);
        });
    }

    QJsonObject changeSetting(const QJsonObject& command) {
        auto* root = m_window->findChild<KestrinApp*>();
        if (!root) return failure(QStringLiteral("the application has no root yet"));
        ProviderContainer& container = root->container();
        const QString name = command.value("name").toString();
        const QJsonValue value = command.value("value");
        if (name == QLatin1String("language")) {
            // Timed for the benchmark: from the change until the loop has nothing left to run (the
            // windows have passed the change on and every widget has rendered again) and every
            // shown window has painted.
            QElapsedTimer clock;
            clock.start();
            container.read(localeProvider).setLocale(localePrefFromKey(value.toString()));
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
            do QCoreApplication::sendPostedEvents();
            while (dispatcher->processEvents(QEventLoop::AllEvents) && clock.elapsed() < 10'000);
            for (QWidget* top : shownWindows()) top->repaint();
            return {{"ok", true}, {"elapsed_us", double(clock.nsecsElapsed()) / 1e3}};
        } else if (name == QLatin1String("theme")) {
            container.read(themeModeProvider).setMode(value.toString() == QLatin1String("dark") ? ThemeMode::dark
                                                                                                : ThemeMode::light);
        } else if (name == QLatin1String("hide_direct_avatars")) {
            container.read(hideDirectAvatarsProvider).setEnabled(value.toBool());
        } else if (name == QLatin1String("minimal_avatar")) {
            container.read(minimalAvatarProvider).setEnabled(value.toBool());
        } else {
            return failure(QStringLiteral("unknown setting"));
        }
        return {{"ok", true}};
    }

    void run(const QJsonObject& command, std::function<void(QJsonObject)> done) {
        const QString op = command.value("op").toString();
        const Selector selector = Selector::from(command);
        if (op == QLatin1String("wait")) return waitFor(selector, command.value("gone").toBool(),
                                                        command.value("timeout_ms").toInt(20'000), std::move(done));
        if (op == QLatin1String("find")) {
            const QList<QWidget*> found = matching(selector);
            QJsonObject reply{{"ok", true}, {"count", int(found.size())}};
            if (!found.isEmpty()) {
                QWidget* first = found.first();
                reply.insert("texts", QJsonArray::fromStringList(ownTexts(first)));
                reply.insert("class", QString::fromLatin1(first->metaObject()->className()));
                reply.insert("enabled", first->isEnabled());
                if (auto* avatar = qobject_cast<UnifiedAvatar*>(first)) reply.insert("minimal", avatar->minimal());
                const QRect box(first->mapTo(first->window(), QPoint(0, 0)), first->size());
                reply.insert("rect", QJsonArray{box.x(), box.y(), box.width(), box.height()});
            }
            return done(reply);
        }
        if (op == QLatin1String("dump")) {
            // Every shown widget, for a failing journey's log.
            QJsonArray rows;
            for (QWidget* widget : shownUnder(shownWindows())) {
                const QRect box(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
                rows.append(QStringLiteral("%1 '%2' [%3,%4 %5x%6] %7")
                                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
                                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                .arg(ownTexts(widget).join(QStringLiteral(" | "))));
            }
            return done({{"ok", true}, {"texts", rows}});
        }
        if (op == QLatin1String("strings")) {
            QJsonArray rows;
            for (QWidget* widget : shownUnder(shownWindows())) {
                for (const QString& words : wordsOf(widget))
                    rows.append(QJsonObject{{"class", QString::fromLatin1(widget->metaObject()->className())},
                                            {"object", widget->objectName()},
                                            {"text", words}});
            }
            return done({{"ok", true}, {"strings", rows}});
        }
        if (op == QLatin1String("setting")) return done(changeSetting(command));
        if (op == QLatin1String("texts")) {
            if (selector.empty()) return done({{"ok", true}, {"texts", textsUnder(shownWindows())}});
            QWidget* root = pick(selector);
            if (!root) return done(failure(QStringLiteral("nothing matches")));
            return done({{"ok", true}, {"texts", textsUnder({root})}});
        }
        if (op == QLatin1String("click") || op == QLatin1String("hover")) {
            if (!pick(selector)) return done(failure(QStringLiteral("nothing matches")));
            return whenSettled(selector, [this, command, selector, done] { pointAt(command, selector, done); });
        }
        if (op == QLatin1String("wheel")) return done(turnWheel(command, selector));
        if (op == QLatin1String("drag")) {
            // A page built again shows its new widgets a turn later: the source may be missing
            // for a moment, which the wait for a settled match rides out.
            return whenSettled(selector, [this, command, selector, done] { dragOnto(command, selector, done); });
        }
        if (op == QLatin1String("type")) {
            if (selector.empty()) return typeInto(command, selector, done);
            if (!pick(selector)) return done(failure(QStringLiteral("nothing matches")));
            return whenSettled(selector, [this, command, selector, done] { typeInto(command, selector, done); });
        }
        if (op == QLatin1String("key")) {
            const Qt::Key key = keyNamed(command.value("key").toString());
            if (key == Qt::Key_unknown) return done(failure(QStringLiteral("unknown key")));
            Qt::KeyboardModifiers modifiers;
            if (command.value("ctrl").toBool()) modifiers |= Qt::ControlModifier;
            if (command.value("shift").toBool()) modifiers |= Qt::ShiftModifier;
            QWindow* window = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : m_window->windowHandle();
            QTest::keyClick(window, key, modifiers);
            return done({{"ok", true}});
        }
        if (op == QLatin1String("shot")) {
            QWidget* target = m_window;
            if (const QString name = command.value("window").toString(); !name.isEmpty()) {
                target = nullptr;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->objectName() == name) target = top;
            }
            if (!target) return done(failure(QStringLiteral("no such window")));
            const bool saved = target->grab().save(command.value("path").toString(), "PNG");
            return done(saved ? QJsonObject{{"ok", true}} : failure(QStringLiteral("could not save")));
        }
        if (op == QLatin1String("copy_files")) {
            auto* mime = new QMimeData;
            QList<QUrl> urls;
            for (const QJsonValue& path : command.value("paths").toArray()) urls.append(QUrl::fromLocalFile(path.toString()));
            mime->setUrls(urls);
            QGuiApplication::clipboard()->setMimeData(mime);
            return done({{"ok", true}});
        }
        if (op == QLatin1String("copy_image")) {
            // As if the person copied a picture in another program.
            QImage image(command.value("width").toInt(320), command.value("height").toInt(180), QImage::Format_RGB32);
            image.fill(QColor(QStringLiteral("#3a7bd5")));
            for (int y = 0; y < image.height(); y += 20)
                for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, QColor(QStringLiteral("#f5c542")));
            QGuiApplication::clipboard()->setImage(image);
            return done({{"ok", true}});
        }
        if (op == QLatin1String("push")) {
            auto* root = m_window->findChild<KestrinApp*>();
            if (!root) return done(failure(QStringLiteral("the application has no root yet")));
            const std::shared_ptr<AppRouter> router = *root->container().read(appRouterProvider);
            if (!router) return done(failure(QStringLiteral("no router")));
            router->push(command.value("location").toString(), QVariant());
            return done({{"ok", true}});
        }
        if (op == QLatin1String("resize")) {
            const QSize smallest = m_window->minimumSize();
            m_window->resize(std::max(command.value("width").toInt(), smallest.width()),
                             std::max(command.value("height").toInt(), smallest.height()));
            return done({{"ok", true}, {"width", m_window->width()}, {"height", m_window->height()}});
        }
        if (op == QLatin1String("clipboard_image")) {
            const QImage image = QGuiApplication::clipboard()->image();
            return done({{"ok", true}, {"width", image.width()}, {"height", image.height()}});
        }
        if (op == QLatin1String("snap")) return done(describeOverlay(command.value("path").toString()));
        if (op == QLatin1String("quit")) {
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
            return done({{"ok", true}});
        }
        done(failure(QStringLiteral("unknown op ") + op));
    }

    static QJsonArray box(const QRectF& rect, const QPointF& origin) {
        const QRectF r = rect.translated(origin);
        return QJsonArray{qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height())};
    }

    /// The open capture overlay as the person sees it; view coordinates start at the session's
    /// top-left on the screen.
    static QJsonObject describeOverlay(const QString& path) {
        host::ScreenshotOverlayController* controller = host::ScreenshotOverlayController::shared();
        host::ScreenshotOverlayWindow* overlay = controller ? controller->overlay() : nullptr;
        if (!overlay) return {{"ok", true}, {"open", false}};
        host::ScreenshotOverlayView& view = overlay->view();
        const QPointF origin = view.session().bounds.topLeft();
        QJsonArray items;
        for (const host::ToolbarItem& item : view.toolbar())
            items.append(QJsonObject{{"action", item.action}, {"directive", item.directiveId}, {"label", item.label},
                                     {"enabled", item.enabled}, {"rect", box(item.rect, origin)}});
        QJsonObject reply{{"ok", true},
                          {"open", true},
                          {"mode", int(view.mode())},
                          {"hover", box(view.hoverRect(), origin)},
                          {"selection", box(view.normalizedSelection(), origin)},
                          {"strokes", int(view.strokes().size())},
                          {"tooltip", view.tooltipRect().has_value()},
                          {"items", items}};
        if (!path.isEmpty() && !overlay->panes().isEmpty()) reply.insert("saved", overlay->panes().first()->grab().save(path, "PNG"));
        return reply;
    }

    /// Clicks the selector's match (when there is a selector) and types the command's input there.
    void typeInto(const QJsonObject& command, const Selector& selector, const std::function<void(QJsonObject)>& done) {
        QWidget* target = nullptr;
        if (!selector.empty()) {
            target = pick(selector);
            if (!target) return done(failure(QStringLiteral("nothing matches")));
            const auto [window, at] = windowPoint(target, target->rect().center());
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
        }
        // With no window manager the window may never become active; its own focus widget is
        // where the keyboard goes.
        QWidget* focus = QApplication::focusWidget();
        if (!focus && target) focus = target->window()->focusWidget();
        if (!focus && m_window) focus = m_window->focusWidget();
        if (!focus) return done(failure(QStringLiteral("no widget has the focus")));
        if (target && focus != target && !target->isAncestorOf(focus))
            return done(failure(QStringLiteral("the click left the focus on %1 '%2' (is something over the widget?)")
                                    .arg(QString::fromLatin1(focus->metaObject()->className()), focus->objectName())));
        for (const QChar ch : command.value("input").toString()) {
            QKeyEvent press(QEvent::KeyPress, ch.isLetterOrNumber() && ch.unicode() < 128 ? int(ch.toUpper().unicode()) : 0,
                            Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(focus, &press);
            QApplication::sendEvent(focus, &release);
        }
        return done({{"ok", true}, {"focus", QString::fromLatin1(focus->metaObject()->className())}});
    }

    /// The press and release (or the move) of a click command on its selector's match.
    void pointAt(const QJsonObject& command, const Selector& selector, const std::function<void(QJsonObject)>& done) {
        const QString op = command.value("op").toString();
        QWidget* target = pick(selector);
        if (!target) return done(failure(QStringLiteral("nothing matches")));
        const QPoint inside =
            command.contains("x") ? QPoint(command.value("x").toInt(), command.value("y").toInt()) : target->rect().center();
        const auto [window, at] = windowPoint(target, inside);
        if (!window) return done(failure(QStringLiteral("the widget has no window")));
        // Named before the click: the click may take the widget away (a list built again).
        const QString className = QString::fromLatin1(target->metaObject()->className());
        window->requestActivate();
        QTest::mouseMove(window, at);
        if (op == QLatin1String("click")) {
            const Qt::MouseButton button =
                command.value("button").toString() == QLatin1String("right") ? Qt::RightButton : Qt::LeftButton;
            if (command.value("double").toBool()) QTest::mouseDClick(window, button, {}, at);
            else QTest::mouseClick(window, button, {}, at);
        }
        return done({{"ok", true}, {"class", className}});
    }

    /// The steps of a wheel command, sent to the window at once: a person's wheel does not wait for
    /// the page to finish opening.
    static QJsonObject turnWheel(const QJsonObject& command, const Selector& selector) {
        QWidget* target = pick(selector);
        if (!target) return failure(QStringLiteral("nothing matches"));
        const QPoint inside =
            command.contains("x") ? QPoint(command.value("x").toInt(), command.value("y").toInt()) : target->rect().center();
        const auto [window, at] = windowPoint(target, inside);
        if (!window) return failure(QStringLiteral("the widget has no window"));
        const int notches = command.value("notches").toInt(1);
        QTest::mouseMove(window, at);
        // Through the window system's entry: an event sent to a widget directly is not passed on
        // to its parents when the widget under the pointer ignores it, as a real wheel's is.
        for (int step = 0; step < std::abs(notches); ++step) {
            const QPoint delta(0, notches > 0 ? 120 : -120);
            QWindowSystemInterface::handleWheelEvent(window, QPointF(at), window->mapToGlobal(QPointF(at)), QPoint(),
                                                     delta);
            QWindowSystemInterface::flushWindowSystemEvents();
        }
        return {{"ok", true}};
    }

    /// The press, the moves and the release of a drag command. A drag that starts turns an event
    /// loop of its own inside the move that started it and returns only once the button is up, so
    /// every later step is a single-shot timer of its own (a repeating timer would not fire again
    /// while its own handler is still running).
    void dragOnto(const QJsonObject& command, const Selector& selector, const std::function<void(QJsonObject)>& done) {
        QWidget* source = pick(selector);
        QWidget* target = pick(Selector::from(command.value("to").toObject()));
        if (!source || !target) return done(failure(QStringLiteral("nothing matches the drag's source or target")));
        if (source->window() != target->window()) return done(failure(QStringLiteral("the drag leaves its window")));
        const auto [window, from] = windowPoint(source, source->rect().center());
        const QPoint to = windowPoint(target, target->rect().center()).second;
        if (!window) return done(failure(QStringLiteral("the widget has no window")));
        window->requestActivate();
        QTest::mouseMove(window, from);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        dragStep(QPointer<QWindow>(window), from, to, 1, done);
    }

    void dragStep(QPointer<QWindow> window, QPoint from, QPoint to, int index, std::function<void(QJsonObject)> done) {
        constexpr int kMoves = 12;
        constexpr int kRests = 3;  // moves on the target, so it sees the drag settle before the drop
        if (!window) return done(failure(QStringLiteral("the window went during the drag")));
        if (index > kMoves + kRests) {
            QTest::mouseRelease(window, Qt::LeftButton, {}, to);
            return done({{"ok", true}});
        }
        QTimer::singleShot(30, this, [this, window, from, to, index, done] { dragStep(window, from, to, index + 1, done); });
        QTest::mouseMove(window, from + (to - from) * std::min(index, kMoves) / kMoves);
    }

    /// Runs `then` once the selector's match is enabled and has stayed in one place for a few
    /// polls: pages slide and fade in, and a click during the slide lands where the row was.
    void whenSettled(const Selector& selector, std::function<void()> then) {
        auto* timer = new QTimer(this);
        auto clock = std::make_shared<QElapsedTimer>();
        auto last = std::make_shared<QRect>();
        auto still = std::make_shared<int>(0);
        clock->start();
        timer->setInterval(30);
        connect(timer, &QTimer::timeout, this, [=] {
            QWidget* target = pick(selector);
            const QRect box = target ? QRect(target->mapTo(target->window(), QPoint(0, 0)), target->size()) : QRect();
            *still = target && target->isEnabled() && box == *last ? *still + 1 : 0;
            *last = box;
            if (*still >= 3 || clock->elapsed() > 5'000) {
                timer->stop();
                timer->deleteLater();
                then();
            }
        });
        timer->start();
    }

    /// Polls on a timer so the application runs on meanwhile, as it would with nobody watching.
    void waitFor(const Selector& selector, bool gone, int timeoutMs, std::function<void(QJsonObject)> done) {
        auto* timer = new QTimer(this);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        timer->setInterval(25);
        auto check = [=] {
            const bool found = !matching(selector).isEmpty();
            if (found != gone) {
                timer->deleteLater();
                timer->stop();
                return done({{"ok", true}, {"ms", int(clock->elapsed())}});
            }
            if (clock->elapsed() > timeoutMs) {
                timer->deleteLater();
                timer->stop();
                return done(failure(QStringLiteral("timed out")));
            }
        };
        connect(timer, &QTimer::timeout, this, check);
        timer->start();
    }

    QPointer<host::MainWindow> m_window;
    QSocketNotifier* m_input;
    QByteArray m_pending;
    QList<QJsonObject> m_commands;
    bool m_busy = false;
};

/// The updater's seam described at the top: none unless the journey set the installation root.
std::vector<Override> updaterSeam() {
    const QString root = qEnvironmentVariable("OSTREL_JOURNEY_UPDATE_ROOT");
    if (root.isEmpty()) return {};
    const QByteArray key = QByteArray::fromHex(qgetenv("OSTREL_JOURNEY_UPDATE_KEY"));
    std::vector<Override> overrides;
    overrides.push_back(desktopUpdateRunnerProvider.overrideWith([root, key](Ref& ref) -> DesktopUpdateRunner {
        ProviderContainer* container = &ref.container();
        return [container, root, key](CancelToken token, QString url, qint64 local, std::function<void()> onInstalling,
                                      UpdateProgress onProgress, qint64 remote) -> QCoro::Task<DesktopUpdateResult> {
            DesktopUpdateHost host =
                defaultDesktopUpdateHost(*container->read(schedulerProvider), *container->read(errorReportingProvider),
                                         [] { requestApplicationExit(); });
            host.executablePath = root + QStringLiteral("/bin/ostrel");
            host.publicKey = key;
            return downloadAndInstallDesktopUpdate(std::move(host), std::move(token), std::move(url), local,
                                                   std::move(onInstalling), std::move(onProgress), remote);
        };
    }));
    return overrides;
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::host::HostStartOptions options{.version = QStringLiteral("journey"),
                                           .started = [](ostrel::host::MainWindow& window) { new Driver(window); }};
    options.extraOverrides = updaterSeam();
    return ostrel::host::runHostApplication(argc, argv, options);
}
