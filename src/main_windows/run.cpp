#include "main_windows/run.hpp"

#include <memory>

#include "main_windows/actions.hpp"
#include "ui/instance_name.hpp"
#include "ui/network.hpp"
#include "ui/startup.hpp"

namespace envio {

Result<> run() {
    win::MainWindow* window = nullptr;

    ui::Startup ops;
    ops.drawName = ui::instanceName;
    ui::useNetwork(ops);
    ops.createWindow = [&](ui::Session& session) -> Result<ui::Shown> {
        // Left to the process's end with the window: posted steps and handlers use it.
        auto* actions = new win::Actions(session);
        Result<std::unique_ptr<win::MainWindow>> made =
            win::MainWindow::create(session.instanceName, actions->handlers());
        if (!made) {
            delete actions;
            return made.error();
        }
        window = made->release();
        actions->attach(*window);
        return ui::Shown{window, window->queue()};
    };
    ops.runLoop = [&](ui::Session&) { window->runMessageLoop(); };
    // Left to the process's end with the window: posted steps and handlers use it.
    return ui::startAndRun(ops, *new ui::Session);
}

}  // namespace envio
