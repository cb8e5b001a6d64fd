#pragma once

// The panel widgets every settings surface is built from, so paddings, row heights, hover ink and
// colours agree everywhere: the scaffold, headers, cards and rows of the panels, and the shared
// switches, segmented control, option rows and danger cell.
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QLabel;
class QLineEdit;
class QVariantAnimation;

namespace ostrel {

class AckSwap;
class CircularProgressIndicator;
class ElidedLabel;
class ProviderContainer;
class ProviderSubscription;
class Scheduler;
struct AppTextStyle;

/// A material switch, 52 × 32. Without a change callback it is disabled; while loading it shows a
/// spinner and cannot be toggled.
class AppSwitch : public QWidget {
    Q_OBJECT

public:
    AppSwitch(bool value, std::function<void(bool)> onChanged, bool loading = false, qreal scale = 1.0,
              QWidget* parent = nullptr);

    bool value() const { return m_value; }
    bool enabledForInput() const { return m_onChanged && !m_loading; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    bool m_loading;
    qreal m_scale;
};

struct TriStateSegment {
    QVariant value;
    QString label;
    /// An icon code point; 0 for none.
    int icon = 0;
};

/// Three equal segments on a track; the selected one is a raised pill that slides over 150 ms.
class TriStateSegmented : public QWidget {
    Q_OBJECT

public:
    TriStateSegmented(QList<TriStateSegment> segments, QVariant selected, std::function<void(const QVariant&)> onChanged,
                      QWidget* parent = nullptr);

