/*
 * Compares the settings the last scan recorded with those in the data folder now and reports, per
 * task, the kinds that differ. The record and the current files both pass through the settings
 * parsers first, so the comparison sees one form on each side. One pass over the current entries
 * finds added and changed ones, a second over the recorded entries finds removed ones, and both
 * mark the same ordered list. The kinds are handled by index throughout, so the tables of parsers,
 * loaders and kind names must stay in the same order.
 */
#include "planwarte/report/pending_changes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "planwarte/analysis/settings_files.hpp"

namespace planwarte::report {

using util::Json;

namespace {

using Parser = Json (*)(std::string_view, analysis::SettingsFileCheck&);

// Indexed like ANALYSIS_SETTINGS_KINDS: a parser at the wrong position would read one kind's
// document by another kind's rules.
constexpr std::array<Parser, 3> PARSERS{analysis::parse_duration_overrides,
                                        analysis::parse_conflict_exclusions,
                                        analysis::parse_optimization_rules};

using Loader = Json (*)(const std::filesystem::path&, analysis::SettingsFileCheck&);

// Same index order as PARSERS, but these read from a path instead of from text.
constexpr std::array<Loader, 3> LOADERS{analysis::load_duration_overrides_checked,
                                        analysis::load_conflict_exclusions_checked,
                                        analysis::load_optimization_rules_checked};

// Equal contents: members in any order, 600 and 600.0 alike. A file edited
// by hand that only reorders an entry changes nothing the next scan does.
bool same_content(const Json& left, const Json& right) {
    // The round trip through text gives plain nlohmann::json values, whose objects are sorted by
    // key, so {"a":1,"b":2} equals {"b":2,"a":1}. Arrays still have to agree in order.
    return nlohmann::json::parse(left.dump()) == nlohmann::json::parse(right.dump());
}

// The result refers into the document, or to the shared empty object when there is no usable tasks
// member, so the document must outlive it.
const Json& tasks_of(const Json& document) {
    static const Json none = Json::object();
    const auto found = document.find("tasks");
    return found != document.end() && found->is_object() ? *found : none;
}

// The three recorded documents, each read through its own loader so that
// both sides of the comparison have the same form; nullopt when the record
// is missing, damaged or lacks a document.
std::optional<std::array<Json, 3>> read_record(const std::filesystem::path& file) {
    analysis::SettingsFileCheck check;
    const auto record = analysis::read_settings_object(file, check);
    if (!record || check.condition != util::FileCondition::Whole) {
        return std::nullopt;
    }
    std::array<Json, 3> documents;
    for (std::size_t i = 0; i < ANALYSIS_SETTINGS_KINDS.size(); ++i) {
        const auto found = record->find(std::string(ANALYSIS_SETTINGS_KINDS[i]));
        if (found == record->end() || !found->is_object()) {
            // One unusable document discards all three, so a caller gets either a complete record
            // or none.
            return std::nullopt;
        }
        analysis::SettingsFileCheck inner;
        documents[i] = PARSERS[i](util::to_json_file_text(*found), inner);
        if (inner.condition != util::FileCondition::Whole) {
            return std::nullopt;
        }
    }
    return documents;
}

// Which kinds are pending for which task, in the order tasks were met.
class PendingTasks {
public:
    void mark(const std::string& task_id, std::size_t kind) {
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return entry.first == task_id; });
        if (found == entries_.end()) {
            entries_.emplace_back(task_id, std::array<bool, 3>{});
            // Appending may move the entries, which invalidates the earlier iterator, so it is
            // taken anew.
            found = entries_.end() - 1;
        }
        found->second[kind] = true;
    }

    Json to_json() const {
        Json tasks = Json::object();
        for (const auto& [task_id, kinds] : entries_) {
            Json names = Json::array();
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                if (kinds[i]) {
                    names.push_back(std::string(ANALYSIS_SETTINGS_KINDS[i]));
                }
            }
            tasks[task_id] = std::move(names);
        }
        return tasks;
    }

private:
    std::vector<std::pair<std::string, std::array<bool, 3>>> entries_;
};

}  // namespace

// The keys come from ANALYSIS_SETTINGS_KINDS because read_record looks the documents up by the
// same names.
Json applied_settings_record(const Json& overrides, const Json& exclusions, const Json& rules) {
    Json record = Json::object();
    record["version"] = 1;
    record[std::string(ANALYSIS_SETTINGS_KINDS[0])] = overrides;
    record[std::string(ANALYSIS_SETTINGS_KINDS[1])] = exclusions;
    record[std::string(ANALYSIS_SETTINGS_KINDS[2])] = rules;
    return record;
}

Json pending_analysis_changes(const std::filesystem::path& data_dir,
                              const std::filesystem::path& website_dir) {
    const auto applied = read_record(website_dir / "data" / std::string(APPLIED_SETTINGS_FILE));
    std::array<Json, 3> current;
    for (std::size_t i = 0; i < ANALYSIS_SETTINGS_KINDS.size(); ++i) {
        analysis::SettingsFileCheck check;
        const std::string file = std::string(ANALYSIS_SETTINGS_KINDS[i]) + ".json";
        current[i] = LOADERS[i](data_dir / file, check);
    }

    // Current entries in file order first, then entries that are gone.
    PendingTasks pending;
    for (std::size_t i = 0; i < ANALYSIS_SETTINGS_KINDS.size(); ++i) {
        static const Json nothing = Json::object();
        // Without a record the comparison runs against an empty object, so no lookup succeeds and
        // each current entry is marked.
        const Json& recorded = applied ? tasks_of((*applied)[i]) : nothing;
        for (const auto& [task_id, entry] : tasks_of(current[i]).items()) {
            const auto found = recorded.find(task_id);
            if (found == recorded.end() || !same_content(*found, entry)) {
                pending.mark(task_id, i);
            }
        }
    }
    // A task that the first pass already marked for another kind keeps its earlier place and just
    // gains this kind.
    if (applied) {
        for (std::size_t i = 0; i < ANALYSIS_SETTINGS_KINDS.size(); ++i) {
            const Json& now = tasks_of(current[i]);
            for (const auto& [task_id, entry] : tasks_of((*applied)[i]).items()) {
                if (!now.contains(task_id)) {
                    pending.mark(task_id, i);
                }
            }
        }
    }

    Json answer = Json::object();
    answer["tasks"] = pending.to_json();
    answer["record"] = applied.has_value();
    return answer;
}

}  // namespace planwarte::report
