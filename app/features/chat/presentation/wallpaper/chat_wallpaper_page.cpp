/*
 * Lets the user change one conversation's background picture while a preview shows the result. The
 * controls do not edit the shown entry themselves: they call the ChatWallpaperNotifier, and
 * render(), which watches that provider, copies the conversation's entry, updates the preview and
 * builds fresh controls. There are two sets of controls, a desktop panel and a touch layout, and
 * the page's scope decides between them each time they are built. Picking runs as a coroutine that
 * may outlast the page, so it works on local copies and checks that the page still exists before
 * touching it again.
 */
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_page.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/last_pick_directory.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/features/chat/presentation/wallpaper/chat_surface_preview.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The picked file is over ChatWallpaperNotifier::maxImageBytes; it was not read.
class WallpaperFileTooLarge : public AppException {
public:
    using AppException::AppException;
};

QString systemWallpaperPick(QWidget* parent, const QString& startFolder, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    const QString filter = QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
    return QFileDialog::getOpenFileName(parent, QString(), startFolder, filter);
}

// Font and colour are set inside the theme callback, since both come from the current
// ThemeContext. `role` is a pointer to a palette member, so the colour is looked up anew on each
// run. `style` is held by reference and must therefore outlive the label.
QLabel* wallpaperLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        // Starts from the label's own palette, so only the text colour changes and the other roles
        // stay.
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

// The pixmap is drawn in the callback, not once up front, because the menuIcon colour is baked
// into it. The label's device pixel ratio goes along so that the glyph is drawn for the screen's
// scale.
QLabel* wallpaperIcon(int codePoint, int size, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(size, size);
    followTheme(icon, [icon, codePoint, size] {
        icon->setPixmap(AppIcons::pixmap(codePoint, size, ThemeContext::instance().palette().menuIcon,
                                         icon->devicePixelRatioF()));
    });
    return icon;
}

/// A hint under a card of the touch layout.
QLabel* wallpaperHint(const QString& text, QWidget* parent) {
    QLabel* hint = wallpaperLabel(text, AppTextStyles::bodySmall(), &AppPalette::textTertiary, parent);
    hint->setWordWrap(true);
    hint->setContentsMargins(20, 8, 20, 0);
    return hint;
}

/// A row of the touch layout: icon, title and a chevron, or a spinner in its place while busy
/// (taps are ignored then).
class WallpaperTouchRow final : public QWidget {
public:
    // `busy` is fixed for the row's lifetime: it picks the cursor and decides between spinner and
    // chevron here. A change of the page's busy state therefore needs a new row, which is why
    // setBusy() rebuilds the touch controls.
    WallpaperTouchRow(int icon, const QString& title, bool busy, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_busy(busy), m_onTap(std::move(onTap)) {
        setObjectName(title);
        setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        row->addWidget(wallpaperIcon(icon, 20, this));
        row->addWidget(wallpaperLabel(title, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, this), 1);
        if (busy) {
            auto* spinner = new CircularProgressIndicator(16, 2, this);
            spinner->setFixedSize(20, 20);
            row->addWidget(spinner);
        } else {
            row->addWidget(wallpaperIcon(icons::kChevronRight, 20, this));
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only inside the row: Qt sends the release to the widget that was
        // pressed, so sliding off before letting go cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_busy && m_onTap)
            m_onTap();
    }

private:
    bool m_busy;
    std::function<void()> m_onTap;
};

}  // namespace

// Built once, on the first call. The entries carry no dot or wildcard, as systemWallpaperPick puts
// "*." in front of each.
const QStringList& ChatWallpaperPage::pickableExtensions() {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("webp")};
    return extensions;
}

