/*
 * Checks how collect_startup gathers autostart entries from Run and RunOnce keys and from two
 * startup folders, and how default_startup_folders derives those folders from the environment. The
 * registry is passed in as a callback, so the tests hand over a FakeRegistry built from a table
 * and can read back which keys it was asked for. Folder contents are real files below a temporary
 * directory. Results are mostly reduced by listed() to location, name and action, so a comparison
 * covers merging and order at once. Registry entries come before folder entries, and ids and the
 * closing message are numbered from the merged list.
 */
#include "planwarte/collectors/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "planwarte/platform/platform.hpp"
#include "planwarte/util/paths.hpp"
#include "support/test_support.hpp"

namespace planwarte::collectors {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;
using platform::RegistryView;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text_file;

// A fixed time keeps the runs independent of the clock; none of the expected values below contains
// it.
const LocalDateTime NOW = *util::make_datetime(2024, 5, 6, 8, 0);

constexpr const char* RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RUN_ONCE = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;
constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;
constexpr RegistryView V64 = RegistryView::Bits64;
constexpr RegistryView V32 = RegistryView::Bits32;

using KeyId = std::tuple<RegistryRoot, std::string, RegistryView>;
using KeyTable = std::map<KeyId, std::vector<RegistryValue>>;

// A registry made of a table of keys; every key not in the table cannot be
// opened. Remembers which keys were asked for, in order.
struct FakeRegistry {
    // A key present with an empty vector is an opened key without values, while an absent key is a
    // failed open. Being a std::map, the table sorts its keys, so the order in which a test writes
    // them has no effect.
    KeyTable keys;
    std::vector<KeyId> calls;

    platform::RegistryReader reader() {
        // The callback captures this, so the FakeRegistry must outlive the reader and stay where
        // it is while the collector runs.
        return [this](RegistryRoot root, const std::string& path,
                      RegistryView view) -> util::Result<std::vector<RegistryValue>> {
            // Recorded before the lookup, so keys that fail to open show up in calls too.
            calls.emplace_back(root, path, view);
            const auto found = keys.find({root, path, view});
            if (found == keys.end()) {
                return util::Error{"nicht vorhanden", 2};
            }
            return found->second;
        };
    }
};

// Folders that do not exist, for tests about the registry alone.
StartupFolders no_folders(const TempDir& temp) {
    // Nothing is created under these two names, so the folder scan has nothing to add and the
    // tasks seen come from the registry alone.
    return {temp / "kein-benutzerordner", temp / "kein-allgemeiner-ordner"};
}

// (path, name, action) of each task, in result order.
using Listed = std::tuple<std::string, std::string, std::string>;

std::vector<Listed> listed(const CollectionResult& result) {
    std::vector<Listed> rows;
    for (const TaskRecord& task : result.tasks) {
        rows.emplace_back(task.path, task.name, task.action);
    }
    return rows;
}

// The expected rows are compared in sequence, so a case fixes the order of the entries as well as
// their content.
struct RegistryCase {
    const char* label;
    KeyTable keys;
    std::vector<Listed> expected;
};

TEST(CollectStartup, ReadsRegistryKeysInOrderWithOrderedDeduplication) {
    // Two values merge only if hive, key, name and data agree; the view does not count. Example
    // from the fourth case: the 64-bit view gives A, B and the 32-bit view C, B. The second B
    // matches the first, so it keeps position two but its location changes to "HKCU Run (32 Bit)",
    // and C follows as third. With other data, another value name, another key or another hive,
    // both entries remain.
    const std::vector<RegistryCase> cases = {
        {"value in both views of HKCU Run is listed once with the 32-bit location",
         {{{HKCU, RUN, V64}, {{"OneDrive", "\"C:\\OneDrive.exe\" /background"}}},
          {{HKCU, RUN, V32}, {{"OneDrive", "\"C:\\OneDrive.exe\" /background"}}}},
         {{"HKCU Run (32 Bit)", "OneDrive", "\"C:\\OneDrive.exe\" /background"}}},
        {"same command under two value names gives two entries",
         {{{HKLM, RUN, V64}, {{"Tool", "tool.exe"}, {"Tool2", "tool.exe"}}}},
         {{"HKLM Run (64 Bit)", "Tool", "tool.exe"}, {"HKLM Run (64 Bit)", "Tool2", "tool.exe"}}},
        {"locations in table order, whatever order the keys hold",
         {{{HKLM, RUN_ONCE, V64}, {{"Einmal", "setup.exe /weiter"}}},
          {{HKLM, RUN, V32}, {{"Drucker", "druck.exe"}}},
          {{HKCU, RUN_ONCE, V32}, {{"Nachlauf", "nach.cmd"}}},
          {{HKCU, RUN, V64}, {{"Mail", "mail.exe"}}}},
         {{"HKCU Run (64 Bit)", "Mail", "mail.exe"},
          {"HKCU RunOnce (32 Bit)", "Nachlauf", "nach.cmd"},
          {"HKLM Run (32 Bit)", "Drucker", "druck.exe"},
          {"HKLM RunOnce (64 Bit)", "Einmal", "setup.exe /weiter"}}},
        {"a repeated entry keeps its first place and takes the later location",
         {{{HKCU, RUN, V64}, {{"A", "a.exe"}, {"B", "b.exe"}}},
          {{HKCU, RUN, V32}, {{"C", "c.exe"}, {"B", "b.exe"}}}},
         {{"HKCU Run (64 Bit)", "A", "a.exe"},
          {"HKCU Run (32 Bit)", "B", "b.exe"},
          {"HKCU Run (32 Bit)", "C", "c.exe"}}},
        {"same name with other data in the two views stays two entries",
         {{{HKLM, RUN, V64}, {{"Agent", "C:\\Programme\\agent.exe"}}},
          {{HKLM, RUN, V32}, {{"Agent", "C:\\Programme (x86)\\agent.exe"}}}},
         {{"HKLM Run (64 Bit)", "Agent", "C:\\Programme\\agent.exe"},
          {"HKLM Run (32 Bit)", "Agent", "C:\\Programme (x86)\\agent.exe"}}},
        {"equal values under different labels are not merged",
         {{{HKCU, RUN, V64}, {{"Sync", "sync.exe"}}},
          {{HKLM, RUN, V64}, {{"Sync", "sync.exe"}}},
          {{HKLM, RUN_ONCE, V32}, {{"Sync", "sync.exe"}}}},
         {{"HKCU Run (64 Bit)", "Sync", "sync.exe"},
          {"HKLM Run (64 Bit)", "Sync", "sync.exe"},
          {"HKLM RunOnce (32 Bit)", "Sync", "sync.exe"}}},
        {"empty name and empty data are entries; variables stay unexpanded",
         {{{HKCU, RUN_ONCE, V64}, {{"", ""}, {"Pfad", "%ProgramFiles%\\x.exe"}}},
          {{HKCU, RUN_ONCE, V32}, {}}},
         {{"HKCU RunOnce (64 Bit)", "", ""},
          {"HKCU RunOnce (64 Bit)", "Pfad", "%ProgramFiles%\\x.exe"}}},
    };
    // One directory serves the whole loop, since no case writes into it.
    TempDir temp;
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new registry for each case keeps keys and recorded calls from carrying over.
        FakeRegistry registry{c.keys, {}};
        const CollectionResult result = collect_startup(NOW, registry.reader(), no_folders(temp));
        EXPECT_EQ(listed(result), c.expected);
    }
}

