#pragma once

// The small pieces the agent pairing pages share: the copyable command and code, the connector's
// avatar, chip and repository label, and a label that keeps the width of its widest value so a
// countdown does not make its row jump.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/widgets/avatars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

class AckSwap;
class CountdownPie;
class FrostedAppBar;
class ProviderContainer;
struct AgentConnector;

/// Copies `text` to the clipboard, then acknowledges in `ack` and calls `onCopied`, unless `guard`
/// went away meanwhile or the clipboard refused the text.
void copyAndAcknowledge(ProviderContainer& container, QWidget* guard, QString text, AckSwap* ack,
                        std::function<void()> onCopied);

/// A monospace slab of text with a copy glyph; a click anywhere copies the text.
class CommandLineBlock final : public QWidget {
    Q_OBJECT

public:
    CommandLineBlock(ProviderContainer& container, QString text, std::function<void()> onCopied,
                     QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    /// What a click does.
    void copy();
    bool acknowledging() const;

private:
    ProviderContainer& m_container;
    QString m_text;
    std::function<void()> m_onCopied;
    AckSwap* m_ack = nullptr;
};

/// A bare connect code, large and spaced, with the same copy behaviour.
class ConnectCodeChip final : public QWidget {
    Q_OBJECT

public:
    ConnectCodeChip(ProviderContainer& container, QString code, std::function<void()> onCopied,
                    QWidget* parent = nullptr);
    const QString& code() const { return m_code; }
    void copy();
    bool acknowledging() const;

private:
    ProviderContainer& m_container;
    QString m_code;
    std::function<void()> m_onCopied;
    AckSwap* m_ack = nullptr;
};

/// The rounded agent-kind frame: a background square with a thin border, its content clipped inside.
void paintAgentIconFrame(QPainter& painter, const QRectF& box, const std::function<void(const QRectF& inner)>& content);

/// A connector's picture: the built-in artwork of the two known runtimes, the entry's icon, or the
/// first letter of its agent name while the icon loads, when it fails, or without one.
class ConnectorAvatar final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { artwork, picture, letter };

    ConnectorAvatar(ProviderContainer& container, const AgentConnector& connector, int size, QWidget* parent = nullptr);
    Shown shown() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QString m_letter;
    QString m_artworkGlyph;
    bool m_artworkBold = false;
    bool m_hasArtwork = false;
    AvatarPictureSlot m_picture;
};

/// "Official" or "Community" in a small chip.
class ConnectorChip final : public QWidget {
    Q_OBJECT

public:
    explicit ConnectorChip(bool official, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_official;
    QString m_text;
};

/// owner/repo in small monospace text on one line, the repository part bold, cut with an ellipsis.
class ConnectorRepoLabel final : public QWidget {
    Q_OBJECT

public:
    ConnectorRepoLabel(QString owner, QString repo, QWidget* parent = nullptr);
    QString text() const { return m_owner + u'/' + m_repo; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_owner;
    QString m_repo;
};

/// A label whose minimum width is that of the widest text its format gives for any value with as
/// many digits as the largest one, so a ticking number never makes the row around it move
/// (there are no tabular figures to ask the font for).
class WidestValueLabel final : public QLabel {
    Q_OBJECT

public:
    /// `format` turns a number into the shown text; `largest` is the largest value it will show.
    WidestValueLabel(std::function<QString(qint64)> format, qint64 largest, QWidget* parent = nullptr);
    void setValue(qint64 value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void reserveWidth();

    std::function<QString(qint64)> m_format;
    qint64 m_largest;
};

/// The pairing pages' countdown added to `row`: a small pie in the accent colour beside a label that
/// keeps its widest value's width, in the secondary text colour.
struct PairingCountdown {
    CountdownPie* pie;
    WidestValueLabel* label;
};
PairingCountdown addPairingCountdown(QHBoxLayout* row, std::function<QString(qint64)> format, qint64 largest,
                                     const QString& objectName);

/// The title bar a pairing page carries outside a sheet: `title`, and a back button that pops `page`.
FrostedAppBar* makePairingPageBar(ProviderContainer& container, QWidget* page, const QString& title);

/// One line of text in a style and palette colour, cut with an ellipsis when short of room.
class ElidingThemedLabel final : public QWidget {
    Q_OBJECT

public:
    ElidingThemedLabel(QString text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    AppTextStyle m_style;
    QColor AppPalette::*m_role;
};

/// The monospace face of `font`.
QFont monospaceFont(QFont font);

}  // namespace ostrel
