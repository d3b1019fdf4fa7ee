#pragma once

// The one way worker threads talk to the window: they put messages here, the
// GUI thread takes them out in the order they were put and alone touches the
// widgets.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "planwarte/models.hpp"
#include "planwarte/update/update_check.hpp"

namespace planwarte::gui {

// A finished scan: its merged result and the website folder it wrote.
struct ScanOutcome {
    CollectionResult result;
    std::filesystem::path website;
};

struct GuiMessage {
    enum class Kind { Log, Done, Error, Update };
    Kind kind = Kind::Log;
    std::string text;                      // Log: the progress text; Error: the failure
    std::shared_ptr<ScanOutcome> outcome;  // Done only
    std::shared_ptr<update::UpdateStatus> update = nullptr;  // Update only
};

// A thread-safe first-in first-out queue of GuiMessage.
class MessageQueue {
public:
    void put(GuiMessage message);
    // The oldest message, or nullopt at once when the queue is empty.
    std::optional<GuiMessage> try_take();

private:
    std::mutex mutex_;
    std::deque<GuiMessage> messages_;
};

}  // namespace planwarte::gui
