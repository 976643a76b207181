#include "main_windows/session.hpp"

#include "main_windows/status.hpp"

namespace envio::ui {

void refreshStatus(MainWindow& window, const Session& session) {
    const StatusView view =
        statusFor(session.current.get(), static_cast<bool>(session.cancel), window.instanceName());
    window.setEnabled(Button::send, view.send);
    window.setEnabled(Button::disconnect, view.disconnect);
    window.setEnabled(Button::cancel, view.cancel);
    window.setStatus(view.status);
    window.setHint(view.hint);
}

void setTarget(PostQueue& queue, MainWindow& window, Session& session,
               std::shared_ptr<const target> value) {
    queue.post([&window, &session, value = std::move(value)]() mutable {
        // `cancel` stays set: only the batch's own final step clears it.
        if (session.cancel) session.cancel();
        session.current = std::move(value);
        refreshStatus(window, session);
    });
}

}  // namespace envio::ui