// The empty table makes each open fail, and still eight keys have to be asked for: one failure
// must not end the walk. The sequence matters beyond this test, because reading the 32-bit view
// second is what lets its location win when an entry is found in both views.
TEST(CollectStartup, OpensEachKeyFirstIn64ThenIn32BitView) {
    FakeRegistry registry;
    TempDir temp;
    collect_startup(NOW, registry.reader(), no_folders(temp));
    const std::vector<KeyId> expected = {
        {HKCU, RUN, V64}, {HKCU, RUN, V32}, {HKCU, RUN_ONCE, V64}, {HKCU, RUN_ONCE, V32},
        {HKLM, RUN, V64}, {HKLM, RUN, V32}, {HKLM, RUN_ONCE, V64}, {HKLM, RUN_ONCE, V32},
    };
    EXPECT_EQ(registry.calls, expected);
}

TEST(CollectStartup, TakesRegularFilesOfStartupFoldersWithoutDesktopIni) {
    TempDir temp;
    const StartupFolders folders{temp / "benutzer", temp / "allgemein"};
    write_text_file(folders.user / "desktop.ini", "[.ShellClassInfo]\r\n");
    write_text_file(folders.user / "desktop.ini.bak", "alt");
    // The filter is case-sensitive: this spelling is expected as an entry named "Desktop", while
    // desktop.ini is left out, and so is desktop.ini.bak. The two spellings are separate files
    // only on a case-sensitive file system.
    write_text_file(folders.user / "Desktop.ini", "andere Schreibweise");
    write_text_file(folders.user / "Mail.lnk", "L");
    write_text_file(folders.user / "Notiz.Tool.cmd", "@echo aus");
    // The file in a subfolder must not appear, as the scan does not descend. Leer.lnk below is a
    // directory despite its extension and must be passed over as well.
    write_text_file(folders.user / "Unterordner" / "Versteckt.lnk", "L");
    std::filesystem::create_directories(folders.user / "Leer.lnk");
    write_text_file(folders.common / "Backup.lnk", "L");

    FakeRegistry registry;
    const CollectionResult result = collect_startup(NOW, registry.reader(), folders);

    const auto full = [](const std::filesystem::path& path) { return util::path_to_utf8(path); };
    const std::string user = "Benutzer-Autostartordner";
    // The order within one folder is the file system's, so it is compared as a set.
    const std::vector<Listed> rows = listed(result);
    // Has to stop the test on a mismatch, because the slice of three rows and rows[3] below rely
    // on four being there.
    ASSERT_EQ(rows.size(), 4u);
    // Entries of the user folder precede those of the common folder, so only the first three rows
    // need sorting.
    std::vector<Listed> user_rows(rows.begin(), rows.begin() + 3);
    std::sort(user_rows.begin(), user_rows.end());
    // Must be written in sorted order to match. Names lose only their last extension, so
    // Notiz.Tool.cmd becomes "Notiz.Tool", while the action keeps the full path.
    const std::vector<Listed> expected_user = {
        {user, "Desktop", full(folders.user / "Desktop.ini")},
        {user, "Mail", full(folders.user / "Mail.lnk")},
        {user, "Notiz.Tool", full(folders.user / "Notiz.Tool.cmd")},
    };
    EXPECT_EQ(user_rows, expected_user);
    EXPECT_EQ(rows[3],
              Listed("Allgemeiner Autostartordner", "Backup", full(folders.common / "Backup.lnk")));
}

