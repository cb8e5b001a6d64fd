// The downloads, the microphone prompt and the file picker of a Glimlet window.
#include "app/framework/paths/app_paths.h"
#include "host/mini_browser/glimlet_container_window.h"
#include "host/mini_browser/glimlet_page.h"
#include "host/mini_browser/glimlet_window.h"
#include "host/mini_browser/glimlet_window_controller.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineDownloadRequest>

namespace ostrel::host {

void GlimletWindow::onDownloadRequested(QWebEngineDownloadRequest* download) {
    // A response the view cannot show arrives here too (Qt has no decision on responses): the same
    // host check decides whether it stays.
    const QUrl url = download->url();
    if (!isInternal(url)) {
        download->cancel();
        if (!url.isEmpty()) send(QStringLiteral("openExternal"), url.toString(QUrl::FullyEncoded));
        return;
    }
    // The run's private folder (0700), and a file made here exclusively before the download may
    // write it: nothing planted in a shared folder is ever followed or overwritten.
    const QString folder = AppPaths::privateTempSubdir(QStringLiteral("glimlet"));
    const QString suggested = download->suggestedFileName();
    const QString path =
        folder.isEmpty() ? QString()
                         : createGlimletDownloadFile(folder, QDateTime::currentMSecsSinceEpoch(), glimletCleanDownloadName(suggested));
    if (path.isEmpty()) {
        download->cancel();
        if (m_manager) m_manager->sendAction(QStringLiteral("downloadFailed"), QVariantMap{{QStringLiteral("reason"), QString()}});
        return;
    }
    const QFileInfo target(path);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    m_downloadJobs.insert(download, DownloadJob{.url = url.toString(QUrl::FullyEncoded),
                                                .mime = download->mimeType(),
                                                .suggested = suggested,
                                                .path = path});
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, [this, download] { onDownloadStateChanged(download); });
    download->accept();
}

void GlimletWindow::onDownloadStateChanged(QWebEngineDownloadRequest* download) {
    const QWebEngineDownloadRequest::DownloadState state = download->state();
    if (state != QWebEngineDownloadRequest::DownloadCompleted && state != QWebEngineDownloadRequest::DownloadInterrupted &&
        state != QWebEngineDownloadRequest::DownloadCancelled)
        return;
    disconnect(download, nullptr, this, nullptr);
    const DownloadJob job = m_downloadJobs.take(download);
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        if (m_manager && !job.path.isEmpty())
            m_manager->sendAction(QStringLiteral("download"), QVariantMap{{QStringLiteral("path"), job.path},
                                                                          {QStringLiteral("filename"), job.suggested},
                                                                          {QStringLiteral("mimeType"), job.mime},
                                                                          {QStringLiteral("url"), job.url}});
        return;
    }
    // What was written is ours, not App's, until a download completes.
    if (!job.path.isEmpty()) QFile::remove(job.path);
    const QString reason = state == QWebEngineDownloadRequest::DownloadInterrupted ? download->interruptReasonString() : QString();
    if (m_manager) m_manager->sendAction(QStringLiteral("downloadFailed"), QVariantMap{{QStringLiteral("reason"), reason}});
}

void GlimletWindow::onFeaturePermissionRequested(const QUrl& origin, int feature) {
    if (!m_page) return;
    const auto asked = static_cast<QWebEnginePage::Feature>(feature);
    // The microphone alone may be asked for; the camera, with or without it, never.
    if (asked != QWebEnginePage::MediaAudioCapture) {
        m_page->setFeaturePermission(origin, asked, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    if (m_micGranted) {
        m_page->setFeaturePermission(origin, asked, QWebEnginePage::PermissionGrantedByUser);
        return;
    }
    if (!m_window) {
        m_page->setFeaturePermission(origin, asked, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    m_micWaiting.append(origin);
    if (m_micPrompt) return;
    QString title = labels.micTitle;
    title.replace(QStringLiteral("{name}"), m_displayName.isEmpty() ? m_host : m_displayName);
    auto* prompt = new QMessageBox(m_window.get());
    prompt->setObjectName(QStringLiteral("GlimletMicPrompt"));
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    // A dialog is a window of its own: the appearance does not reach it from its parent.
    prompt->setPalette(m_window->palette());
    prompt->setIcon(QMessageBox::Question);
    prompt->setText(title);
    prompt->setInformativeText(labels.micBody);
    QPushButton* allow = prompt->addButton(labels.micAllow, QMessageBox::AcceptRole);
    allow->setObjectName(QStringLiteral("GlimletMicAllow"));
    QPushButton* deny = prompt->addButton(labels.micDeny, QMessageBox::RejectRole);
    deny->setObjectName(QStringLiteral("GlimletMicDeny"));
    prompt->setDefaultButton(deny);
    prompt->setEscapeButton(deny);
    m_micPrompt = prompt;
    QPointer<QPushButton> allowButton(allow);
    connect(prompt, &QMessageBox::finished, this, [this, prompt, allowButton] {
        // A Linux desktop program has no system microphone permission to ask for: Allow grants.
        answerMicrophone(allowButton && prompt->clickedButton() == allowButton);
    });
    prompt->open();
}

void GlimletWindow::answerMicrophone(bool granted) {
    m_micPrompt.clear();
    if (granted) m_micGranted = true;
    const QList<QUrl> waiting = std::exchange(m_micWaiting, {});
    if (!m_page) return;
    for (const QUrl& origin : waiting)
        m_page->setFeaturePermission(origin, QWebEnginePage::MediaAudioCapture,
                                     granted ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
}

}  // namespace ostrel::host
