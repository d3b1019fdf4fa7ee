#pragma once

// The error kind of every change to a Windows task. It travels unchanged from
// the change operations (and from the elevated worker) to the report page,
// which shows its German message and reacts to its machine code.

#include <stdexcept>
#include <string>

#include "planwarte/util/json_style.hpp"

namespace planwarte::task_changes {

class TaskRenameError : public std::runtime_error {
public:
    // `status` is the HTTP status the server answers with: 409 for a change
    // refused with nothing changed, 503 when no sure answer was possible
    // before any change, 500 for a failure or unknown outcome after a change,
    // 504 when the elevated worker did not answer in time. `details` must be
    // an object; its members follow the three fixed ones in the payload.
    TaskRenameError(std::string code, std::string message, int status = 409,
                    util::Json details = util::Json::object());

    const std::string& code() const { return code_; }
    int status() const { return status_; }
    const util::Json& details() const { return details_; }

    // {"ok": false, "code": ..., "message": ..., <details>}.
    util::Json as_payload() const;

private:
    std::string code_;
    int status_;
    util::Json details_;
};

}  // namespace planwarte::task_changes
