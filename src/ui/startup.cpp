#include "ui/startup.hpp"

namespace envio::ui {

Result<> startAndRun(const Startup& ops, Session& session) {
    Result<std::string> name = ops.drawName();
    if (!name) return name.error();

    Result<std::uint16_t> port = ops.openListener();
    if (!port) return port.error();

    if (Result<> announced = ops.announce(*name, *port); !announced) {
        ops.closeListener();
        return Error{announced.error().kind,
                     std::string(kAnnounceFailed) + announced.error().text};
    }

    session.instanceName = *name;
    Result<Shown> shown = ops.createWindow(session);
    if (!shown) {
        ops.withdraw();
        ops.closeListener();
        return shown.error();
    }
    StatusWidgets* widgets = shown->widgets;

    refreshStatus(*widgets, session);

    // Through the shared queue: after the window is gone posting does nothing.
    const Result<> serving =
        ops.startServer([queue = shown->queue, widgets, &session](std::shared_ptr<const target> t) {
            setTarget(*queue, *widgets, session, std::move(t));
        });
    if (!serving) {
        ops.withdraw();
        ops.closeListener();
        return serving.error();
    }

    ops.runLoop(session);

    if (session.cancel) session.cancel();  // the transfer task is not waited for
    ops.withdraw();
    ops.closeListener();
    return {};
}

}  // namespace envio::ui