// An empty `picker` is replaced by the system dialog, so pick() can call m_picker without testing
// it. The column and the preview must exist before renderNow(), because render() hands the entry
// to the preview and adds the controls to the column.
ChatWallpaperPage::ChatWallpaperPage(ProviderContainer& container, QString chatId, WallpaperFilePicker picker,
                                     QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_picker(picker ? std::move(picker) : WallpaperFilePicker(systemWallpaperPick)) {
    setObjectName(QStringLiteral("chatWallpaperPage"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The preview gets the local time from the provided clock once, at construction; it is not
    // refreshed by later renders.
    const std::shared_ptr<const Clock> clock = *container.read(clockProvider);
    const QTime now = clock->now().toLocalTime().time();
    m_preview = new ChatSurfacePreview(std::nullopt, std::nullopt, now, {}, {}, this);
    m_preview->setMinimumHeight(220);
    // The stretch of 1 gives the preview the height left over by the controls, which are added
    // below it without stretch.
    m_column->addWidget(m_preview, 1);
    fillWithPaletteRole(this, &AppPalette::card);
    renderNow();
}

// Compares the stored entry with the copy from the last run and stops when they are equal.
// m_rendered is needed for the first run: a conversation without a picture has no entry then and
// m_entry is empty too, so the comparison alone would return before any controls were built.
void ChatWallpaperPage::render() {
    ChatWallpaperNotifier& store = watch(chatWallpaperProvider);
    const WallpaperEntry* found = store.state().find(m_chatId);
    // Copied, because `found` points into the notifier's state while the page has to keep the old
    // value to compare with next time.
    std::optional<WallpaperEntry> entry = found ? std::optional<WallpaperEntry>(*found) : std::nullopt;
    // Other conversations' changes leave this page as it is.
    if (m_rendered && entry == m_entry) return;
    m_rendered = true;
    m_entry = std::move(entry);
    // The entry and its image path are handed over together or are both absent. rebuildControls()
    // comes after m_entry is set, since the builders read it.
    m_preview->setWallpaper(m_entry, m_entry ? std::optional<QString>(store.imagePathOf(*m_entry)) : std::nullopt);
    rebuildControls();
}

// A page can be shown many times, so m_chromePlaced keeps the chrome from being placed twice.
void ChatWallpaperPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    // Only a shown page knows whether a sheet holds it.
    placeGroupPageChrome(container(), this, m_column, activeAppLocalizations().chatWallpaperTitle());
    // The constructor chose a layout before the page was shown. If the scope found now says
    // otherwise, for example a sheet where the touch layout was built, the controls are replaced;
    // if it agrees, they stay.
    if ((groupPageScope(container(), this) != nullptr) != m_desktopControls) rebuildControls();
}

// Only the touch rows display the busy state, so only they are rebuilt. The desktop panel looks
// the same throughout, and there the check at the start of pick() is what stops a second pick.
void ChatWallpaperPage::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    if (!m_desktopControls) rebuildControls();
}

// Chooses the layout afresh and swaps the whole block, so the builders never have to update
// existing widgets.
void ChatWallpaperPage::rebuildControls() {
    m_desktopControls = groupPageScope(container(), this) != nullptr;
    if (m_controls) {
        // The old block stays in the column until it is really deleted. Hiding it takes it out of
        // the layout, so old and new are not shown together. deleteLater() is needed because this
        // can run from a tap on one of its own rows, whose handler still has to return.
        m_controls->hide();
        m_controls->deleteLater();
    }
    m_controls = m_desktopControls ? buildDesktopControls() : buildMobileControls();
    m_column->addWidget(m_controls);
    // Shown now, not on the next turn: a pick's dialog runs before the loop gets there.
    if (isVisible()) m_controls->show();
}

// Button callbacks cannot await, so the coroutine is started detached here. pick() itself turns a
// failure to read or store into a snack.
void ChatWallpaperPage::startPick() { fireAndForget(pick(), QStringLiteral("chatWallpaperPick")); }

// Without an entry there is one card to choose a picture plus a hint. With one, the first card
// shows the file name and offers to replace or remove it, and a second holds the colour matching
// toggle.
QWidget* ChatWallpaperPage::buildDesktopControls() {
    const AppLocalizations& texts = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("chatWallpaperDesktopControls"));
    fillWithPaletteRole(area, &AppPalette::canvas);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto onPick = [this] { startPick(); };
    if (!m_entry) {
        column->addWidget(new PanelCard({new PanelActionRow(scheduler, texts.chatWallpaperChoosePhoto(), {},
                                                            icons::kPhotoLibrary, false, false, onPick)},
                                        true, area));
        column->addSpacing(8);
        column->addWidget(new PanelSectionTitle(texts.chatWallpaperEmptyHint(), area));
        return area;
    }
    // Remove and follow capture the container and the id by value and reach the store without the
    // page. Only onPick uses `this`, which holds because the controls are children of the page.
    const QString chatId = m_chatId;
    ProviderContainer* owner = &container();
    column->addWidget(new PanelCard(
        {new PanelInfoRow(container(), {.label = texts.chatWallpaperCurrentLabel(), .value = m_entry->sourceName}),
         new PanelActionRow(scheduler, texts.chatWallpaperRepick(), {}, icons::kPhotoLibrary, false, false, onPick),
         new PanelActionRow(scheduler, texts.chatWallpaperRemove(), {}, icons::kLayersClear, false, false,
                            [owner, chatId] { owner->read(chatWallpaperProvider).remove(chatId); })},
        true, area));
    column->addSpacing(12);
    column->addWidget(new PanelCard({new PanelToggleRow(scheduler, texts.chatWallpaperFollow(), texts.chatWallpaperFollowHint(),
                                                        m_entry->follow, [owner, chatId](bool follow) {
                                                            owner->read(chatWallpaperProvider).setFollow(chatId, follow);
                                                        })},
                                    true, area));
    return area;
}