TEST(CollectStartup, NumbersRegistryEntriesFirstThenFolderEntries) {
    TempDir temp;
    const StartupFolders folders{temp / "benutzer", temp / "allgemein"};
    write_text_file(folders.user / "desktop.ini", "");
    write_text_file(folders.user / "Mail.lnk", "L");
    write_text_file(folders.common / "Ä-Backup.lnk", "L");
    // Three values, but OneDrive sits in both views of one key and merges into a single entry. The
    // numbers are therefore 1 and 2 for the registry and 3 and 4 for the folders, without a gap
    // for the merged value.
    FakeRegistry registry{{{{HKLM, RUN, V64}, {{"SecurityHealth", "shs.exe"}}},
                           {{HKCU, RUN, V64}, {{"OneDrive", "od.exe"}}},
                           {{HKCU, RUN, V32}, {{"OneDrive", "od.exe"}}}},
                          {}};

    const CollectionResult result = collect_startup(NOW, registry.reader(), folders);

    std::vector<std::string> ids;
    for (const TaskRecord& task : result.tasks) {
        ids.push_back(task.task_id);
    }
    // An id joins a fixed prefix, the position counted from 1, the location and the name, the last
    // two in lower case. The Ä turning into ä shows that lowercasing reaches beyond ASCII.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "startup:1:hkcu run (32 bit):onedrive",
                       "startup:2:hklm run (64 bit):securityhealth",
                       "startup:3:benutzer-autostartordner:mail",
                       "startup:4:allgemeiner autostartordner:ä-backup",
                   }));
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].source, "Windows-Autostart");
    EXPECT_EQ(result.messages[0].level, "Info");
    // The count is that of the merged entries, so it equals the last number in the ids.
    EXPECT_EQ(result.messages[0].message, "4 Einträge aus Registry und Autostartordnern gelesen.");
}

TEST(CollectStartup, FillsEveryFieldOfAnAutostartTask) {
    TempDir temp;
    FakeRegistry registry{{{{HKCU, RUN, V64}, {{"Teams", "teams.exe --autostart"}}}}, {}};

    const CollectionResult result = collect_startup(NOW, registry.reader(), no_folders(temp));

    ASSERT_EQ(result.tasks.size(), 1u);
    const TaskRecord& task = result.tasks[0];
    EXPECT_EQ(task.task_id, "startup:1:hkcu run (64 bit):teams");
    EXPECT_EQ(task.source, "Windows-Autostart");
    EXPECT_EQ(task.name, "Teams");
    EXPECT_TRUE(task.enabled);
    EXPECT_EQ(task.status, "Aktiv");
    EXPECT_EQ(task.schedule, "Bei Benutzeranmeldung");
    EXPECT_EQ(task.trigger_type, "Autostart");
    EXPECT_EQ(task.action, "teams.exe --autostart");
    EXPECT_EQ(task.path, "HKCU Run (64 Bit)");
    EXPECT_EQ(task.description,
              "Autostart besitzt keine vorhersagbare Uhrzeit und keine eigene Laufhistorie.");
    // A start at sign-in has no time that could be computed, so both run times stay empty and
    // neither occurrences nor history are produced.
    EXPECT_FALSE(task.next_run.has_value());
    EXPECT_FALSE(task.last_run.has_value());
    EXPECT_TRUE(result.all_occurrences().empty());
    EXPECT_TRUE(result.history.empty());
}

