/*
 * Turns the finished check of a settings file into a decision whether it may be replaced, plus a
 * German warning for the reader. A damaged file is first kept under another name, and only when
 * that succeeds does replacement stay permitted.
 */
#include "planwarte/report/settings_guard.hpp"

#include "planwarte/util/files.hpp"
#include "planwarte/util/paths.hpp"

namespace planwarte::report {

SettingsGuard guard_settings_file(const std::filesystem::path& file,
                                  const analysis::SettingsFileCheck& check, util::LocalDateTime now,
                                  const std::string& unopenable_consequence) {
    SettingsGuard guard;
    const std::string name = util::path_to_utf8(file.filename());
    switch (check.condition) {
        // Neither case has damaged content to rescue, so the guard goes back as initialised, with
        // no warning set.
        case util::FileCondition::Absent:
        case util::FileCondition::Whole:
            return guard;
        case util::FileCondition::Unopenable:
            guard.may_replace = false;
            // The caller's consequence text must be a clause without a full stop, since it follows
            // a comma and the period is added here.
            guard.warning = "Die Einstellungsdatei „" + name + "“ kann nicht geöffnet werden (" +
                            check.problem + "); sie bleibt unverändert, " + unopenable_consequence +
                            ".";
            return guard;
        case util::FileCondition::Damaged:
            break;
    }
    const auto kept = util::keep_damaged_file(file, now);
    if (!kept) {
        // Without a kept copy, overwriting would destroy the values that could not be read.
        guard.may_replace = false;
        guard.warning = "Die Einstellungsdatei „" + name + "“ ist beschädigt (" + check.problem +
                        ") und kann nicht aufbewahrt werden (" + kept.error().message +
                        "); sie bleibt unverändert, " + unopenable_consequence + ".";
        return guard;
    }
    guard.warning = "Die Einstellungsdatei „" + name + "“ ist beschädigt (" + check.problem +
                    ") und wurde durch ihre lesbaren Werte (sonst die Standardwerte) ersetzt; die "
                    "beschädigte Fassung liegt als „" +
                    util::path_to_utf8(kept->filename()) + "“ im selben Ordner.";
    return guard;
}

}  // namespace planwarte::report