// Offers the same actions as the desktop panel, built from touch rows. Only the rows that start a
// pick receive m_busy; the remove row passes false and keeps reacting while a pick is running.
QWidget* ChatWallpaperPage::buildMobileControls() {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("chatWallpaperTouchControls"));
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);
    auto onPick = [this] { startPick(); };
    if (!m_entry) {
        column->addWidget(new SectionCard(
            new WallpaperTouchRow(icons::kPhotoLibrary, texts.chatWallpaperChoosePhoto(), m_busy, onPick, nullptr), area));
        column->addWidget(wallpaperHint(texts.chatWallpaperEmptyHint(), area));
        return area;
    }
    const QString chatId = m_chatId;
    ProviderContainer* owner = &container();
    // Created without a parent, since the SectionCard further down receives it as its content.
    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto* info = new QWidget(rows);
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(16, 16, 16, 16);
    infoRow->addWidget(wallpaperLabel(texts.chatWallpaperCurrentLabel(), AppTextStyles::bodyLarge(), &AppPalette::textPrimary, info));
    QLabel* value = wallpaperLabel(m_entry->sourceName, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, info);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMinimumWidth(0);
    // QLabel does not shorten text by itself, so a name wider than 220 pixels in the label's font
    // is cut here and ends in an ellipsis.
    value->setText(value->fontMetrics().elidedText(m_entry->sourceName, Qt::ElideRight, 220));
    infoRow->addWidget(value, 1);
    list->addWidget(info);
    list->addWidget(new OptionRowSeparator(rows));
    list->addWidget(new WallpaperTouchRow(icons::kPhotoLibrary, texts.chatWallpaperRepick(), m_busy, onPick, rows));
    list->addWidget(new OptionRowSeparator(rows));
    list->addWidget(new WallpaperTouchRow(icons::kLayersClear, texts.chatWallpaperRemove(), false,
                                          [owner, chatId] { owner->read(chatWallpaperProvider).remove(chatId); }, rows));
    column->addWidget(new SectionCard(rows, area));
    column->addSpacing(12);
    auto* followRow = new QWidget;
    auto* follow = new QHBoxLayout(followRow);
    follow->setContentsMargins(16, 8, 16, 8);
    follow->addWidget(wallpaperLabel(texts.chatWallpaperFollow(), AppTextStyles::bodyLarge(), &AppPalette::textPrimary, followRow), 1);
    follow->addWidget(new AppSwitch(m_entry->follow, [owner, chatId](bool on) {
        owner->read(chatWallpaperProvider).setFollow(chatId, on);
    }, false, 1.0, followRow));
    column->addWidget(new SectionCard(followRow, area));
    column->addWidget(wallpaperHint(texts.chatWallpaperFollowHint(), area));
    return area;
}

// Runs dialog, checks, reading and storing in one try block, then clears the busy state and
// reports. A cancelled dialog gives an empty path, skips the storing and ends like a success,
// without a snack.
QCoro::Task<void> ChatWallpaperPage::pick() {
    if (m_busy) co_return;
    setBusy(true);
    // The page may be destroyed while the dialog is open or the picture is being stored. The
    // container pointer and the id are copied to locals for the same reason, so later steps need
    // no member.
    QPointer<ChatWallpaperPage> self(this);
    ProviderContainer* owner = &container();
    const QString chatId = m_chatId;
    std::exception_ptr failure;
    try {
        Preferences* preferences = (*owner->read(preferencesStoreProvider)).get();
        const QString start = LastPickDirectory::chatWallpaper.startFolder(preferences);
        const QString chosen = m_picker(this, start, pickableExtensions());
        // The dialog has run an event loop, so the page is tested before anything else happens; if
        // it is gone, the chosen file is dropped.
        if (!self) co_return;
        if (!chosen.isEmpty()) {
            // Done before the size check, so a file that is refused below still counts as the last
            // pick.
            LastPickDirectory::chatWallpaper.remember(preferences, chosen);
            const QFileInfo info(chosen);
            // The size comes from the file system, so an oversized file is never read.
            if (info.size() > ChatWallpaperNotifier::maxImageBytes)
                throw WallpaperFileTooLarge(QStringLiteral("Wallpaper file over the size bound"));
            QFile file(chosen);
            if (!file.open(QIODevice::ReadOnly))
                throw AppException(QStringLiteral("Cannot read %1: %2").arg(info.fileName(), file.errorString()));
            // One byte more than the bound is requested to notice a file that grew after its size
            // was taken. A file of exactly the bound passes; one that is now five bytes over
            // yields bound + 1 bytes and is refused, without reading the rest.
            QByteArray bytes = file.read(ChatWallpaperNotifier::maxImageBytes + 1);
            if (bytes.size() > ChatWallpaperNotifier::maxImageBytes)
                throw WallpaperFileTooLarge(QStringLiteral("Wallpaper file grew over the size bound"));
            file.close();
            QCoro::Task<void> storing = owner->read(chatWallpaperProvider).setWallpaper(chatId, std::move(bytes), info.fileName());
            co_await std::move(storing);
        }
    } catch (...) {
        // Kept for later instead of being reported here, so that the page check and the end of the
        // busy state are written once for success and failure.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Comes before the snack, so the rows accept taps again by the time the error is shown.
    self->setBusy(false);
    if (!failure) co_return;
    QString text;
    try {
        // Thrown again only to sort it by type. An oversized file gets its own text; anything
        // else, such as the "Cannot read" exception above, goes through humanError().
        std::rethrow_exception(failure);
    } catch (const WallpaperFileTooLarge&) {
        text = activeAppLocalizations().errorFileTooLarge();
    } catch (...) {
        text = humanError(failure);
    }
    showPageSnack(*owner, PageContext{self.data(), QPointer<QObject>(self.data())}, text, AppSnackType::error);
}

}  // namespace ostrel
