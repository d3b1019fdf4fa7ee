/*
 * Builds the error thrown by task changes and turns it into the JSON answer, with the extra
 * details placed beside the three fixed members.
 */
#include "planwarte/task_changes/task_rename_error.hpp"

#include <utility>

namespace planwarte::task_changes {

// Details that are not a JSON object are replaced by an empty one, so as_payload can always walk
// them by key.
TaskRenameError::TaskRenameError(std::string code, std::string message, int status,
                                 util::Json details)
    : std::runtime_error(std::move(message)),
      code_(std::move(code)),
      status_(status),
      details_(details.is_object() ? std::move(details) : util::Json::object()) {}

util::Json TaskRenameError::as_payload() const {
    util::Json payload = util::Json::object();
    payload["ok"] = false;
    payload["code"] = code_;
    payload["message"] = what();
    for (const auto& [key, value] : details_.items()) {
        // The three fixed members are never overwritten by a detail.
        if (key != "ok" && key != "code" && key != "message") {
            payload[key] = value;
        }
    }
    return payload;
}

}  // namespace planwarte::task_changes
