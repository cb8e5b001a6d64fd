#pragma once

// A stored record's text fields as one table that both reads
// and writes them, so the key of a field is written once and read and write cannot drift apart.
// It is meant for the records that are mostly text and are both written and read back (stored
// credentials and bindings); fields of other shapes (numbers, switches, lists, nested records)
// stay hand-written next to it. Every other record keeps a hand-written `fromJson`, and that is
// the rule, not a backlog: those readers give each field its own leniency (a number sent as text,
// a time as ISO text or milliseconds, a per-field default, a list that drops bad elements), which
// a table would have to spell as one option per quirk and which reads plainer written out.
//
//     static const jsonrecord::Fields<Creds> fields{
//         {"agent_id", &Creds::agentId},
//         {"nickname", &Creds::nickname, jsonrecord::Write::unlessEmpty},
//         {"access_token", &Creds::accessToken, jsonrecord::Write::never},
//     };
//
// Sources include this; headers of records stay on the forward declaration of Json.
#include "app/framework/json/json.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::jsonrecord {

/// When a field is written.
enum class Write {
    /// Every time; an optional that is none is written as null.
    always,
    /// Left out when the text is empty or the optional is none.
    unlessEmpty,
    /// Never: a field still read from files of older builds.
    never,
};

/// What a member of another JSON type than its field's does to a read.
enum class WrongType {
    /// The read stops at that field and names its key.
    fails,
    /// The field keeps its default, as if the member were absent.
    readsAsAbsent,
};

template <class R>
struct Field {
    using Member = std::variant<QString R::*, std::optional<QString> R::*>;
    std::string_view key;
    Member member;
    Write write = Write::always;
};

namespace detail {

inline bool isEmptyValue(const QString& value) { return value.isEmpty(); }
inline bool isEmptyValue(const std::optional<QString>& value) { return !value; }

inline Json toJsonValue(const QString& value) { return Json(value); }
inline Json toJsonValue(const std::optional<QString>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace detail

template <class R>
class Fields {
public:
    Fields(std::initializer_list<Field<R>> fields) : m_fields(fields) {}

    /// Reads the table's fields of `object` into `record`, which holds the defaults: an absent or
    /// null member (or an `object` that is no object) leaves its field's default. Answers the key
    /// of the field a read stopped at under WrongType::fails, nullopt when every field was read.
    std::optional<std::string_view> read(const Json& object, R& record, WrongType wrongType) const {
        if (!object.is_object()) return std::nullopt;
        for (const Field<R>& field : m_fields) {
            const auto it = object.find(field.key);
            if (it == object.end() || it->is_null()) continue;
            if (!it->is_string()) {
                if (wrongType == WrongType::fails) return field.key;
                continue;
            }
            const QString text = QString::fromStdString(it->template get_ref<const std::string&>());
            std::visit([&](auto member) { record.*member = text; }, field.member);
        }
        return std::nullopt;
    }

    /// The table's fields of `record` as a new object, in table order.
    Json write(const R& record) const {
        Json object = Json::object();
        for (const Field<R>& field : m_fields) {
            if (field.write == Write::never) continue;
            std::visit(
                [&](auto member) {
                    const auto& value = record.*member;
                    if (field.write == Write::unlessEmpty && detail::isEmptyValue(value)) return;
                    object[std::string(field.key)] = detail::toJsonValue(value);
                },
                field.member);
        }
        return object;
    }

private:
    std::vector<Field<R>> m_fields;
};

}  // namespace ostrel::jsonrecord