TEST(CollectStartup, WithoutAnyEntryGivesOnlyTheMessageWithZero) {
    TempDir temp;
    // An empty existing folder and one holding only desktop.ini count as nothing.
    const StartupFolders folders{temp / "leer", temp / "nur-ini"};
    std::filesystem::create_directories(folders.user);
    write_text_file(folders.common / "desktop.ini", "");
    // One key opens without values and the other seven fail to open. Neither outcome may add a
    // message, as only the one with the count is expected.
    FakeRegistry registry{{{{HKCU, RUN, V64}, {}}}, {}};

    const CollectionResult result = collect_startup(NOW, registry.reader(), folders);

    EXPECT_TRUE(result.tasks.empty());
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].as_row(),
              CollectorMessage({"Windows-Autostart", "Info",
                                "0 Einträge aus Registry und Autostartordnern gelesen."})
                  .as_row());
}

struct FolderEnvCase {
    const char* label;
    // std::nullopt stands for a variable that is not set.
    std::optional<std::string> app_data;
    std::optional<std::string> program_data;
    std::string expected_user;    // as a Windows path
    std::string expected_common;  // as a Windows path
};

TEST(DefaultStartupFolders, FollowAppDataAndProgramDataWithDefaults) {
    // The two folders end in different spellings, "Startup" for the user and "StartUp" for the
    // common one, which matters where file names are case-sensitive.
    const std::vector<FolderEnvCase> cases = {
        {"both set", "C:\\Users\\anna\\AppData\\Roaming", "D:\\Daten",
         "C:\\Users\\anna\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
         "D:\\Daten\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
        {"both missing", std::nullopt, std::nullopt,
         "Microsoft\\Windows\\Start Menu\\Programs\\Startup",
         "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    };
    TempDir prefix;
    // Must be set before both default_startup_folders and windows_path run, so that the actual and
    // the expected path are resolved against the same prefix.
    const ScopedEnv wine("WINEPREFIX", util::path_to_utf8(prefix.path()));
    for (const FolderEnvCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Named locals, so the variables stay set until the folders have been read and are set
        // anew for the next case.
        const ScopedEnv app_data("APPDATA", c.app_data);
        const ScopedEnv program_data("PROGRAMDATA", c.program_data);
        const StartupFolders folders = default_startup_folders();
        EXPECT_EQ(folders.user, util::windows_path(c.expected_user));
        EXPECT_EQ(folders.common, util::windows_path(c.expected_common));
    }
}

// The table above converts its expectations with windows_path itself; here the mapping of drive C
// to drive_c below the prefix is spelled out independently.
TEST(DefaultStartupFolders, MissingAppDataGivesRelativeFolderAndProgramDataDefaultsToDriveC) {
    TempDir prefix;
    const ScopedEnv wine("WINEPREFIX", util::path_to_utf8(prefix.path()));
    const ScopedEnv app_data("APPDATA", std::nullopt);
    const ScopedEnv program_data("PROGRAMDATA", std::nullopt);
    const StartupFolders folders = default_startup_folders();
    EXPECT_TRUE(folders.user.is_relative());
    if (!platform::is_windows()) {
        EXPECT_EQ(folders.common, prefix / "drive_c" / "ProgramData" / "Microsoft" / "Windows" /
                                      "Start Menu" / "Programs" / "StartUp");
    }
}

TEST(CollectStartup, DefaultsFindTheCommonFolderBelowProgramData) {
    TempDir temp;
    // The roaming folder is never created, so the user side yields nothing. Setting both variables
    // also keeps the startup folders of the machine running the test out of the result.
    const ScopedEnv app_data("APPDATA", util::path_to_utf8(temp / "roaming"));
    const ScopedEnv program_data("PROGRAMDATA", util::path_to_utf8(temp / "programdata"));
    const std::filesystem::path common =
        temp / "programdata" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp";
    write_text_file(common / "Backup.lnk", "L");
    FakeRegistry registry;

    // Leaving out the third argument makes the collector use the default folders, so the variables
    // have to be set by this point.
    const CollectionResult result = collect_startup(NOW, registry.reader());

    EXPECT_EQ(listed(result), (std::vector<Listed>{{"Allgemeiner Autostartordner", "Backup",
                                                    util::path_to_utf8(common / "Backup.lnk")}}));
}

// Off Windows the default reader must answer with an error for both hives and both views, which
// the collector treats like a missing key.
TEST(RegistrySeam, OtherSystemsOpenNoKey) {
    if (platform::is_windows()) {
        GTEST_SKIP() << "Windows has a real registry";
    }
    for (const RegistryRoot root : {HKCU, HKLM}) {
        for (const RegistryView view : {V64, V32}) {
            EXPECT_FALSE(platform::default_registry_reader()(root, RUN, view).ok());
        }
    }
}

}  // namespace
}  // namespace planwarte::collectors