    QSize sizeHint() const override;
    /// The pill's slide, for stepping in tests.
    QVariantAnimation* pillAnimation() const { return m_pill; }
    void setSelected(const QVariant& selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int selectedIndex() const;
    QRectF segmentRect(int index) const;

    QList<TriStateSegment> m_segments;
    QVariant m_selected;
    std::function<void(const QVariant&)> m_onChanged;
    QVariantAnimation* m_pill = nullptr;
    qreal m_pillIndex = 0;
};

/// A choice among options: title, optional subtitle, and a check when selected.
class SelectableOptionRow : public QWidget {
    Q_OBJECT

public:
    SelectableOptionRow(Scheduler& scheduler, const QString& title, const QString& subtitle, bool selected,
                        std::function<void()> onTap, bool compact = false, QWidget* parent = nullptr);
    bool selected() const { return m_selected; }

private:
    bool m_selected;
};

/// A 0.5 line in the border colour between option rows.
class OptionRowSeparator : public QWidget {
    Q_OBJECT

public:
    explicit OptionRowSeparator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A destructive action: icon and label in the danger colour, centred as one block (also when the
/// label wraps); a spinner in place of the icon while busy.
class DangerActionCell : public QWidget {
    Q_OBJECT

public:
    DangerActionCell(Scheduler& scheduler, int icon, const QString& label, std::function<void()> onTap, bool busy = false,
                     QWidget* parent = nullptr);
};

/// "Mute notifications" with a switch over the chat list's muted set.
class MuteSwitchTile : public QWidget {
    Q_OBJECT

public:
    MuteSwitchTile(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);
    ~MuteSwitchTile() override;
    AppSwitch* toggle() const { return m_switch; }

private:
    void refresh();

    ProviderContainer& m_container;
    QString m_chatId;
    AppSwitch* m_switch = nullptr;
    bool m_muted = false;
    std::unique_ptr<ProviderSubscription> m_subscription;
};

/// The app's thin scroll bar for a settings pane's scrolling page, clear of the window's corners.
void usePanelScrollBar(QAbstractScrollArea* area);

/// The page of a panel: header, a gap, the children in a scrolling list, and an optional footer
/// bar aligned right.
class PanelScaffold : public QWidget {
    Q_OBJECT

public:
    PanelScaffold(QWidget* header, QList<QWidget*> children, QWidget* footer = nullptr, QWidget* parent = nullptr);
};

class PanelHeader : public QWidget {
    Q_OBJECT

public:
    PanelHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

class PanelSectionTitle : public QWidget {
    Q_OBJECT

public:
    explicit PanelSectionTitle(const QString& text, QWidget* parent = nullptr);
};

/// Its children in a column, framed on a card surface with a thin border when `framed`.
class PanelCard : public QWidget {
    Q_OBJECT

public:
    PanelCard(QList<QWidget*> children, bool framed = true, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_framed;
};

struct PanelInfoRowOptions {
    QString label;
    QString value;
    int icon = 0;
    /// A tap copies the full value and acknowledges it in the trailing glyph.
    bool copyable = false;
    bool monospace = false;
    std::optional<QColor> valueColour;
    std::function<void()> onTap;
};

/// A label and its value, right-aligned and cut with an ellipsis.
class PanelInfoRow : public QWidget {
    Q_OBJECT

public:
    PanelInfoRow(ProviderContainer& container, PanelInfoRowOptions options, QWidget* parent = nullptr);
    /// The value as shown (possibly cut).
    QString shownValue() const;
    bool acknowledging() const;
    /// What a tap does.
    void activate();

private:
    ProviderContainer& m_container;
    PanelInfoRowOptions m_options;
    ElidedLabel* m_value = nullptr;
    AckSwap* m_ack = nullptr;
};

class PanelActionRow : public QWidget {
    Q_OBJECT

public:
    PanelActionRow(Scheduler& scheduler, const QString& title, const QString& subtitle, int icon, bool destructive,
                   bool chevron, std::function<void()> onTap, QWidget* parent = nullptr);
};

/// Title and subtitle with a switch; a tap on the row toggles unless disabled.
class PanelToggleRow : public QWidget {
    Q_OBJECT

public:
    PanelToggleRow(Scheduler& scheduler, const QString& title, const QString& subtitle, bool value,
                   std::function<void(bool)> onChanged, bool disabled = false, QWidget* parent = nullptr);
    AppSwitch* toggle() const { return m_switch; }

private:
    AppSwitch* m_switch = nullptr;
};

struct PanelPopupOption {
    QVariant value;
    QString label;
};

/// The label of the option whose value is `current`, else the first option's.
QString panelPopupCurrentLabel(const QList<PanelPopupOption>& options, const QVariant& current);

/// A label with a control after it, at half opacity when disabled.
class PanelPopupShell : public QWidget {
    Q_OBJECT

public:
    PanelPopupShell(const QString& label, QWidget* child, bool enabled = true, QWidget* parent = nullptr);
};

/// A drop-down look: text and an arrow in a small bordered box.
class PanelPopupButton : public QWidget {
    Q_OBJECT

public:
    PanelPopupButton(const QString& text, bool emphasis, bool monospace, int width, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont textFont() const;

    QString m_text;
    bool m_emphasis;
    bool m_monospace;
    int m_width;
    std::function<void()> m_onTap;
};

/// A popup choice: the button shows the current option, a click lists every option in a menu
/// with a check on the current one.
class PanelPopupRow : public QWidget {
    Q_OBJECT

public:
    PanelPopupRow(ProviderContainer& container, const QString& label, QList<PanelPopupOption> options, QVariant current,
                  std::function<void(const QVariant&)> onChanged, int buttonWidth = 160, bool monospace = false,
                  QWidget* parent = nullptr);
    PanelPopupButton* button() const { return m_button; }
    void openMenu();

private:
    ProviderContainer& m_container;
    QList<PanelPopupOption> m_options;
    QVariant m_current;
    std::function<void(const QVariant&)> m_onChanged;
    PanelPopupButton* m_button = nullptr;
};

class PanelEditableRow : public QWidget {
    Q_OBJECT

public:
    PanelEditableRow(const QString& label, const QString& text, const QString& hint,
                     std::function<void(const QString&)> onChanged, bool numeric = false, QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }

private:
    QLineEdit* m_field = nullptr;
};

class PanelFootNote : public QWidget {
    Q_OBJECT

public:
    explicit PanelFootNote(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);

private:
    QLabel* m_label = nullptr;
};

/// A settings entry: icon, title, an optional unread dot and a chevron.
class SettingsMenuRow : public QWidget {
    Q_OBJECT

public:
    SettingsMenuRow(Scheduler& scheduler, int icon, const QString& title, bool showDot, std::function<void()> onTap,
                    QWidget* parent = nullptr);
};

/// A label and a value; a chevron when tappable; with a copy value a long press copies it.
class InfoValueRow : public QWidget {
    Q_OBJECT

public:
    InfoValueRow(ProviderContainer& container, const QString& label, const QString& value, const QString& copyValue = {},
                 std::function<void()> onTap = {}, bool multiLine = false, QWidget* parent = nullptr);
};

/// Title, optional subtitle and a switch; the whole row toggles when enabled.
class AudienceToggleRow : public QWidget {
    Q_OBJECT

public:
    AudienceToggleRow(Scheduler& scheduler, const QString& title, const QString& subtitle, bool value,
                      std::function<void(bool)> onChanged, bool enabled = true, QWidget* parent = nullptr);
};

/// Its child on the dialog surface.
class SectionCard : public QWidget {
    Q_OBJECT

public:
    explicit SectionCard(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace ostrel
