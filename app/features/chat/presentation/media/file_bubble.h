#pragma once

// The file card of a message carrying one file, and its footer (shared with the file rows of
// attachment sets): the size, where the file stands on this machine, and the transfer under way.
#include "app/core/models/message.h"
#include "app/core/providers/upload_providers.h"
#include "app/features/downloads/data/download_item.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class QLabel;

namespace ostrel {

class FileTransferProgressBar;
class ThemedIcon;

namespace file_card {

/// The size label of file cards: "512B", "1.5KB", "12.0MB"; "" when the size is not known. Unlike
/// the general formatter it never goes past megabytes and joins the unit without a blank.
QString formatFileSize(std::optional<qint64> size);

/// The widest a file card gets in a window `windowWidth` wide; never below its 200 minimum.
int maxCardWidth(int windowWidth);

}  // namespace file_card

/// What the footer reads, already narrowed to this file.
struct FileFooterSources {
    bool isMine = false;
    /// The progress key, else the client message id.
    std::optional<QString> progressKey;
    LocalStatus localStatus = LocalStatus::sent;
    QString fileUrl;
    /// The name the downloads feature would save the file under.
    QString expectedDownloadName;
    bool cached = false;
};

/// What the footer shows.
struct FileFooterState {
    /// Present while bytes move; its value is the fraction, none when the total is unknown.
    std::optional<std::optional<double>> progress;
    std::optional<QString> downloadedPath;
    bool notHereYet = false;
    /// The download of the address stopped with its partial kept (`progress` holds how far).
    bool paused = false;
    friend bool operator==(const FileFooterState&, const FileFooterState&) = default;
};

/// Upload (own files being sent only), then a running or paused download of the address, then a fetch for
/// opening; with none of them the downloaded copy, else the not-here-yet mark when the cache says
/// the file is not here.
FileFooterState decideFileFooter(const FileFooterSources& sources, const QHash<QString, UploadProgress>& uploads,
                                 const QList<DownloadItem>& downloads,
                                 const QHash<QString, UploadProgress>& openFetches);

class FileBubbleFooter : public ConsumerWidget {
    Q_OBJECT

public:
    FileBubbleFooter(ProviderContainer& container, Message message, bool isMine, MediaFragment media, QString fileUrl,
                     QString sizeLabel, std::optional<QString> progressKey = std::nullopt, QWidget* parent = nullptr);

    const FileFooterState& state() const { return m_state; }
    QLabel* sizeLabel() const { return m_size; }
    FileTransferProgressBar* progressBar() const { return m_bar; }
    QWidget* downloadedTag() const { return m_tag; }
    QWidget* notHereMark() const;

protected:
    void render() override;

private:
    void showState(const FileFooterState& state);

    Message m_message;
    bool m_isMine;
    MediaFragment m_media;
    QString m_fileUrl;
    std::optional<QString> m_progressKey;
    std::optional<QString> m_expectedName;
    FileFooterState m_state;
    bool m_shown = false;
    QLabel* m_size = nullptr;
    QString m_sizeText;
    QWidget* m_tag = nullptr;
    ThemedIcon* m_notHere = nullptr;
    FileTransferProgressBar* m_bar = nullptr;
};

class DesktopFileBubble : public QWidget {
    Q_OBJECT

public:
    DesktopFileBubble(ProviderContainer& container, Message message, MediaFragment media, bool isMine,
                      QWidget* parent = nullptr);

    FileBubbleFooter* footer() const { return m_footer; }
    QString title() const;
    /// The card's tap: opens the file in the viewer when it has an address.
    void open();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindowWidth();

    ProviderContainer& m_container;
    MediaFragment m_media;
    bool m_isMine;
    QString m_title;
    FileBubbleFooter* m_footer = nullptr;
    QObject* m_watchedWindow = nullptr;
};

}  // namespace ostrel
