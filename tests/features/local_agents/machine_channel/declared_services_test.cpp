// Declared services: the record and its file, the declared words, and the label's main agent.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_declare.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_file_records.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/features/local_agents/logic/machine_channel/main_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Keeps the bindings in memory so a test can seed them and read them back. A load hands out a
// copy, a save replaces the whole list, and only a save raises the counter; clearing the list does
// not. Tests rely on that counter to tell an untouched record from one rewritten with equal
// values.
class MemoryBindingsFile final : public LocalAgentBindingsFile {
public:
    QCoro::Task<QList<LocalAgentBinding>> load() override {
        QList<LocalAgentBinding> copy = stored;
        co_return copy;
    }
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override {
        stored = std::move(bindings);
        ++saves;
        co_return;
    }
    QCoro::Task<void> deleteAll() override {
        stored.clear();
        co_return;
    }
    QList<LocalAgentBinding> stored;
    int saves = 0;
};

// Credentials used throughout these tests. The strings are matched to members by position, so a
// change in member order would put them in the wrong fields. The agent, user and conversation ids
// equal those in mainBinding, which lets the main agent be found by its conversation. "Desk" later
// turns up as nickname, declared name and display name.
MachineChannelCreds labelCreds() {
    return {QStringLiteral("agt_1"), QStringLiteral("usr_a1"), QStringLiteral("usr_owner"), QStringLiteral("conv_1"),
            QStringLiteral("Desk"), QStringLiteral("access"), QStringLiteral("refresh")};
}

// Derives the directory, name and conversation from the scope, so scope "a" gives "/srv/a", "a"
// and "conv_a". Models, efforts and the native service id stay unset, and the key order test
// depends on that.
MachineServiceDeclaration declaredService(const QString& scope, const QString& serviceId, const QString& runCommand = {}) {
    MachineServiceDeclaration d;
    d.scope = scope;
    d.serviceId = serviceId;
    d.workdir = QStringLiteral("/srv/") + scope;
    d.name = scope;
    d.conversationId = QStringLiteral("conv_") + scope;
    d.runCommand = runCommand;
    return d;
}

