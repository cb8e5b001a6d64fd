#pragma once

// The shared machinery of provider families: one member descriptor per argument, created on first
// use and kept for the family's lifetime, so that the same argument always names the same provider
// (providers are compared by address). Members are small; a family keyed by free text (a search
// query) keeps one per distinct text for the life of the process.
#include "app/framework/state/provider_base.h"

#include <QHash>
#include <QString>
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>

namespace ostrel {
namespace detail {

template <typename Arg>
concept QtHashable = requires(const Arg& arg) {
    { qHash(arg, std::size_t(0)) } -> std::convertible_to<std::size_t>;
};

/// Hashes a family argument with qHash where it exists (Qt types, structs with a qHash overload),
/// else with std::hash.
template <typename Arg>
struct FamilyArgHash {
    std::size_t operator()(const Arg& arg) const {
        if constexpr (QtHashable<Arg>) {
            return qHash(arg, std::size_t(0));
        } else {
            return std::hash<Arg>{}(arg);
        }
    }
};

/// The debug name of a member: the family's name and the argument where it reads as text.
template <typename Arg>
QString familyMemberName(const QString& familyName, const Arg& arg) {
    if constexpr (std::is_convertible_v<const Arg&, QString>) {
        return familyName + QLatin1Char('(') + QString(arg) + QLatin1Char(')');
    } else if constexpr (std::is_arithmetic_v<Arg>) {
        return familyName + QLatin1Char('(') + QString::number(arg) + QLatin1Char(')');
    } else {
        return familyName + QStringLiteral("(#%1)").arg(FamilyArgHash<Arg>{}(arg), 0, 16);
    }
}

/// A member descriptor: the kind's own descriptor plus the argument it was made for.
template <typename P, typename Arg>
class FamilyMember final : public P {
public:
    FamilyMember(Arg arg, QString name, typename P::BuildFn build, ProviderOptions options, const void* family)
        : P(std::move(name), std::move(build), options, family), m_arg(std::move(arg)) {}
    const Arg& argument() const { return m_arg; }

private:
    Arg m_arg;
};

/// A family of providers of kind P keyed by Arg. FamilyBuildFn is P's build with the argument
/// appended.
template <typename P, typename Arg, typename FamilyBuildFn>
class Family {
public:
    using Member = FamilyMember<P, Arg>;

    Family(QString name, FamilyBuildFn build, ProviderOptions options = {})
        : m_name(std::move(name)), m_build(std::make_shared<const FamilyBuildFn>(std::move(build))), m_options(options) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    /// The member for `arg`: the same descriptor for equal arguments.
    const P& operator()(const Arg& arg) const {
        auto it = m_members.find(arg);
        if (it == m_members.end()) {
            auto member = std::make_unique<Member>(arg, familyMemberName(m_name, arg), bind(m_build, arg), m_options, this);
            it = m_members.emplace(arg, std::move(member)).first;
        }
        return *it->second;
    }

    /// Replaces the build of every member (in one container); `build` gets the member's argument.
    Override overrideWith(FamilyBuildFn build) const {
        auto replacement = std::make_shared<const FamilyBuildFn>(std::move(build));
        return Override(this, m_name, [replacement](const ProviderBase& member) {
            const Arg& arg = static_cast<const Member&>(member).argument();
            return P::makeElement(std::make_shared<const typename P::BuildFn>(bind(replacement, arg)));
        });
    }

    const QString& name() const { return m_name; }

private:
    static typename P::BuildFn bind(const std::shared_ptr<const FamilyBuildFn>& build, const Arg& arg) {
        // The argument is passed on by reference to a copy owned by the bound function; an
        // asynchronous build takes it by value, so its coroutine frame holds its own copy.
        return [build, arg](auto&& ref) { return (*build)(std::forward<decltype(ref)>(ref), arg); };
    }

    QString m_name;
    std::shared_ptr<const FamilyBuildFn> m_build;
    ProviderOptions m_options;
    // UI thread only, like everything else of the container.
    mutable std::unordered_map<Arg, std::unique_ptr<Member>, FamilyArgHash<Arg>> m_members;
};

}  // namespace detail
}  // namespace ostrel
