/*
 * Checks ids sent by clients, singly or as a JSON list, where one bad element refuses the whole
 * list.
 */
#include "service/http/wire_id.h"

#include "app/framework/json/json.h"

#include <QRegularExpression>

namespace ostrel::service {

bool isWireId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^(?!\\.+$)[A-Za-z0-9._:-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

std::optional<QStringList> wireIdList(const Json& body, std::string_view key) {
    QStringList ids;
    if (!body.is_object()) return ids;
    const auto list = body.find(key);
    if (list == body.end()) return ids;
    // The limit counts elements before duplicates are dropped, so 501 copies of one id are
    // refused.
    if (!list->is_array() || qsizetype(list->size()) > kMaxIdsPerRequest) return std::nullopt;
    for (const Json& element : *list) {
        if (!element.is_string()) return std::nullopt;
        const QString id = element.get<QString>();
        if (!isWireId(id)) return std::nullopt;
        // Keeps the first occurrence: "b", "a", "b" gives "b", "a".
        if (!ids.contains(id)) ids.append(id);
    }
    return ids;
}

}  // namespace ostrel::service
