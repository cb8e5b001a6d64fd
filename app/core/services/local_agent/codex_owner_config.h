#pragma once

// The few values the app reads from the owner's own Codex "config.toml": default model and
// effort, and the custom model provider with its address and key variable. A small line reader of
// the file's layout, not a TOML parser: only quoted strings are read.
#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace ostrel {

struct CodexOwnerConfig {
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<QString> provider;
    /// `base_url` of the provider's section; read only when a provider is set.
    std::optional<QString> baseUrl;
    /// `env_key` of that section: the variable that holds the provider's key.
    std::optional<QString> envKey;
    /// `name` of that section: what the owner calls the provider.
    std::optional<QString> providerName;

    /// A provider other than "openai" with its own address.
    bool isCustomProvider() const;
    /// The provider as its owner named it: its section's `name`, else its key in the file.
    QString providerDisplayName() const;

    /// The owner home's "config.toml"; the empty configuration when there is none or it cannot be
    /// read. Read afresh on every call.
    static CodexOwnerConfig read(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    static CodexOwnerConfig parse(const QString& text);
    /// The first `key` line above the first section header.
    static std::optional<QString> topLevelString(const QString& text, const QString& key);
    /// The first `key` line inside the section named `section` (quoted parts of a header unwrapped).
    static std::optional<QString> sectionString(const QString& text, const QString& section, const QString& key);

    friend bool operator==(const CodexOwnerConfig&, const CodexOwnerConfig&) = default;
};

}  // namespace ostrel
