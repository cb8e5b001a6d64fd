/*
 * Lists one conversation's files by category and carries out what can be done with them: view,
 * copy, forward, download, show in their folder or locate in the chat. render() watches the file
 * provider, stores the list in m_files and gives the filter view a builder, buildCategoryPage(),
 * which reads that list back and makes the rows. A tap goes to open() and a menu gesture to
 * showActions(), whose entries come from actionsFor(). onDesktop() chooses between the modal sheet
 * and the full page. Downloads and saves hold the page through a QPointer across their waits,
 * since it can be closed meanwhile.
 */
#include "app/features/chat/presentation/media/conversation_files_page.h"

#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/swipe_filter_view.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/logic/attachment_clipboard.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/features/viewer/logic/image_save_policy.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The list's separator: a hairline indented past the leading picture.
class FilesRowDivider final : public QWidget {
public:
    explicit FilesRowDivider(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Filled edge to edge, because the viewport behind has the canvas colour and would show
        // through to the left of the line.
        painter.fillRect(rect(), ThemeContext::instance().palette().surface);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        // 64 is the row's 16 px padding, its 36 px picture and the 12 px gap, so the line begins
        // where the text does.
        painter.drawLine(QPointF(64, 0.5), QPointF(width(), 0.5));
    }
};

/// One file: its picture or badge, the name and a line of facts.
class ConversationFileRow final : public QWidget {
public:
    // `inSheet` selects the menu gesture: a secondary click in the sheet, a long press on the full
    // page. The facts are composed once, here, so the time label is measured from the clock at
    // this moment and does not advance until the row is built again.
    ConversationFileRow(ProviderContainer& container, const ConversationFile& file, DownloadKind kind, bool inSheet,
                        std::function<void()> onTap, std::function<void()> onMenu, QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(QStringLiteral("conversationFileRow"));
        setAutoFillBackground(false);
        const AppLocalizations& l10n = activeAppLocalizations();
        const QString name = file.name().isEmpty() ? l10n.chatMediaUnnamedFile() : file.name();
        const bool isImage = file.fragment.kind == QLatin1String("image");
        // Only an image supplies a picture source. For other kinds both strings stay empty and the
        // leading widget is left with the name.
        const QString localPath = isImage ? file.fragment.localPath.value_or(QString()) : QString();
        const QString imageUrl = isImage ? Env::resolveFileUrl(file.fragment.url) : QString();

        QStringList facts{downloadKindLabel(l10n, kind)};
        // A missing size and a size of 0 are treated alike and add nothing. A file of 2048 bytes
        // with a time label gets three facts, kind, size and time, while one with neither shows
        // its kind alone.
        if (file.fragment.size.value_or(0) > 0) facts.append(humanFileSize(*file.fragment.size));
        const QString time = downloadTimeLabel(file.emittedAt, (*container.read(clockProvider))->nowMs());
        if (!time.isEmpty()) facts.append(time);

        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new FileTypeLeading(container, name, localPath, imageUrl, 36), 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        m_name = new ElidedLabel(name);
        column->addWidget(m_name);
        m_facts = new ElidedLabel(facts.join(QStringLiteral(" · ")));
        column->addWidget(m_facts);
        row->addLayout(column, 1);
        // Fonts and colours are set inside the theme callback so that the labels follow a theme
        // change while the row is on screen.
        followTheme(this, [this] {
            const ThemeContext& theme = ThemeContext::instance();
            m_name->setFont(theme.font(AppTextStyles::bodyMedium()));
            m_name->setColor(theme.palette().textPrimary);
            m_facts->setFont(theme.font(AppTextStyles::labelSmall()));
            m_facts->setColor(theme.palette().textTertiary);
            update();
        });

        Scheduler& scheduler = **container.read(schedulerProvider);
        InkCallbacks callbacks{.onTap = std::move(onTap)};
        if (inSheet)
            callbacks.onSecondaryTapUp = [onMenu](const TapUpDetails&) { onMenu(); };
        else
            callbacks.onLongPress = onMenu;
        auto* surface = new InkSurface(scheduler, content, std::move(callbacks),
                                       {.padding = QMargins(16, 12, 16, 12), .desktopRow = inSheet});
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // The hold gets the same condition as the long-press callback above; the two have to
        // change together.
        outer->addWidget(new LongPressHold(scheduler, surface, !inSheet));
        repaintOnThemeChange(this);
    }

