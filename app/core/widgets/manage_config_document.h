#pragma once

// The settings form an agent publishes for its owner, read into plain values. Agents write this
// document themselves, so every field is type-checked: a value of the wrong JSON type reads as the
// field's default, and an item that cannot be addressed (not an object, or no text id) is dropped
// with a log line. Reading never throws.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace ostrel {

enum class ManageConfigItemType { text, toggle, select, slider, input, action, unknown };

enum class ManageConfigActionStyle { primary, warning, danger };

struct ManageConfigItem {
    ManageConfigItemType type = ManageConfigItemType::text;
    /// The type word as written, for the unrecognised-type row.
    QString typeName;
    QString id;
    QString label;
    /// Already of the row's kind: a QString for text, select and input, a bool for toggle, a double
    /// for slider, invalid for action and unknown rows.
    QVariant value;
    std::optional<QString> description;
    QStringList options;
    double min = 0.0;
    double max = 1.0;
    double step = 0.1;
    QString placeholder;
    ManageConfigActionStyle style = ManageConfigActionStyle::primary;
    std::optional<QString> confirm;
};

struct ManageConfigSection {
    QString title;
    QList<ManageConfigItem> items;
};

/// The sections of `jsonText`; none when it is not a JSON object or has no usable "sections".
QList<ManageConfigSection> parseManageConfig(const QString& jsonText);

/// How many stops a slider has: round((max - min) / step); 0 or less means it moves freely.
int manageConfigSliderDivisions(double min, double max, double step);

/// A value as its row shows it in text: a slider's number with one decimal, the others as read.
QString manageConfigValueText(const ManageConfigItem& item, const QVariant& value);

}  // namespace ostrel
