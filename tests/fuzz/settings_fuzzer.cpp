// Fuzz target for the settings files a user may edit by hand: the input is
// the text of one file, read by every loader (duration overrides, conflict
// exclusions, optimisation rules, view settings, view presets).
//
// Rules besides the sanitizers: no loader throws; a damaged file says why,
// in a text; and what a loader gives is what it keeps: written as the
// program writes its files and loaded again, it is read whole and comes out
// the same.

#include <string>
#include <string_view>

#include "fuzz_targets.hpp"
#include "planwarte/analysis/settings_files.hpp"
#include "planwarte/report/ui_settings.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::fuzz {

namespace {

using Loader = util::Json (*)(std::string_view bytes, analysis::SettingsFileCheck& check);

void check_loader(const char* name, Loader load, std::string_view bytes) {
    analysis::SettingsFileCheck check;
    const util::Json loaded = load(bytes, check);
    if (check.condition == util::FileCondition::Damaged && check.problem.empty()) {
        fail("Beschädigte Datei ohne Grund", name);
    }
    const std::string written = util::to_json_file_text(loaded);
    analysis::SettingsFileCheck again_check;
    const util::Json again = load(written, again_check);
    if (again_check.condition != util::FileCondition::Whole) {
        fail("Geschriebene Einstellungen nicht ganz lesbar", std::string(name) + "\n" + written);
    }
    if (again != loaded) {
        fail("Geschriebene Einstellungen lesen sich anders", std::string(name) + "\n" + written);
    }
}

}  // namespace

int settings(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_loader("duration-overrides", analysis::parse_duration_overrides, bytes);
    check_loader("conflict-exclusions", analysis::parse_conflict_exclusions, bytes);
    check_loader("optimization-rules", analysis::parse_optimization_rules, bytes);
    check_loader("ui-settings", report::parse_ui_settings, bytes);
    check_loader("view-presets", report::parse_view_presets, bytes);
    return 0;
}

}  // namespace planwarte::fuzz
