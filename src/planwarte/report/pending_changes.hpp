#pragma once

// Which analysis settings the shown report does not contain yet. A scan
// leaves beside its tables the analysis settings it applied; whatever the
// data folder holds now and differs from that record was saved after the
// scan and waits for the next one. Comparing contents instead of times keeps
// the answer right when the clock is changed, whichever browser or port asks,
// and ends it exactly with the next scan, which writes a new record.

#include <array>
#include <filesystem>
#include <string_view>

#include "planwarte/util/json_style.hpp"

namespace planwarte::report {

// In the website's data folder, written by every scan.
inline constexpr std::string_view APPLIED_SETTINGS_FILE = "applied-analysis-settings.json";

// The analysis settings files by the names the page gives their kinds
// (file name minus ".json").
inline constexpr std::array<std::string_view, 3> ANALYSIS_SETTINGS_KINDS{
    "duration-overrides", "conflict-exclusions", "optimization-rules"};

// The record of one scan: {"version": 1, kind: loaded document, ...} for the
// three documents as the scan loaded and applied them.
util::Json applied_settings_record(const util::Json& overrides, const util::Json& exclusions,
                                   const util::Json& rules);

// The saved analysis changes that the report in `website_dir` does not show:
// {"tasks": {task id: [kinds]}, "record": true|false}. The current settings
// are the data-folder copies in `data_dir`, read as the next scan reads them.
// A task is pending for a kind when its entry there differs from the scan's
// record (added, changed or removed). Without a readable record (a report of
// an older version, a damaged file) every current entry counts as pending
// and "record" is false: a saved change must never be hidden before a scan
// has run after it. Tasks in the order of the current files, then removed
// ones; kinds in ANALYSIS_SETTINGS_KINDS order. Never throws.
util::Json pending_analysis_changes(const std::filesystem::path& data_dir,
                                    const std::filesystem::path& website_dir);

}  // namespace planwarte::report
