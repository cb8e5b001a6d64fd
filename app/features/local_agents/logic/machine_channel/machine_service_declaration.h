#pragma once

// Services that terminal agents declared over the machine channel: the record's file form, the
// sanitising of their model and effort words, and "machine_channel_services.json". The file holds
// no secret, so it stays readable like any settings file; it names the commands the app runs.
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/json/json_fwd.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// None unless "workdir" and "conversation_id" are set and one of "service_id" and
/// "native_service_id" is. "models" and "efforts" are sanitised.
std::optional<MachineServiceDeclaration> machineServiceDeclarationFromJson(const Json& json);
/// "scope", "service_id", "workdir", "name", "conversation_id" always, then "run_command",
/// "models", "efforts", "native_id", "native_service_id" when not empty.
Json machineServiceDeclarationToJson(const MachineServiceDeclaration& declaration);

/// What a session declares when it offers itself as a local agent service.
struct DeclaredServiceSpec {
    QString workdir;
    QString runCommand;
    QStringList models;
    QStringList efforts;
    QString nativeId;

    static constexpr int kMaxWords = 24;
    static constexpr int kMaxWordLength = 32;

    /// Up to 24 distinct trimmed words of at most 32 characters without control characters, in
    /// order; anything but a list gives none.
    static QStringList sanitizeVocabulary(const Json& raw);
};

/// The declaration step's answer: the service id and, when a known native host was unusable and
/// the declared command took its place, a notice for the session.
struct DeclaredServiceOutcome {
    QString serviceId;
    std::optional<QString> notice;
};

class MachineServiceDeclarationStore {
public:
    static inline const QString fileName = QStringLiteral("machine_channel_services.json");

    /// The file lies in `folder` (the signed-in user's folder of the machine channel).
    explicit MachineServiceDeclarationStore(QString folder);

    QString path() const;

    /// By scope; empty when the file is missing, unreadable, not an object or without an object
    /// "services". Entries that do not load are left out.
    QMap<QString, MachineServiceDeclaration> loadAll() const;
    /// Loads all, puts the declaration under its scope and writes the whole file. A file that
    /// does not parse is set aside first. Throws AppException when the file cannot be written.
    void saveOne(const MachineServiceDeclaration& declaration) const;
    /// Loads all, removes the scope and writes the whole file.
    void remove(const QString& scope) const;

private:
    void write(const QMap<QString, MachineServiceDeclaration>& all, bool undecodable) const;

    QString m_folder;
};

}  // namespace ostrel
