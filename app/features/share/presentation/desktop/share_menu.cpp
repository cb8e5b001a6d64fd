/*
 * Shares a text or a file from a page by opening a context menu whose entries act on the
 * clipboard, a mail composer or the file manager. Text, message and file requests narrow down to a
 * ShareTarget, which present() shows with the entries from shareMenuItems(). A file without a
 * usable local copy is first downloaded to a temporary path, because the entries work on local
 * paths. present() and snack() check the page and the container on entry, since a download may
 * outlast either.
 */
#include "app/features/share/presentation/desktop/share_menu.h"

#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <chrono>

namespace ostrel {

namespace {

class SystemShareDesktop final : public ShareDesktop {
public:
    explicit SystemShareDesktop(MethodChannelBus* bus) : m_bus(bus) {}

    void copyText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
    void copyFile(const QString& path, const QString& mime) override {
        auto* data = new QMimeData;
        // The path is made absolute first, because a relative one would give a URL that means
        // nothing to the program that pastes it.
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        data->setUrls({url});
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
        if (mime.startsWith(QLatin1String("image/"))) {
            // The MIME type is just a claim, so the picture is offered only if it decodes;
            // otherwise the clipboard still carries the file.
            const QImage image(path);
            if (!image.isNull()) data->setImageData(image);
        }
        // The clipboard takes ownership of `data`, so it must not be deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    }
    QString emailProgram() override { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }
    void startEmail(const QString& program, const QStringList& arguments) override {
        // The arguments go to the program as a list without a shell, so spaces and quotes in a
        // text or path need no escaping. The detached composer may outlive the application.
        QProcess::startDetached(program, arguments);
    }
    void showInFolder(const QString& path) override {
        if (m_bus) fireAndForget(FinderService(m_bus).revealInFinder(path), QStringLiteral("share.reveal"));
    }

private:
    // Borrowed, not owned: it may be null, which turns showInFolder() into a no-op, but otherwise
    // it must outlive this object.
    MethodChannelBus* m_bus;
};

qint64 nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// A fresh path in the private temporary folder; two shares in one microsecond get two files.
QString freshSharePath(const QString& name) {
    const QString dir = AppPaths::privateTempSubdir(QStringLiteral("share"));
    // shareOutgoingFile() calls this inside its try block, so the exception reaches the user as a
    // failure message.
    if (dir.isEmpty()) throw AppException(QStringLiteral("no temporary folder"));
    qint64 micros = nowMicros();
    // If the name made for 1000 exists, 1001 is tried, then 1002. The loop ends only because the
    // number goes into the name. The file itself is not created here.
    QString path = QDir(dir).filePath(shareFileName(micros, name));
    while (QFileInfo::exists(path)) path = QDir(dir).filePath(shareFileName(++micros, name));
    return path;
}

}  // namespace

std::shared_ptr<ShareDesktop> makeSystemShareDesktop(MethodChannelBus* bus) {
    return std::make_shared<SystemShareDesktop>(bus);
}

QList<ContextMenuItem> shareMenuItems(const ShareTarget& target, const std::shared_ptr<ShareDesktop>& desktop) {
    const AppLocalizations& l10n = activeAppLocalizations();
    QList<ContextMenuItem> items;
    // The path alone decides the kind of share: a target with both a path and a text is treated as
    // a file.
    const bool file = !target.filePath.isEmpty();
    ContextMenuItem copy;
    copy.label = l10n.menuCopy();
    // The entries hold their own copies of the target and a share of the desktop, as a tap comes
    // after this function has returned.
    copy.onTap = [desktop, target, file] {
        if (file) desktop->copyFile(target.filePath, target.mime);
        else desktop->copyText(target.text);
    };
    items.append(copy);
    // Looked up each time a menu is built, so a missing composer removes the entry instead of
    // leaving one that does nothing.
    const QString mailer = desktop->emailProgram();
    if (!mailer.isEmpty()) {
        ContextMenuItem email;
        email.label = l10n.shareSendByEmail();
        const QStringList arguments = file ? QStringList{QStringLiteral("--attach"), target.filePath}
                                           : QStringList{QStringLiteral("--body"), target.text};
        email.onTap = [desktop, mailer, arguments] { desktop->startEmail(mailer, arguments); };
        items.append(email);
    }
    if (file) {
        ContextMenuItem reveal;
        reveal.label = FinderService::revealLabel(l10n);
        reveal.onTap = [desktop, path = target.filePath] { desktop->showInFolder(path); };
        items.append(reveal);
    }
    return items;
}

MenuOutgoingShare::MenuOutgoingShare(ProviderContainer* container, std::shared_ptr<ShareDesktop> desktop)
    : m_container(container), m_desktop(std::move(desktop)) {}

void MenuOutgoingShare::snack(const PageContext& page, const QString& text, int type) {
    // Callers may arrive here after a long download, when the page's widget or the providers are
    // gone; the message is then dropped.
    if (!page.mounted() || m_container->isDisposed()) return;
    if (const std::shared_ptr<AppSnackService> snacks = *m_container->read(appSnackServiceProvider))
        snacks->showAppSnack(page.widget, text, AppSnackType(type));
}

// The parameters are taken by value because the coroutine suspends while the menu is shown, and
// references to a caller's temporaries would dangle.
QCoro::Task<void> MenuOutgoingShare::present(PageContext page, ShareTarget target, std::optional<QRect> origin) {
    if (!page.mounted() || m_container->isDisposed()) co_return;
    const std::shared_ptr<ContextMenuService> menus = *m_container->read(contextMenuServiceProvider);
    if (!menus) co_return;
    // The menu opens at the lower left corner of the origin, or at the mouse without one. QRect
    // counts the last row as inside, so a rectangle at (10, 20) that is 30 high gives (10, 49).
    const QPointF at = origin ? QPointF(origin->bottomLeft()) : QPointF(QCursor::pos());
    auto showing = menus->showDesktopContextMenu(page.widget, at, shareMenuItems(target, m_desktop));
    co_await std::move(showing);
}

QCoro::Task<void> MenuOutgoingShare::shareOutgoingText(PageContext page, QString text, std::optional<QRect> origin) {
    if (text.isEmpty()) {
        snack(page, activeAppLocalizations().shareNoContent(), int(AppSnackType::warning));
        co_return;
    }
    auto presenting = present(page, ShareTarget{.text = text}, origin);
    co_await std::move(presenting);
}

QCoro::Task<void> MenuOutgoingShare::shareOutgoingMessage(PageContext page, QString text, std::optional<MediaFragment> media,
                                                          std::optional<QRect> origin) {
    // Media takes precedence: a message with both is shared as its file, and the text is left out.
    if (!media) {
        if (text.isEmpty()) {
            snack(page, activeAppLocalizations().shareEmptyMessage(), int(AppSnackType::warning));
            co_return;
        }
        auto sharing = shareOutgoingText(page, std::move(text), origin);
        co_await std::move(sharing);
        co_return;
    }
    // A missing name and an empty one are treated alike, so the temporary file has a base name
    // either way.
    const QString name = media->name.value_or(QString()).isEmpty() ? QStringLiteral("share") : *media->name;
    auto sharing = shareOutgoingFile(page, name, media->mime.value_or(QString()), media->url, std::nullopt, origin);
    co_await std::move(sharing);
}

QCoro::Task<void> MenuOutgoingShare::shareOutgoingFile(PageContext page, QString fileName, QString mime, QString url,
                                                       std::optional<QString> localPath, std::optional<QRect> origin) {
    // A recorded path whose file has since been deleted fails this test, and the share falls back
    // to the URL.
    if (localPath && !localPath->isEmpty() && QFileInfo(*localPath).isFile()) {
        auto presenting = present(page, ShareTarget{.filePath = *localPath, .mime = mime}, origin);
        co_await std::move(presenting);
        co_return;
    }
    if (url.isEmpty()) {
        snack(page, activeAppLocalizations().shareNoFile(), int(AppSnackType::warning));
        co_return;
    }
    // Shown before the download starts, since the menu cannot open until the whole file is there.
    snack(page, activeAppLocalizations().forwardPreparing(), int(AppSnackType::info));
    QString path;
    try {
        path = freshSharePath(fileName);
        // Streamed to the file: a large attachment never sits whole in memory.
        auto fetching = downloadUrlToPath(**m_container->read(schedulerProvider), Env::resolveFileUrl(url), path, {});
        co_await std::move(fetching);
    } catch (...) {
        // Covers a missing temporary folder as well as a failed download; no menu opens for a path
        // that has no complete file.
        snack(page, activeAppLocalizations().shareFailed(humanError(std::current_exception())), int(AppSnackType::error));
        co_return;
    }
    if (!page.mounted()) co_return;
    // The file is left in place when the menu closes, because a copied URL or a mail attachment
    // refers to it by this path.
    auto presenting = present(page, ShareTarget{.filePath = path, .mime = mime}, origin);
    co_await std::move(presenting);
}

}  // namespace ostrel
