#pragma once

// Small pieces the contacts pages share: themed text, thin dividers, the rows of the profile's
// action cards and the pointer-only rows of the lists.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"

#include <QLabel>
#include <QWidget>
#include <functional>

namespace ostrel {

/// Keeps `label` in `style` and the palette colour `role`, following the theme.
void styleContactsText(QWidget* label, const AppTextStyle& style, QColor AppPalette::*role);
QLabel* contactsLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role,
                      QWidget* parent = nullptr);

/// A surface rounded 12 in the card colour, holding its rows in a column.
class ContactsCard final : public QWidget {
    Q_OBJECT

public:
    explicit ContactsCard(QWidget* parent = nullptr);
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A clickable row of a card: an 18 px icon in a 36 px square, the title (medium weight; the
/// danger colour when destructive), an optional muted subtitle, and a chevron when it acts.
class ProfileActionRow final : public QWidget {
    Q_OBJECT

public:
    ProfileActionRow(int icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
                     bool destructive = false, QWidget* parent = nullptr);

    QString title() const { return m_title->text(); }
    QString subtitle() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }
    void setSubtitle(const QString& subtitle);
    bool acts() const { return bool(m_onTap); }
    /// Runs the action as a click does.
    void activate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_icon;
    bool m_destructive;
    std::function<void()> m_onTap;
    QLabel* m_title;
    QLabel* m_subtitle;
    bool m_hovered = false;
};

}  // namespace ostrel