    QString name() const { return m_name->text(); }
    QString facts() const { return m_facts->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::instance().palette().surface);
    }

private:
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_facts = nullptr;
};

}  // namespace

// The kind carried by the fragment wins for images, audio and video, and the name decides for the
// rest. A fragment of kind "video" named "notes.txt" is still a video, while one of kind "file" is
// judged by its name.
DownloadKind conversationFileKind(const ConversationFile& file) {
    const QString& kind = file.fragment.kind;
    if (kind == QLatin1String("image")) return DownloadKind::image;
    if (kind == QLatin1String("audio")) return DownloadKind::audio;
    if (kind == QLatin1String("video")) return DownloadKind::video;
    return downloadKindFromName(file.name());
}

ConversationFilesPage::ConversationFilesPage(ProviderContainer& container, QString chatId,
                                             std::function<void(const QString&)> onLocateMessage, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_onLocateMessage(std::move(onLocateMessage)) {
    setObjectName(QStringLiteral("conversationFilesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// True when a desktop modal scope is found starting from this widget, false when there is no
// lookup service. The answer depends on where the page sits in the widget tree, so it means
// something only once the page has been placed there; the constructor does not ask.
bool ConversationFilesPage::onDesktop() {
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container().read(desktopModalScopeLookupProvider);
    return lookup && lookup->of(this) != nullptr;
}

// Replaces whatever is below the header. The header is decided on the first call, not in the
// constructor, because onDesktop() needs the page in its final place. It is added before the first
// body and therefore stays on top; in the sheet none is added.
void ConversationFilesPage::setBody(QWidget* body) {
    if (!m_headerChecked) {
        m_headerChecked = true;
        if (!onDesktop()) {
            const AppLocalizations& l10n = activeAppLocalizations();
            auto* back = new AppBackButton(icons::kArrowBackIosNew, {}, l10n.commonBack(), &container());
            layout()->addWidget(new FrostedAppBar(l10n.downloadsTitle(), {.leading = back, .centerTitle = true}));
        }
    }
    if (m_body) {
        layout()->removeWidget(m_body);
        // Deferred because this can run inside a callback of the old body, as when its filter
        // changes and renderNow() is called from there.
        m_body->deleteLater();
    }
    m_body = body;
    static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
}

// Ends in one of three bodies: a loading view, an empty state or the filter view. The first two
// replace the filter view, so they also clear m_view, which would otherwise point at a widget
// about to be deleted; the next non-empty list then creates a new one.
void ConversationFilesPage::render() {
    const AsyncValue<QList<ConversationFile>> files = watch(conversationFilesProvider(m_chatId));
    const AppLocalizations& l10n = activeAppLocalizations();
    // Only a first load shows the loading view. During a reload that still has the earlier value,
    // the list stays up.
    if (!files.hasValue() && files.isLoading()) {
        m_view = nullptr;
        setBody(new AppLoadingView);
        return;
    }
    // An error gives an empty list even if an older value is held, so it ends in the empty state
    // below.
    const QList<ConversationFile> list = files.hasValue() && !files.hasError() ? files.value() : QList<ConversationFile>();
    if (list.isEmpty()) {
        m_files.clear();
        m_view = nullptr;
        setBody(new EmptyState(icons::kFolderOutline, l10n.conversationFilesEmpty()));
        return;
    }
    // Compared before m_files is overwritten. The assignment in turn has to come before the view
    // is created or rebuilt, since buildCategoryPage() reads m_files and not this local list.
    const bool changed = list != m_files;
    m_files = list;
    const bool locked = !onDesktop();
    SwipeFilterConfig<DownloadCategory> config{
        .filters = fileListCategories(),
        .selected = m_category,
        .labelOf = [](const DownloadCategory& c) { return downloadCategoryLabel(activeAppLocalizations(), c); },
        .onChanged =
            [this](const DownloadCategory& c) {
                // Stored first, because renderNow() builds the next config from m_category.
                m_category = c;
                renderNow();
            },
        .builder = [this](const DownloadCategory& c) { return buildCategoryPage(c); },
        .paged = true,
        .swipeLocked = locked,
    };
    if (!m_view) {
        m_view = new SwipeFilterView<DownloadCategory>(std::move(config));
        setBody(m_view);
        return;
    }
    m_view->update(std::move(config));
    // A change of filter alone arrives here with the same list, so the pages already built are
    // kept. Only different files make them stale.
    if (changed) m_view->rebuildPages();
}

// Builds one filter's page from the current m_files. A category without matches gets its own empty
// state, even though the conversation has files in others.
QWidget* ConversationFilesPage::buildCategoryPage(DownloadCategory category) {
    QList<ConversationFile> shown;
    // `all` lets every file through without working out its kind; otherwise the kind is mapped to
    // its category and compared.
    for (const ConversationFile& file : std::as_const(m_files))
        if (category == DownloadCategory::all || categoryOfKind(conversationFileKind(file)) == category) shown.append(file);
    if (shown.isEmpty()) return new EmptyState(icons::kFolderOutline, activeAppLocalizations().conversationFilesEmpty());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("conversationFilesList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool inSheet = onDesktop();
    for (int i = 0; i < shown.size(); ++i) {
        if (i > 0) column->addWidget(new FilesRowDivider);
        // A copy, because the row's callbacks run long after `shown` has gone out of scope.
        const ConversationFile file = shown.at(i);
        column->addWidget(new ConversationFileRow(
            container(), file, conversationFileKind(file), inSheet, [this, file] { open(file); },
            [this, file] { fireAndForget(showActions(file), QStringLiteral("conversation file menu")); }));
    }
    column->addStretch(1);
    scroll->setWidget(list);
    // Colours the area around the rows, such as the space the stretch leaves under a short list.
    // The palette is set again on each theme change, as it holds a fixed colour.
    followTheme(scroll, [scroll] {
        QPalette colours = scroll->viewport()->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        scroll->viewport()->setPalette(colours);
        scroll->viewport()->setAutoFillBackground(true);
    });
    return scroll;
}

// Composes the name a file is stored under from the chat, the time it was sent and its fragment.
// download() saves under this name and downloadedPath() searches for it, so both have to go
// through here or an earlier download would not be recognised. Without an archiver the name is
// empty.
QString ConversationFilesPage::downloadName(const ConversationFile& file) {
    const std::shared_ptr<FileArchiver> archiver = *container().read(fileArchiverProvider);
    if (!archiver) return {};
    const ChatRows chats = container().read(chatListProvider).state().items;
    return composeChatMediaDownloadName(*archiver, m_chatId, chats, file.emittedAt, file.fragment);
}

std::optional<QString> ConversationFilesPage::downloadedPath(const ConversationFile& file) {
    return downloadedCopyPath(container().read(downloadsProvider).state(), downloadName(file));
}

// Builds the entries when the menu is opened, so they reflect the downloads known at that moment.
// Copying is for the kind "file" only, forwarding is for every kind, and a saved copy turns the
// download entry into one that shows it in its folder.
QList<AppSheetAction> ConversationFilesPage::actionsFor(const ConversationFile& file) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const QColor ink = ThemeContext::instance().palette().menuIcon;
    const QString url = Env::resolveFileUrl(file.fragment.url);
    const QString kind = file.fragment.kind;
    const bool isImage = kind == QLatin1String("image");
    const QString displayName = file.name().isEmpty() ? l10n.chatMediaUnnamedFile() : file.name();
    // Other kinds are not looked up, so an audio file already downloaded still gets the download
    // entry, and download() then answers that the copy exists.
    const std::optional<QString> savedPath = kind == QLatin1String("file") ? downloadedPath(file) : std::nullopt;
    const bool desktop = onDesktop();
    const std::optional<QString> localPath = file.fragment.localPath;
    // The entries are closures that can run after the page is gone, so they hold it weakly and
    // test it before use. The container is held as a plain pointer and has to outlive them.
    QPointer<ConversationFilesPage> page(this);
    ProviderContainer* container = &this->container();

    QList<AppSheetAction> actions;
    if (kind == QLatin1String("file")) {
        actions.append({l10n.commonCopyFile(), AppIcons::icon(icons::kContentCopy, ink), false, false,
                        [page, container, savedPath, displayName, localPath, url] {
                            if (!page) return;
                            ClipboardCopyServices services{*container->read(platformServiceProvider),
                                                           *container->read(fileCacheProvider),
                                                           *container->read(schedulerProvider),
                                                           [page](const QString& text, AppSnackType type) {
                                                               // Tested again here, because the message can come
                                                               // after a wait in the copy, long after the check at
                                                               // the top of the entry.
                                                               if (page) page->showSnack(text, int(type));
                                                           }};
                            fireAndForget(copyAttachmentFileToClipboard(
                                              page.data(), std::move(services), savedPath, displayName, localPath,
                                              [page] {
                                                  if (page)
                                                      page->showSnack(activeAppLocalizations().commonCopied(),
                                                                      int(AppSnackType::success));
                                              },
                                              url),
                                          QStringLiteral("copy conversation file"));
                        }});
    }
    actions.append({l10n.commonForward(), AppIcons::icon(icons::kForward, ink), false, false,
                    [page, container, displayName, localPath, url] {
                        if (!page) return;
                        fireAndForget(forwardRemoteFile(PageContext{page.data(), page.data()}, container, displayName,
                                                        localPath, url),
                                      QStringLiteral("forward conversation file"));
                    }});
    if (savedPath) {
        actions.append({FinderService::revealLabel(l10n), AppIcons::icon(icons::kFolderOpen, ink), false, false,
                        [container, path = *savedPath] {
                            FinderService finder(*container->read(methodChannelBusProvider));
                            fireAndForget(finder.revealInFinder(path), QStringLiteral("reveal conversation file"));
                        }});
    } else {
        // The label matches the path download() takes: an image on the full page goes through
        // saveImage() and reads as a save, anything else is a download.
        actions.append({isImage && !desktop ? l10n.commonSave() : l10n.chatDownload(), AppIcons::icon(icons::kFileDownload, ink),
                        false, false, [page, file, url] {
                            if (page) fireAndForget(page->download(file, url), QStringLiteral("download conversation file"));
                        }});
    }
    if (desktop) {
        actions.append({l10n.chatActionOpenExternal(), AppIcons::icon(icons::kOpenInNew, ink), false, false,
                        [page, file] {
                            if (page) page->open(file);
                        }});
    }
    // A file without a message id has nothing to scroll to, so the entry is left out.
    if (!file.messageId.isEmpty()) {
        actions.append({l10n.conversationFilesLocate(), AppIcons::icon(icons::kChatBubbleOutlineAlt, ink), false, false,
                        [page, file] {
                            if (page) page->locate(file);
                        }});
    }
    return actions;
}

// Takes the file by value: the coroutine is started without being awaited and must not depend on
// the row's copy while the menu is open.
QCoro::Task<void> ConversationFilesPage::showActions(ConversationFile file) {
    QList<AppSheetAction> actions = actionsFor(file);
    auto showing = showAdaptiveActionMenu(this, std::move(actions));
    co_await std::move(showing);
}

void ConversationFilesPage::open(const ConversationFile& file) {
    const QString url = Env::resolveFileUrl(file.fragment.url);
    const QString localPath = file.fragment.localPath.value_or(QString());
    // Either source is enough for the viewer; with neither, the tap does nothing.
    if (url.isEmpty() && localPath.isEmpty()) return;
    const bool isImage = file.fragment.kind == QLatin1String("image");
    openFileViewer(container(), this,
                   ViewerContent{.type = isImage ? ViewerContentType::image : ViewerContentType::file,
                                 .url = url,
                                 .localPath = localPath,
                                 .name = file.name()});
}

// Closes the page first and reports the message afterwards. No member may be used after the pop,
// and `file` itself may belong to a menu entry that goes with the page. Without a callback the
// page just closes.
void ConversationFilesPage::locate(const ConversationFile& file) {
    const QString messageId = file.messageId;
    const std::function<void(const QString&)> onLocate = m_onLocateMessage;
    // Closing the sheet destroys this page: everything needed afterwards is copied first.
    popModalResult(container(), this, {});
    if (onLocate) onLocate(messageId);
}

// `type` is an AppSnackType passed as an int and cast back here, so callers have to pass one of
// its values. Without a snack service the message is dropped.
void ConversationFilesPage::showSnack(const QString& text, int type) {
    if (const std::shared_ptr<AppSnackService> snacks = *container().read(appSnackServiceProvider))
        snacks->showAppSnack(this, text, AppSnackType(type));
}

// Settles the cases that need no transfer first: no link, then an image on the full page, which is
// saved by policy, then a copy already downloaded. Only after these does it announce a start and
// wait for the transfer. The parameters are values because they have to survive that wait.
QCoro::Task<void> ConversationFilesPage::download(ConversationFile file, QString url) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (url.isEmpty()) {
        showSnack(l10n.chatDownloadNoLink(), int(AppSnackType::error));
        co_return;
    }
    const QString name = downloadName(file);
    if (file.fragment.kind == QLatin1String("image") && !onDesktop()) {
        auto saving = saveImage(name, url);
        // Nothing after this wait touches the page, which may have been closed by then.
        co_await std::move(saving);
        co_return;
    }
    if (downloadedCopyPath(container().read(downloadsProvider).state(), name)) {
        showSnack(l10n.viewerAlreadyInDownloads(), int(AppSnackType::info));
        co_return;
    }
    // There is no photo library to save into here: an image downloads as a file does.
    showSnack(l10n.chatDownloadStarted(), int(AppSnackType::info));
    // Taken before the wait, while the page is certainly alive; afterwards `this` may dangle and
    // only this pointer can tell.
    QPointer<ConversationFilesPage> page(this);
    DownloadsNotifier& downloads = container().read(downloadsProvider);
    std::exception_ptr failure;
    try {
        auto downloading = downloads.download(url, name);
        co_await std::move(downloading);
    } catch (const TransferStopped&) {
        co_return;  // paused or cancelled in Files, which shows it
    } catch (...) {
        // Kept for later so that one test of the page covers both the success and the failure
        // message.
        failure = std::current_exception();
    }
    if (!page) co_return;
    if (failure)
        page->showSnack(activeAppLocalizations().viewerDownloadFailed(humanError(failure)), int(AppSnackType::error));
    else
        page->showSnack(activeAppLocalizations().viewerDownloaded(name), int(AppSnackType::success));
}

// Saves an image where the user's policy says and reports the result. Each way out of the try
// block leaves exactly one trace: an outcome, `denied` or `failure`; a stopped transfer returns
// without a message.
QCoro::Task<void> ConversationFilesPage::saveImage(QString name, QString url) {
    QPointer<ConversationFilesPage> page(this);
    // Read once, before the wait, so the failure message below matches the policy the save ran
    // under even if the preference changes meanwhile.
    const ImageSavePolicy policy = readImageSavePolicy(container().read(preferencesStoreProvider)->get());
    std::optional<ImageSaveOutcome> outcome;
    std::exception_ptr failure;
    bool denied = false;
    try {
        auto saving = saveImagePerPolicy(policy, imageSaveDepsOf(container()), name, url);
        outcome = co_await std::move(saving);
    } catch (const AlbumAccessDeniedException&) {
        denied = true;
    } catch (const TransferStopped&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page) co_return;
    const AppLocalizations& l10n = activeAppLocalizations();
    if (denied) {
        page->showSnack(l10n.chatAlbumPermissionDenied(), int(AppSnackType::error));
    } else if (failure) {
        const QString error = humanError(failure);
        // Under the downloads policy the failure is worded as a failed download; under any other
        // policy it is a failed image save.
        page->showSnack(policy == ImageSavePolicy::downloads ? l10n.viewerDownloadFailed(error) : l10n.chatSaveImageFailed(error),
                        int(AppSnackType::error));
    } else {
        // The outcome is certain to be set here, since a save that threw has either returned or
        // taken one of the branches above. It names where the image really went, so the message
        // follows it and not the policy.
        switch (*outcome) {
        case ImageSaveOutcome::album: page->showSnack(l10n.chatSavedToAlbum(), int(AppSnackType::success)); break;
        case ImageSaveOutcome::downloads: page->showSnack(l10n.viewerDownloaded(name), int(AppSnackType::success)); break;
        case ImageSaveOutcome::both:
            page->showSnack(l10n.chatSavedToAlbumAndDownloads(), int(AppSnackType::success));
            break;
        }
    }
}

// The page is created without a parent and handed to pushAsModal(), which gives it its place in
// the tree; onDesktop() relies on that. The task completes once the modal's own task does.
QCoro::Task<void> openConversationFiles(ProviderContainer& container, QWidget* context, QString chatId,
                                        std::function<void(const QString&)> onLocateMessage) {
    auto* page = new ConversationFilesPage(container, chatId, std::move(onLocateMessage));
    auto showing = pushAsModal(container, context, page, activeAppLocalizations().downloadsTitle());
    co_await showing;
}

}  // namespace ostrel
