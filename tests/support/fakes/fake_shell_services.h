/*
 * Stands in for the shell services: a call leaves its arguments in a public member for the test to
 * read afterwards. Parent widgets, snack durations and router extras are dropped, so a test cannot
 * assert on them. The coroutine fakes wait on nothing, so an awaiting caller carries on at once.
 * Some members work the other way and are filled by the test beforehand, such as the value a sheet
 * closes with or the stickers the catalog knows. The sticker and link fakes compute their answers
 * with small patterns, and the router keeps a stack of pushed pages on top of its visited
 * locations.
 */
#pragma once

// Recording fakes of the app shell's services (snack, loader, menus, sheets, avatars, stickers,
// links, router) for tests of code that calls them.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/providers/blocking_loader_service.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/text/sticker_catalog.h"
#include "app/core/text/url_autolink.h"
#include "app/core/widgets/avatar_warmer.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace ostrel::fakes {

class FakeAppSnackService final : public AppSnackService {
public:
    struct Snack {
        QString message;
        AppSnackType type;
    };
    void showAppSnack(QWidget*, const QString& message, AppSnackType type,
                      std::optional<std::chrono::milliseconds>) override {
        snacks.push_back({message, type});
    }
    QList<Snack> snacks;
};

class FakeBlockingLoaderService final : public BlockingLoaderService {
public:
    // Keeps the text as it is at this moment, so later changes to the message object do not show
    // in lastMessage. A null message is recorded as an empty string.
    void showBlockingLoader(QWidget*, LoaderMessage* message) override {
        shown = true;
        lastMessage = message ? message->text() : QString();
    }
    // Leaves lastMessage in place, so a test can still read it once the loader is gone. Calls are
    // not counted: one hide clears `shown` even after two shows.
    void hideBlockingLoader(QWidget*) override { shown = false; }
    bool shown = false;
    QString lastMessage;
};

class FakeContextMenuService final : public ContextMenuService {
public:
    // Completes before an entry is picked, so the caller's code after the await runs first and the
    // tap comes later, through choose(). A new menu replaces the entries of the one before.
    QCoro::Task<void> showDesktopContextMenu(QWidget*, QPointF position, QList<ContextMenuItem> items,
                                             ContextMenuPlacement placement) override {
        lastPosition = position;
        lastItems = std::move(items);
        lastPlacement = placement;
        co_return;
    }
    /// Runs the action of the entry labelled `label`, as a click would.
    bool choose(const QString& label) {
        // A disabled entry or one without a handler is passed over, so with duplicate labels the
        // first usable one runs. The false result tells the test that nothing was tapped.
        for (const auto& item : lastItems)
            if (item.label == label && item.enabled && item.onTap) {
                item.onTap();
                return true;
            }
        return false;
    }
    QPointF lastPosition;
    QList<ContextMenuItem> lastItems;
    ContextMenuPlacement lastPlacement;
};

class FakeDesktopModalSheetService final : public DesktopModalSheetService {
public:
    // The two lists grow together, so index i in both means the same sheet. An absent title is
    // stored as an empty string and cannot be told from an empty one. Only the page pointer is
    // kept; the page is neither shown nor deleted here.
    QCoro::Task<QVariant> show(QWidget*, QWidget* page, std::optional<QString> title, DesktopModalSize, bool) override {
        pages.push_back(page);
        titles.push_back(title.value_or(QString()));
        co_return closeValue;
    }
    QVariant closeValue;
    QList<QWidget*> pages;
    QStringList titles;
};

class FakeAvatarWarmer final : public AvatarWarmer {
public:
    QCoro::Task<void> warm(const QString& avatarUrl) override {
        warmed.push_back(avatarUrl);
        co_return;
    }
    QStringList warmed;
};

/// Knows the stickers listed in `known` as "pack.sticker".
class FakeStickerCatalog final : public StickerCatalog {
public:
    // The message must be one text fragment holding nothing but the token, apart from outer
    // whitespace. With "cats.wave" in `known`, " [vask:cats.wave] " gives pack "cats" and sticker
    // "wave". The pack ends at the first dot, so "[vask:a.b.c]" splits into "a" and "b.c".
    std::optional<StickerHit> matchFragments(const QList<Fragment>& fragments) const override {
        if (fragments.size() != 1 || !fragments.front().is<TextFragment>()) return std::nullopt;
        static const QRegularExpression token(QStringLiteral(R"(^\[vask:([^.\]]+)\.([^\]]+)\]$)"));
        const auto match = token.match(fragments.front().as<TextFragment>()->text.trimmed());
        if (!match.hasMatch() || !known.contains(match.captured(1) + '.' + match.captured(2))) return std::nullopt;
        return StickerHit{match.captured(1), match.captured(2)};
    }
    QString previewText(const StickerHit&) const override { return QStringLiteral("[Sticker]"); }
    // Writes the form that matchFragments reads back, provided the pack has no dot and neither
    // part contains "]".
    QString encodeToken(const QString& pack, const QString& sticker) const override {
        return QStringLiteral("[vask:") + pack + '.' + sticker + ']';
    }
    QStringList known;
};

class FakeUrlAutolinkSyntax final : public UrlAutolinkSyntax {
public:
    // A scheme is required, so a bare host name is not found. The match runs up to whitespace or
    // "<", which means punctuation directly after the link belongs to the result.
    std::optional<QString> firstUrlIn(const QString& text) const override {
        static const QRegularExpression url(QStringLiteral(R"((?:https?|ftp)://[^\s<]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
        const auto match = url.match(text);
        return match.hasMatch() ? std::optional<QString>(match.captured()) : std::nullopt;
    }
};

class FakeAppRouter final : public AppRouter {
public:
    void go(const QString& path) override { locations.push_back(path); }
    void goWithExtra(const QString& location, const QVariant&) override { locations.push_back(location); }
    void push(const QString& location, const QVariant&) override { pushed.push_back(location); }
    bool canPop() const override { return !pushed.isEmpty(); }
    // Takes back pushes only; `locations` is left alone, and with nothing pushed the call does
    // nothing.
    void pop() override {
        if (!pushed.isEmpty()) pushed.pop_back();
    }
    // A pushed page covers the locations. After go("/a") and push("/b?x=1") this is "/b?x=1", and
    // after pop() it is "/a" again.
    QString currentLocation() const override {
        if (!pushed.isEmpty()) return pushed.back();
        return locations.isEmpty() ? QStringLiteral("/") : locations.back();
    }
    QString currentPath() const override { return currentLocation().section(QLatin1Char('?'), 0, 0); }
    QStringList stackedPaths() const override { return {currentPath()}; }
    bool hasNavigator() const override { return true; }
    Router* urlRouter() override { return nullptr; }
    // A history that grows with go() and goWithExtra() and is not shortened here, whereas `pushed`
    // holds just the pages not yet popped.
    QStringList locations;
    QStringList pushed;
};

}  // namespace ostrel::fakes
