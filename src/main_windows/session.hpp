// The session state on the UI thread, and the two operations that keep the window in step with it.
#pragma once

#include <memory>

#include "main_windows/session_state.hpp"
#include "main_windows/window.hpp"
#include "transfer/target.hpp"

namespace envio::ui {

// Buttons first, then the two status lines, from `current` and `cancel`.
void refreshStatus(MainWindow& window, const Session& session);

// Any thread: posts to `queue` (the window's) the step that stops a running batch, makes `value`
// current and refreshes. `window` and `session` need only last as long as the window: the step
// never runs after that, and the queue itself is shared with the caller.
void setTarget(PostQueue& queue, MainWindow& window, Session& session,
               std::shared_ptr<const target> value);

}  // namespace envio::ui
