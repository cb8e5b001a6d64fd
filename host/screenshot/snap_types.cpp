/*
 * Turns loosely typed arguments into the overlay's texts and toolbar chips. Both functions read
 * values through the channel helpers, which yield nothing when a value does not fit, so bad input
 * leaves a label unchanged or drops a chip instead of raising an error. Labels are updated in
 * place, while chips are built anew on each call.
 */
#include "host/screenshot/snap_types.h"

#include "app/framework/channels/method_channel.h"

namespace ostrel::host {

void SnapLabels::apply(const QVariantMap& arguments) {
    // Pairs each argument key with a pointer to the member it sets; a new label needs a row here
    // or it stays at its default.
    const std::pair<const char*, QString SnapLabels::*> fields[] = {
        {"labelPen", &SnapLabels::pen},
        {"labelRect", &SnapLabels::rect},
        {"labelArrow", &SnapLabels::arrow},
        {"labelPenRed", &SnapLabels::penRed},
        {"labelPenWhite", &SnapLabels::penWhite},
        {"labelPenMask", &SnapLabels::penMask},
        {"labelUndo", &SnapLabels::undo},
        {"labelCopy", &SnapLabels::copy},
        {"labelSave", &SnapLabels::save},
        {"labelSendTo", &SnapLabels::sendTo},
        {"labelSendToCurrent", &SnapLabels::sendToCurrent},
        {"labelCancel", &SnapLabels::cancel},
        {"labelMore", &SnapLabels::more},
        {"labelManage", &SnapLabels::manage},
        {"labelAddDirective", &SnapLabels::addDirective},
        {"labelSendPrefix", &SnapLabels::sendPrefix},
        {"labelSelfHint", &SnapLabels::selfHint},
        {"labelSelfHintKey", &SnapLabels::selfHintKey},
    };
    for (const auto& [key, field] : fields) {
        const std::optional<QString> value = channelString(arguments.value(QLatin1String(key)));
        // A skipped key keeps the current text, which may come from an earlier call rather than
        // the default.
        if (value && !value->isEmpty()) this->*field = *value;
    }
}

QList<SnapChip> parseSnapChips(const QVariant& directives) {
    QList<SnapChip> chips;
    const std::optional<QVariantList> list = channelList(directives);
    if (!list) return chips;
    for (const QVariant& element : *list) {
        const std::optional<QVariantMap> entry = channelMap(element);
        // A list holding anything but maps is no directive list at all.
        if (!entry) return {};
        const std::optional<QString> id = channelString(entry->value(QStringLiteral("id")));
        const std::optional<QString> name = channelString(entry->value(QStringLiteral("name")));
        // An empty name is accepted, an empty id is not. Entries sharing an id are all kept, in
        // list order.
        if (!id || id->isEmpty() || !name) continue;
        chips.append(SnapChip{.id = *id,
                              .name = *name,
                              .agent = channelString(entry->value(QStringLiteral("agent"))).value_or(QString()),
                              .caption = channelString(entry->value(QStringLiteral("caption"))).value_or(QString())});
    }
    return chips;
}

}  // namespace ostrel::host
