#pragma once

// The settings form an agent publishes for its owner: sections of switches, choices, sliders,
// text fields, action buttons and read-only values. The renderer shows the user's last choice for
// each item at once (the local echo, which outlives new documents) and reports every change
// through onChange; it never talks to the network itself.
#include "app/core/widgets/manage_config_document.h"

#include <QAbstractButton>
#include <QHash>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class CircularProgressIndicator;
class ProviderContainer;
class Scheduler;

/// A slider's track from min to max: the part before the thumb in the accent colour. With
/// divisions it snaps to them; without it moves freely.
class ManageConfigSlider final : public QWidget {
    Q_OBJECT

public:
    ManageConfigSlider(double min, double max, int divisions, double value, std::function<void(double)> onChanged,
                       QWidget* parent = nullptr);

    int divisions() const { return m_divisions; }
    /// Where the thumb sits, 0 to 1: the value clamped into [min, max].
    double thumbFraction() const;
    void setValue(double value);
    /// The point on the track at `fraction`, for clicks in tests.
    QPoint pointAt(double fraction) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pick(qreal x);
    QRectF track() const;

    double m_min;
    double m_max;
    int m_divisions;
    double m_value;
    std::function<void(double)> m_onChanged;
};

/// The outlined full-width button of an action item, in its style's colour; a spinner replaces
/// the label while busy.
class ManageConfigActionButton final : public QAbstractButton {
    Q_OBJECT

public:
    ManageConfigActionButton(const QString& label, ManageConfigActionStyle style, QWidget* parent = nullptr);

    ManageConfigActionStyle actionStyle() const { return m_style; }
    QColor styleColour() const;
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont labelFont() const;

    ManageConfigActionStyle m_style;
    bool m_busy = false;
    CircularProgressIndicator* m_spinner;
};

class ManageConfigRenderer final : public QWidget {
    Q_OBJECT

public:
    /// Called with the item id and the new value: a bool for toggles (true for actions), the text
    /// for selects and inputs, a double for sliders.
    using OnChange = std::function<QCoro::Task<void>(QString id, QVariant value)>;

    ManageConfigRenderer(ProviderContainer& container, const QString& jsonText, OnChange onChange,
                         QWidget* parent = nullptr);
    ~ManageConfigRenderer() override;

    /// Reads the document again when the text differs; the local echo stays.
    void setJsonText(const QString& jsonText);

    const QList<ManageConfigSection>& sections() const { return m_sections; }
    /// The echoed value of `id` when there is one, else the document's.
    QVariant shownValue(const QString& id) const;
    /// A row of an item with `id`, or null.
    QWidget* rowOf(const QString& id) const;
    bool actionBusy(const QString& id) const { return m_busyActions.contains(id); }

private:
    struct RowHook {
        QPointer<QWidget> row;
        std::function<void(const QVariant&)> show;
    };

    void rebuild();
    QWidget* buildSection(const ManageConfigSection& section, QWidget* parent);
    QWidget* buildItem(const ManageConfigItem& item, QWidget* parent);
    QWidget* buildTextRow(const QString& label, const QString& value, QWidget* parent, RowHook& hook);
    QWidget* buildToggleRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook);
    QWidget* buildSelectRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook);
    QWidget* buildSliderRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook);
    QWidget* buildInputRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook);
    QWidget* buildActionRow(const ManageConfigItem& item, QWidget* parent, RowHook& hook);
    const ManageConfigItem* itemOf(const QString& id) const;
    void showEcho(const QString& id);
    void openPicker(const QString& id, QWidget* anchor);
    void handleChange(const QString& id, const QVariant& value);
    QCoro::Task<void> reportChange(QString id, QVariant value, std::optional<QVariant> before);
    QCoro::Task<void> runAction(ManageConfigItem item);

    std::shared_ptr<Scheduler> m_scheduler;
    QString m_jsonText;
    OnChange m_onChange;
    QList<ManageConfigSection> m_sections;
    QHash<QString, QVariant> m_echo;
    QSet<QString> m_busyActions;
    QMultiHash<QString, RowHook> m_rows;
    QWidget* m_body = nullptr;
};

}  // namespace ostrel