TEST(MachineServiceDeclaration, load_rules_and_key_order) {
    // A record needs a working directory, a conversation id and at least one of the two service
    // ids. The second row has only a native id and no name, and still loads. Input that is not an
    // object gives an empty result.
    const struct {
        const char* json;
        bool loads;
    } cases[] = {
        {R"({"scope":"a","service_id":"machine-channel","workdir":"/w","name":"A","conversation_id":"c"})", true},
        {R"({"scope":"a","native_service_id":"codex#2","workdir":"/w","conversation_id":"c"})", true},
        {R"({"scope":"a","workdir":"/w","conversation_id":"c"})", false},
        {R"({"scope":"a","service_id":"machine-channel","conversation_id":"c"})", false},
        {R"({"scope":"a","service_id":"machine-channel","workdir":"/w"})", false},
        {R"(["not an object"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(machineServiceDeclarationFromJson(Json::parse(c.json)).has_value(), c.loads) << c.json;

    MachineServiceDeclaration d = declaredService(QStringLiteral("a"), QStringLiteral("machine-channel#2"));
    // Comparing the dumped text, not parsed values, pins the order of the keys as well. It also
    // shows that an unset run command, models, efforts and native service id are left out instead
    // of being written as empty values.
    EXPECT_EQ(machineServiceDeclarationToJson(d).dump(),
              R"({"scope":"a","service_id":"machine-channel#2","workdir":"/srv/a","name":"a","conversation_id":"conv_a"})");
    d.runCommand = QStringLiteral("run-turn");
    d.models = {QStringLiteral("opus")};
    d.nativeServiceId = QStringLiteral("claudecode");
    const Json full = machineServiceDeclarationToJson(d);
    EXPECT_EQ(full.dump(),
              R"({"scope":"a","service_id":"machine-channel#2","workdir":"/srv/a","name":"a","conversation_id":"conv_a",)"
              R"("run_command":"run-turn","models":["opus"],"native_service_id":"claudecode"})");
    // Efforts are still unset here and have no key in the text, so equality also shows that an
    // absent key reads back as an empty list.
    EXPECT_EQ(machineServiceDeclarationFromJson(full), d);
}

TEST(MachineServiceDeclaration, declared_words_are_sanitised) {
    const QString forty(40, u'x');
    // One word for each cleaning rule: the second "opus" is a duplicate, " " is blank, the
    // 40-character word is too long and the word with a tab holds a control character, so all four
    // are dropped. " haiku " is trimmed and the number 7 becomes the text "7". The survivors keep
    // their input order.
    const Json models = Json::array({"opus", "opus", " ", forty, "sonnet", " haiku ", "bad\tword", 7});
    EXPECT_EQ(DeclaredServiceSpec::sanitizeVocabulary(models),
              (QStringList{QStringLiteral("opus"), QStringLiteral("sonnet"), QStringLiteral("haiku"), QStringLiteral("7")}));
    Json efforts = Json::array();
    // Thirty distinct words, so removing duplicates cannot shorten the list and only the limit
    // can. A last kept word of "e24" means the surplus is cut from the end.
    for (int i = 1; i <= 30; ++i) efforts.push_back("e" + std::to_string(i));
    const QStringList kept = DeclaredServiceSpec::sanitizeVocabulary(efforts);
    ASSERT_EQ(kept.size(), DeclaredServiceSpec::kMaxWords);
    EXPECT_EQ(kept.last(), QStringLiteral("e24"));
    // A bare string is not taken as a list of one word.
    EXPECT_TRUE(DeclaredServiceSpec::sanitizeVocabulary(Json("opus")).isEmpty());

    // The loader applies the same cleaning: ["a","a",""] becomes just "a". Efforts given as a
    // string turn into an empty list without rejecting the record. There is no scope either, so a
    // missing scope does not stop a load.
    const std::optional<MachineServiceDeclaration> loaded = machineServiceDeclarationFromJson(Json::parse(
        R"({"service_id":"machine-channel","workdir":"/w","conversation_id":"c","models":["a","a",""],"efforts":"high"})"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->models, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(loaded->efforts.isEmpty());
}

TEST(MachineServiceDeclarationStore, saves_loads_removes_and_sets_an_unparsable_file_aside) {
    QTemporaryDir dir;
    // The "user" folder does not exist yet. The first load must therefore cope with a missing
    // folder, and the first save must create it.
    const MachineServiceDeclarationStore store(dir.filePath(QStringLiteral("user")));
    EXPECT_TRUE(store.loadAll().isEmpty());
    store.saveOne(declaredService(QStringLiteral("b"), QStringLiteral("machine-channel")));
    store.saveOne(declaredService(QStringLiteral("a"), QStringLiteral("machine-channel#2"), QStringLiteral("go")));
    // Saving under a scope that is already stored replaces its record, so "b" ends on
    // "machine-channel#3" and there are two keys, not three. They come back as "a", "b" although
    // "b" was saved first, because QMap iterates in key order.
    store.saveOne(declaredService(QStringLiteral("b"), QStringLiteral("machine-channel#3")));
    const QMap<QString, MachineServiceDeclaration> all = store.loadAll();
    ASSERT_EQ(all.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(all.value(QStringLiteral("b")).serviceId, QStringLiteral("machine-channel#3"));
    EXPECT_EQ(all.value(QStringLiteral("a")).runCommand, QStringLiteral("go"));
    store.remove(QStringLiteral("a"));
    EXPECT_EQ(store.loadAll().keys(), QStringList{QStringLiteral("b")});

    QFile file(store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json root = *parseJson(file.readAll());
    file.close();
    // "version" sorts after "services", so finding it first shows that the file keeps the order in
    // which keys were written, not alphabetical order.
    EXPECT_EQ(root.begin().key(), "version");
    EXPECT_EQ(root["version"], 1);

    // Each text is valid JSON of the wrong shape: services as an array, a root that is an array,
    // and no services at all. They load as empty. Only the text that cannot be parsed, further
    // down, is expected to leave a file set aside.
    for (const char* text : {"{\"version\":1,\"services\":[]}", "[]", "{\"version\":1}"}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_TRUE(store.loadAll().isEmpty()) << text;
    }

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not json");
    file.close();
    EXPECT_TRUE(store.loadAll().isEmpty());
    // This save replaces a file whose content could not be read. The old bytes must survive under
    // another name, or saving one declaration would destroy whatever the file held.
    store.saveOne(declaredService(QStringLiteral("c"), QStringLiteral("machine-channel")));
    // The name set aside ends in a varying part, hence the wildcard. One load and one save have
    // run since the bad text was written, and together they must leave exactly one such file.
    const QStringList asides = QDir(QFileInfo(store.path()).path())
                                   .entryList({MachineServiceDeclarationStore::fileName + QStringLiteral(".undecodable-*")});
    ASSERT_EQ(asides.size(), 1);
    QFile aside(QFileInfo(store.path()).path() + QLatin1Char('/') + asides.first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));
    EXPECT_EQ(store.loadAll().keys(), QStringList{QStringLiteral("c")});
}

TEST(MachineChannelFileRecords, local_agents_read_the_declarations_and_label_identities) {
    test::TempRoots roots;
    const auto scheduler = std::make_shared<FakeScheduler>();
    const auto preferences = std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
    SecureStore::Options options;
    // The file backend with a path under the temporary root keeps the test credentials in a file
    // that belongs to this test.
    options.backend = SecretBackendKind::file;
    options.filePath = roots.path() + QStringLiteral("/secrets.json");
    const auto secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
    runTask(secrets->open());
    const QString folder = roots.path() + QStringLiteral("/user-1");

    // Built while the folder is still empty and reused after the writes below. The later reads
    // must therefore go back to storage; remembering the first empty answers would fail the test.
    MachineChannelFileRecords records(folder, secrets);
    EXPECT_TRUE(runTask(records.declaredServices()).isEmpty());
    EXPECT_TRUE(runTask(records.labelIdentities()).isEmpty());

    // Both writes go through separate store objects that share only the folder, and for the
    // credentials the secret store, with the reader.
    MachineServiceDeclarationStore(folder).saveOne(declaredService(QStringLiteral("desk"), QStringLiteral("machine-channel")));
    runTask(MachineChannelStore(folder, secrets).saveOne(QStringLiteral("desk"), labelCreds()));
    const QList<MachineServiceDeclaration> services = runTask(records.declaredServices());
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services.first().scope, QStringLiteral("desk"));
    const QHash<QString, MachineChannelCreds> identities = runTask(records.labelIdentities());
    ASSERT_TRUE(identities.contains(QStringLiteral("desk")));
    EXPECT_EQ(identities.value(QStringLiteral("desk")).accessToken, QStringLiteral("access"));
}

struct MainAgentFixture {
    // Must stay declared before the notifier: members are initialised in declaration order, and
    // the notifier is constructed from this pointer.
    std::shared_ptr<MemoryBindingsFile> file = std::make_shared<MemoryBindingsFile>();
    LocalAgentsNotifier notifier{file, true};

    explicit MainAgentFixture(QList<LocalAgentBinding> bindings = {}) {
        // The bindings are placed in the file and then loaded, so the notifier starts with them as
        // stored records. The counter is reset last, which leaves it counting only the saves made
        // by the test itself.
        file->stored = std::move(bindings);
        runTask(notifier.load());
        file->saves = 0;
    }
    QList<LocalAgentBinding> list() const { return notifier.currentList().value_or(QList<LocalAgentBinding>{}); }
};

// A binding for the same agent and conversation as labelCreds. The workspace root starts equal to
// the working directory, so a test can see one of them change without the other.
LocalAgentBinding mainBinding(const QString& hostId, const QString& workdir = QStringLiteral("/old")) {
    LocalAgentBinding binding;
    binding.agentId = QStringLiteral("agt_1");
    binding.userId = QStringLiteral("usr_a1");
    binding.conversationId = QStringLiteral("conv_1");
    binding.hostId = hostId;
    binding.workdir = workdir;
    binding.workspaceRoot = workdir;
    return binding;
}

TEST(MainAgent, is_created_once_per_conversation_on_a_fresh_attach_instance) {
    MainAgentFixture f;
    // An empty conversation id finds no binding.
    EXPECT_FALSE(mainAgentBindingOf(f.list(), QString()));
    // "machine-channel" is already among the given services, so the next attach instance is
    // "machine-channel#2"; "claudecode" does not affect the numbering. The one directory passed in
    // fills both the working directory and the workspace root.
    runTask(ensureMainAgentBinding(f.notifier, f.list(), labelCreds(), QStringLiteral("2026-01-01T00:00:00.000"),
                                   {QStringLiteral("claudecode"), QStringLiteral("machine-channel")},
                                   QStringLiteral("/home/me/desk")));
    ASSERT_EQ(f.list().size(), 1);
    const LocalAgentBinding created = f.list().first();
    EXPECT_EQ(created.agentId, QStringLiteral("agt_1"));
    EXPECT_EQ(created.ownerId, QStringLiteral("usr_owner"));
    EXPECT_EQ(created.hostId, QStringLiteral("machine-channel#2"));
    EXPECT_EQ(created.workdir, QStringLiteral("/home/me/desk"));
    EXPECT_EQ(created.workspaceRoot, QStringLiteral("/home/me/desk"));
    EXPECT_EQ(created.nickname, QStringLiteral("Desk"));
    EXPECT_EQ(created.refreshToken, QStringLiteral("refresh"));
    EXPECT_EQ(mainAgentBindingOf(f.list(), QStringLiteral("conv_1")), created);

    // The conversation already has its main agent, so a second call adds nothing, even with a
    // different directory and an empty service list.
    runTask(ensureMainAgentBinding(f.notifier, f.list(), labelCreds(), QString(), {}, QStringLiteral("/elsewhere")));
    EXPECT_EQ(f.list().size(), 1);
}

TEST(MainAgent, upgrade_moves_the_host_only_off_an_undeclared_attach_instance) {
    const QMap<QString, MachineServiceDeclaration> declarations{
        {QStringLiteral("desk"), declaredService(QStringLiteral("desk"), QStringLiteral("machine-channel#2"))}};
    // The only declared instance is "machine-channel#2". A host on "#5" is undeclared and moves to
    // the offered service. A host on "#2" stays there although "#9" is offered, but still takes
    // the new directory. A native host is never replaced. Without a service id the directory is
    // ignored too, so "/new" has no effect. An empty directory keeps "/old".
    const struct {
        const char* name;
        QString host;
        QString serviceId;
        QString workdir;
        QString expectedHost;
        QString expectedWorkdir;
        int saves;
    } cases[] = {
        {"undeclared instance takes the service", QStringLiteral("machine-channel#5"), QStringLiteral("machine-channel#2"),
         QString(), QStringLiteral("machine-channel#2"), QStringLiteral("/old"), 1},
        {"declared instance keeps its host, directory moves", QStringLiteral("machine-channel#2"),
         QStringLiteral("machine-channel#9"), QStringLiteral("/new"), QStringLiteral("machine-channel#2"),
         QStringLiteral("/new"), 1},
        {"a native host is kept", QStringLiteral("claudecode"), QStringLiteral("machine-channel#2"), QString(),
         QStringLiteral("claudecode"), QStringLiteral("/old"), 0},
        {"no service id changes nothing", QStringLiteral("machine-channel#5"), QString(), QStringLiteral("/new"),
         QStringLiteral("machine-channel#5"), QStringLiteral("/old"), 0},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so the list and the save count do not carry over from the
        // row before.
        MainAgentFixture f({mainBinding(c.host)});
        runTask(upgradeMainAgentService(f.notifier, f.list(), labelCreds(), declarations, c.serviceId, c.workdir, QString()));
        EXPECT_EQ(f.list().first().hostId, c.expectedHost) << c.name;
        EXPECT_EQ(f.list().first().workdir, c.expectedWorkdir) << c.name;
        EXPECT_EQ(f.file->saves, c.saves) << c.name;
    }

    // With no main agent for the conversation, an upgrade does nothing; creating the binding is
    // left to ensureMainAgentBinding.
    MainAgentFixture none;
    runTask(upgradeMainAgentService(none.notifier, none.list(), labelCreds(), declarations,
                                    QStringLiteral("machine-channel#2"), QStringLiteral("/new"), QString()));
    EXPECT_TRUE(none.list().isEmpty());
}

TEST(MainAgent, upgrade_takes_a_new_root_only_once_the_workspace_moved_there) {
    QTemporaryDir dir;
    const QString oldDir = dir.filePath(QStringLiteral("old"));
    // Neither "nested" nor "root" exists, so the move has to create the parent folders as well.
    const QString root = dir.filePath(QStringLiteral("nested/root"));
    ASSERT_TRUE(QDir().mkpath(oldDir + QStringLiteral("/ostrel")));
    // The marker file shows that the folder's content arrives with it, not just an empty folder of
    // the same name.
    QFile marker(oldDir + QStringLiteral("/ostrel/schedule.md"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    MainAgentFixture f({mainBinding(QStringLiteral("machine-channel#2"), oldDir)});
    // The service id and the directory passed in equal what the binding already has, so the
    // workspace root is the only value that can change.
    runTask(upgradeMainAgentService(f.notifier, f.list(), labelCreds(), {}, QStringLiteral("machine-channel#2"),
                                    oldDir, root));
    EXPECT_EQ(f.list().first().workspaceRoot, root);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/ostrel/schedule.md")));
    // The folder is gone from the old place, so this is a move and not a copy.
    EXPECT_FALSE(QFileInfo::exists(oldDir + QStringLiteral("/ostrel")));

    // A file where the root's folder should go: the move fails and the old root stays.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("second/ostrel"))));
    MainAgentFixture g({mainBinding(QStringLiteral("machine-channel#2"), dir.filePath(QStringLiteral("second")))});
    runTask(upgradeMainAgentService(g.notifier, g.list(), labelCreds(), {}, QStringLiteral("machine-channel#2"),
                                    dir.filePath(QStringLiteral("second")), blocked + QStringLiteral("/sub")));
    EXPECT_EQ(g.list().first().workspaceRoot, dir.filePath(QStringLiteral("second")));
    // Host and directory are unchanged here too, so once the move has failed there is nothing left
    // to save.
    EXPECT_EQ(g.file->saves, 0);
}

TEST(MainAgent, workspace_move_cases) {
    QTemporaryDir dir;
    const QString withFolder = dir.filePath(QStringLiteral("with"));
    const QString rootWithFolder = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(withFolder + QStringLiteral("/ostrel")));
    ASSERT_TRUE(QDir().mkpath(rootWithFolder + QStringLiteral("/ostrel")));

    // True means the new root may be used, not that something was moved. All three calls return
    // it: there is no old root, the old root has no folder to move (the "empty" path is never
    // created), or the new root already has its own folder. In the last case nothing is merged or
    // deleted.
    EXPECT_TRUE(migrateMainAgentWorkspace(QString(), rootWithFolder));
    EXPECT_TRUE(migrateMainAgentWorkspace(dir.filePath(QStringLiteral("empty")), rootWithFolder));
    EXPECT_TRUE(migrateMainAgentWorkspace(withFolder, rootWithFolder));
    EXPECT_TRUE(QFileInfo::exists(withFolder + QStringLiteral("/ostrel"))) << "both folders stay";
    EXPECT_TRUE(QFileInfo::exists(rootWithFolder + QStringLiteral("/ostrel")));
}

TEST(MainAgent, waiting_for_a_declared_service) {
    // "a" is declared without a run command and "b" with one. That difference decides the two rows
    // whose host is declared.
    const QMap<QString, MachineServiceDeclaration> declarations{
        {QStringLiteral("a"), declaredService(QStringLiteral("a"), QStringLiteral("machine-channel"))},
        {QStringLiteral("b"), declaredService(QStringLiteral("b"), QStringLiteral("machine-channel#2"), QStringLiteral("go"))}};
    // An attach host waits unless a declaration with a run command covers it. "machine-channel" is
    // declared but has no command, so it waits; "#2" has one and does not; "#7" is undeclared and
    // waits. No declarations value at all gives false, while an empty map gives true, so callers
    // must keep the two apart. A native host never waits.
    const struct {
        QString host;
        std::optional<QMap<QString, MachineServiceDeclaration>> declarations;
        bool waiting;
    } cases[] = {
        {QStringLiteral("claudecode"), declarations, false},
        {QStringLiteral("machine-channel"), std::nullopt, false},
        {QStringLiteral("machine-channel"), declarations, true},
        {QStringLiteral("machine-channel#2"), declarations, false},
        {QStringLiteral("machine-channel#7"), declarations, true},
        {QStringLiteral("machine-channel#7"), QMap<QString, MachineServiceDeclaration>{}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWaitingDeclaredService(c.host, c.declarations), c.waiting) << c.host.toStdString();
}

/// A known command-line program whose probe answers as the test says.
class ProbedNativeHost final : public LocalAgentHost {
public:
    explicit ProbedNativeHost(HostProbe answer) : m_answer(std::move(answer)) {}
    QString id() const override { return QStringLiteral("codex"); }
    QString displayName() const override { return QStringLiteral("Codex"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::subscription; }
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return false; }
    QCoro::Task<HostProbe> probe() override {
        // Counted so that a test can tell whether a second declaration asked the program again.
        ++probes;
        co_return m_answer;
    }
    QCoro::Task<HostTurn> run(HostRunRequest) override { co_return HostTurn{}; }
    int probes = 0;

private:
    HostProbe m_answer;
};

/// The declaration step over a temporary folder and in-memory added services and model records.
struct DeclareFixture {
    DeclareFixture() : store(dir.path()) {}

    // Runs one declaration step to its end against the fixture's state. The callbacks write back
    // into the fixture, so a second call sees the services, configurations and stored records left
    // by the first. They capture the fixture by pointer, which holds because the task finishes
    // before this returns.
    DeclaredServiceOutcome declare(const QString& label, DeclaredServiceSpec declared, const QString& mainHost = {}) {
        DeclaredServiceServices services;
        services.added = added;
        services.addService = [this](const QString& id) {
            if (!added.contains(id)) added.push_back(id);
        };
        services.apiConfigOf = [this](const QString& id) {
            // An empty result stands for a service with no saved configuration, which differs from
            // one saved with default values.
            return configs.contains(id) ? std::optional(configs.value(id)) : std::nullopt;
        };
        // The parameters are taken by value so that they live in the coroutine's own frame and do
        // not depend on the caller's objects.
        services.saveApiConfig = [this](QString id, ApiServiceConfig config) -> QCoro::Task<void> {
            configs.insert(id, config);
            ++configSaves;
            co_return;
        };
        services.resolveNativeHost = [this](const QString& name) -> std::shared_ptr<LocalAgentHost> {
            // Case is ignored but spaces are not, so " Codex " resolves only if the step trims the
            // name first. While no native host is set, the result is null even for "codex".
            return name.compare(QStringLiteral("codex"), Qt::CaseInsensitive) == 0 ? native : nullptr;
        };
        return runTask(syncDeclaredService(std::move(services), store, labelCreds(), mainHost, label, std::move(declared)));
    }
    // The values are positional: directory, run command, models, efforts, native name. Only the
    // native name varies, so two calls with the same argument give identical declarations.
    static DeclaredServiceSpec sampleDeclaration(const QString& nativeId = {}) {
        return DeclaredServiceSpec{QStringLiteral("/srv/desk"), QStringLiteral("/usr/bin/desk --once"),
                                   {QStringLiteral("fast"), QStringLiteral("deep")}, {QStringLiteral("low")}, nativeId};
    }

    // Must stay declared before the store, whose constructor argument is this directory's path.
    QTemporaryDir dir;
    MachineServiceDeclarationStore store;
    QStringList added;
    QHash<QString, ApiServiceConfig> configs;
    int configSaves = 0;
    std::shared_ptr<ProbedNativeHost> native;
};

TEST(DeclaredServiceStep, a_first_declaration_mints_an_attach_instance_and_an_identical_second_changes_nothing) {
    DeclareFixture f;
    // "machine-channel" is taken as an added service although no declaration uses it, so the first
    // free instance is "machine-channel#2".
    f.added = {QStringLiteral("machine-channel"), QStringLiteral("claudecode")};
    const DeclaredServiceOutcome first = f.declare("desk", DeclareFixture::sampleDeclaration());
    EXPECT_EQ(first.serviceId, "machine-channel#2");
    EXPECT_FALSE(first.notice);
    EXPECT_TRUE(f.added.contains("machine-channel#2"));
    const MachineServiceDeclaration stored = f.store.loadAll().value("desk");
    EXPECT_EQ(stored.serviceId, "machine-channel#2");
    // The name comes from the credentials ("Desk"), not from the label ("desk") that keys the
    // record.
    EXPECT_EQ(stored.name, "Desk");
    EXPECT_EQ(stored.conversationId, "conv_1");
    EXPECT_EQ(stored.runCommand, "/usr/bin/desk --once");
    const ApiServiceConfig config = f.configs.value("machine-channel#2");
    EXPECT_EQ(config.displayName, "Desk");
    EXPECT_EQ(config.knownModels, (QStringList{"fast", "deep"}));
    EXPECT_EQ(config.knownEfforts, QStringList{"low"});

    // A note only a rewrite would drop shows whether the file was written again.
    QFile file(f.store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Json onDisk = parseJson(file.readAll()).value_or(Json());
    file.close();
    onDisk["note"] = "kept";
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(dumpJson(onDisk));
    file.close();

    EXPECT_EQ(f.declare("desk", DeclareFixture::sampleDeclaration()).serviceId, "machine-channel#2");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"note\""));
    // One save in total over both declarations: the identical second one leaves the configuration
    // alone as well as the file.
    EXPECT_EQ(f.configSaves, 1);
    EXPECT_EQ(f.added.count("machine-channel#2"), 1);
}

TEST(DeclaredServiceStep, the_main_agents_own_undeclared_attach_instance_is_kept) {
    struct Case {
        QStringList added;
        QString claimedBy;
        const char* serviceId;
    };
    // The main agent runs on "machine-channel#3" in every row. It is kept only when that instance
    // is among the added services and no other label has declared it. Otherwise the step picks the
    // first free instance, here plain "machine-channel", since neither list nor store holds it.
    const Case cases[] = {
        {{"machine-channel#3"}, {}, "machine-channel#3"},
        {{}, {}, "machine-channel"},
        {{"machine-channel#3"}, QStringLiteral("other"), "machine-channel"},
    };
    for (const Case& c : cases) {
        DeclareFixture f;
        f.added = c.added;
        if (!c.claimedBy.isEmpty()) f.store.saveOne(declaredService(c.claimedBy, QStringLiteral("machine-channel#3")));
        EXPECT_EQ(f.declare("desk", DeclareFixture::sampleDeclaration(), QStringLiteral("machine-channel#3")).serviceId, c.serviceId)
            << c.added.join(',').toStdString() << " claimed by " << c.claimedBy.toStdString();
    }
}

TEST(DeclaredServiceStep, a_native_program_is_used_when_ready_and_its_probe_failure_falls_back_to_the_run_command) {
    DeclareFixture ready;
    ready.native = std::make_shared<ProbedNativeHost>(HostProbe{.state = HostProbeState::ready});
    // The spaces and the capital letter are deliberate: the name must be trimmed and matched
    // without case, and what is stored is the host's own id, "codex".
    const DeclaredServiceOutcome used = ready.declare("desk", DeclareFixture::sampleDeclaration(" Codex "));
    EXPECT_EQ(used.serviceId, "codex");
    EXPECT_FALSE(used.notice);
    EXPECT_EQ(ready.store.loadAll().value("desk").nativeServiceId, "codex");
    EXPECT_TRUE(ready.added.contains("codex"));
    // A native program gets no API configuration; its models and efforts are not written there.
    EXPECT_EQ(ready.configSaves, 0);
    ready.declare("desk", DeclareFixture::sampleDeclaration("Codex"));
    EXPECT_EQ(ready.native->probes, 1) << "the same native name is not probed again";

    DeclareFixture missing;
    missing.native = std::make_shared<ProbedNativeHost>(
        HostProbe{.state = HostProbeState::notInstalled, .detail = QStringLiteral("not on PATH")});
    const DeclaredServiceOutcome fallback = missing.declare("desk", DeclareFixture::sampleDeclaration("codex"));
    EXPECT_EQ(fallback.serviceId, "machine-channel");
    // The notice quotes the declared name, then the probe state and its detail in brackets, and
    // says what is used instead.
    EXPECT_EQ(fallback.notice, "Ostrel knows \"codex\" but could not use it on this machine (notInstalled: not on PATH) "
                               "\u2014 falling back to your declared --run.");
    const MachineServiceDeclaration stored = missing.store.loadAll().value("desk");
    // The native id is left out of the stored record after a failed probe, so the record describes
    // the service actually in use.
    EXPECT_TRUE(stored.nativeServiceId.isEmpty());
    EXPECT_EQ(stored.runCommand, "/usr/bin/desk --once");

    // A native program that stops working still leaves a declaration that loads.
    ready.native = std::make_shared<ProbedNativeHost>(HostProbe{.state = HostProbeState::needsLogin});
    // The store still holds the record that named "codex", so this run has to replace its service
    // id. The added list contains only "codex", which leaves plain "machine-channel" as the first
    // free instance.
    const DeclaredServiceOutcome later = ready.declare("desk", DeclareFixture::sampleDeclaration("codex"));
    EXPECT_EQ(later.serviceId, "machine-channel");
    EXPECT_EQ(ready.store.loadAll().value("desk").serviceId, "machine-channel");
}

}  // namespace
}  // namespace ostrel
