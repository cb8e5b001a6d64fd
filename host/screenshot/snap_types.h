#pragma once

#include <QString>
#include <QVariant>

namespace ostrel::host {

/// The overlay's texts, set by App through "configure"; the defaults stand until then.
struct SnapLabels {
    QString pen = QStringLiteral("画笔");
    QString rect = QStringLiteral("画框");
    QString arrow = QStringLiteral("箭头");
    QString penRed = QStringLiteral("画笔");
    QString penWhite = QStringLiteral("浅色画笔");
    QString penMask = QStringLiteral("涂抹遮盖");
    QString undo = QStringLiteral("撤销");
    QString copy = QStringLiteral("复制");
    QString save = QStringLiteral("保存");
    QString sendTo = QStringLiteral("发送给…");
    QString sendToCurrent = QStringLiteral("放进当前会话");
    QString cancel = QStringLiteral("取消");
    QString more = QStringLiteral("更多");
    QString manage = QStringLiteral("管理截图指令…");
    QString addDirective = QStringLiteral("＋ 添加截图指令");
    QString sendPrefix = QStringLiteral("发给");
    QString selfHint = QStringLiteral("已隐藏 · 点这里放回画面");
    QString selfHintKey = QStringLiteral("或按 空格 随时切换");

    /// Replaces each field whose "label…" key holds a non-empty string in `arguments`.
    void apply(const QVariantMap& arguments);
    bool operator==(const SnapLabels&) const = default;
};

/// One screenshot directive as a toolbar chip.
struct SnapChip {
    QString id;  ///< never empty; reported back as the action's directiveId
    QString name;
    QString agent;
    QString caption;
    bool operator==(const SnapChip&) const = default;
};

/// The chips of a "configure" call's `directives`: entries without a non-empty string id or
/// without a string name are skipped; a missing agent or caption reads as empty.
QList<SnapChip> parseSnapChips(const QVariant& directives);

}  // namespace ostrel::host
