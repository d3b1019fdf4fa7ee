/*
 * Hands messages from one thread to another by moving each into and out of a deque, with one mutex
 * held throughout each call.
 */
#include "gui/message_queue.hpp"

namespace planwarte::gui {

void MessageQueue::put(GuiMessage message) {
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::optional<GuiMessage> MessageQueue::try_take() {
    const std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    GuiMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

}  // namespace planwarte::gui
