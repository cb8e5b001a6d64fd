#pragma once

// The small blocks both archive pages share: the progress block, the done header, the file chip
// and the two callouts (a refused archive, attachments that could not be packed).
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

class ElidedLabel;
class LinearProgressIndicator;

/// Label and counter on one row, a 4-high bar 8 below, and an optional detail line 4 below that.
class ArchiveProgressBlock final : public QWidget {
    Q_OBJECT

public:
    ArchiveProgressBlock(std::optional<double> value, const QString& label, const QString& counter,
                         const std::optional<QString>& detail = std::nullopt, QWidget* parent = nullptr);
    LinearProgressIndicator* bar() const { return m_bar; }

private:
    LinearProgressIndicator* m_bar;
};

/// A round check mark over a title and a subtitle.
class ArchiveDoneHeader final : public QWidget {
    Q_OBJECT

public:
    ArchiveDoneHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

/// A rounded, outlined box with a file icon, the file's base name and an optional subtitle.
class ArchiveFileChip final : public QWidget {
    Q_OBJECT

public:
    explicit ArchiveFileChip(const QString& path, const std::optional<QString>& subtitle = std::nullopt,
                             QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

enum class ArchiveCalloutTone { caution, danger };

/// A tinted box with an icon, a bold title and a small body.
class ArchiveCallout : public QWidget {
    Q_OBJECT

public:
    ArchiveCallout(ArchiveCalloutTone tone, const QString& title, const QString& body, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ArchiveCalloutTone m_tone;
};

/// Why an archive cannot be restored.
class ArchiveBlockedNotice final : public ArchiveCallout {
    Q_OBJECT

public:
    ArchiveBlockedNotice(const QString& title, const QString& body, QWidget* parent = nullptr)
        : ArchiveCallout(ArchiveCalloutTone::danger, title, body, parent) {}
};

/// How many attachments were past the server's retention and stayed out of the archive.
class ArchiveMediaExpiredNotice final : public ArchiveCallout {
    Q_OBJECT

public:
    explicit ArchiveMediaExpiredNotice(qint64 count, QWidget* parent = nullptr);
};

/// Puts a page's new body and footer into its column in place of the old ones, which go at the
/// next turn (a press on them may still be on its way out).
void replaceArchivePageBody(QVBoxLayout* column, QPointer<QWidget>& content, QPointer<QWidget>& footer,
                            QWidget* newContent, QWidget* newFooter);

enum class SelectionCoverage { none, some, all };

/// The coverage of `selected` over `listed`.
SelectionCoverage selectionCoverage(qsizetype selected, qsizetype listed);

/// The row above a chat list that chooses all or nothing: a title, the number of chats and a
/// three-state check. A tap reports; the page decides.
class SelectAllRow final : public QWidget {
    Q_OBJECT

public:
    SelectAllRow(const QString& title, const QString& count, std::function<void()> onTap, QWidget* parent = nullptr);
    void setCoverage(SelectionCoverage coverage);
    SelectionCoverage coverage() const { return m_coverage; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    SelectionCoverage m_coverage = SelectionCoverage::none;
    QWidget* m_check;
};

}  // namespace ostrel
