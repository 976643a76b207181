// The session state on the UI thread, and the two operations that keep the window in step with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "transfer/target.hpp"
#include "ui/post_queue.hpp"

namespace envio::ui {

struct Session {
    std::string instanceName;                 // the name the computer is announced under
    std::shared_ptr<const target> current{};  // none, an idle record or a destination
    std::function<void()> cancel{};           // the running batch's cancel function, or none
};

enum class Button { send, cancel, disconnect };

// The two status lines and the action buttons, as refreshStatus sets them. UI thread only.
class StatusWidgets {
public:
    virtual ~StatusWidgets() = default;
    virtual void setStatus(std::string_view text) = 0;
    virtual void setHint(std::string_view text) = 0;
    virtual void setEnabled(Button button, bool enabled) = 0;
};

// Buttons first, then the two status lines, from `current` and `cancel`.
void refreshStatus(StatusWidgets& widgets, const Session& session);

// Any thread: posts to `queue` (the window's) the step that stops a running batch, makes `value`
// current and refreshes. It replaces such a step that still waits, so a flood of records leaves
// one step in the queue. `widgets` and `session` need only last as long as the window: the step
// never runs after that, and the queue itself is shared with the caller.
void setTarget(PostQueue& queue, StatusWidgets& widgets, Session& session,
               std::shared_ptr<const target> value);

}  // namespace envio::ui
