#include "main_windows/startup.hpp"

namespace envio {

Result<> startAndRun(const Startup& ops) {
    Result<std::string> name = ops.drawName();
    if (!name) return name.error();

    Result<std::uint16_t> port = ops.openListener();
    if (!port) return port.error();

    if (Result<> announced = ops.announce(*name, *port); !announced) {
        ops.closeListener();
        return Error{announced.error().kind, std::string(kAnnounceFailed) + announced.error().text};
    }

    auto* session = new ui::Session;
    Result<ui::MainWindow*> created = ops.createWindow(*name, *session);
    if (!created) {
        delete session;
        ops.withdraw();
        ops.closeListener();
        return created.error();
    }
    ui::MainWindow* window = *created;

    ui::refreshStatus(*window, *session);

    // Through the shared queue: after the window is gone posting does nothing.
    ops.startServer([queue = window->queue(), window, session](std::shared_ptr<const target> t) {
        ui::setTarget(*queue, *window, *session, std::move(t));
    });

    ops.runLoop(*window, *session);

    if (session->cancel) session->cancel();  // the transfer task is not waited for
    ops.withdraw();
    ops.closeListener();
    return {};
}

}  // namespace envio
