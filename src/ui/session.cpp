#include "ui/session.hpp"

#include "ui/status.hpp"

namespace envio::ui {

void refreshStatus(StatusWidgets& widgets, const Session& session) {
    const StatusView view =
        statusFor(session.current.get(), static_cast<bool>(session.cancel), session.instanceName);
    widgets.setEnabled(Button::send, view.send);
    widgets.setEnabled(Button::disconnect, view.disconnect);
    widgets.setEnabled(Button::cancel, view.cancel);
    widgets.setStatus(view.status);
    widgets.setHint(view.hint);
}

void setTarget(PostQueue& queue, StatusWidgets& widgets, Session& session,
               std::shared_ptr<const target> value) {
    // Only the newest record can end up in `current`, and every record stops a running batch:
    // a waiting step is replaced by the newer one, which stops the batch if it still runs.
    queue.postLatest(&session, [&widgets, &session, value = std::move(value)]() mutable {
        // `cancel` stays set: only the batch's own final step clears it.
        if (session.cancel) session.cancel();
        session.current = std::move(value);
        refreshStatus(widgets, session);
    });
}

}  // namespace envio::ui
