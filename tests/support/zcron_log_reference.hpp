#pragma once

// The straightforward Z-Cron log reader the collector started out with: it
// decodes each file, splits it into lines, copies every message and keeps
// node-based maps of the starts. Slow, but plainly right, so the tests hold
// the collector's fast reader against it line by line and record by record.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/collectors/zcron_log.hpp"
#include "planwarte/models.hpp"

namespace planwarte::test_support::zcron_reference {

std::optional<collectors::ZcronLogLine> parse_log_line(std::string_view line);
std::optional<std::string> timer_job(std::string_view message);
std::optional<std::string> referenced_job(std::string_view message);
bool reports_failure(std::string_view message);

// The log files of the folder, oldest modification first, equal times in
// name order.
std::vector<std::filesystem::path> log_files(const std::filesystem::path& data_dir);

// The past starts of the folder's log files, as the collector must give them.
std::vector<HistoryRecord> history(const std::filesystem::path& data_dir,
                                   const std::map<std::string, collectors::ZcronJobRef>& jobs,
                                   LocalDateTime cutoff);

}  // namespace planwarte::test_support::zcron_reference
