#include "main_windows/run.hpp"

#include <memory>

#include "base/thread.hpp"
#include "dnssd/responder.hpp"
#include "main_windows/actions.hpp"
#include "net/socket.hpp"
#include "ui/instance_name.hpp"
#include "ui/startup.hpp"

namespace envio {

Result<> run() {
    // Shared with the accept task, which may still be returning from its failed accept when
    // the process ends.
    std::shared_ptr<net::Listener> listener;
    std::unique_ptr<dnssd::Registration> registration;
    ui::MainWindow* window = nullptr;

    ui::Startup ops;
    ops.drawName = ui::instanceName;
    ops.openListener = [&]() -> Result<std::uint16_t> {
        Result<std::unique_ptr<net::Listener>> opened = net::Listener::listen4(0);
        if (!opened) return opened.error();
        listener = std::move(*opened);
        return listener->port();
    };
    ops.closeListener = [&] { listener->close(); };
    ops.announce = [&](const std::string& instance, std::uint16_t port) -> Result<> {
        dnssd::Service service;
        service.instance = instance;
        service.type = "_kelvaro._tcp";
        service.domain = "local.";
        service.port = port;
        service.txt = {"version=1"};
        Result<std::unique_ptr<dnssd::Registration>> r = dnssd::registerService(service);
        if (!r) return r.error();
        registration = std::move(*r);
        return {};
    };
    ops.withdraw = [&] { dnssd::withdraw(std::move(registration)); };
    ops.createWindow = [&](ui::Session& session) -> Result<ui::Shown> {
        // Left to the process's end with the window: posted steps and handlers use it.
        auto* actions = new ui::Actions(session);
        Result<std::unique_ptr<ui::MainWindow>> made =
            ui::MainWindow::create(session.instanceName, actions->handlers());
        if (!made) {
            delete actions;
            return made.error();
        }
        window = made->release();
        actions->attach(*window);
        return ui::Shown{window, window->queue()};
    };
    ops.startServer = [&](Deliver deliver) {
        return startDetached(
            [listener, deliver = std::move(deliver)] { serve(*listener, deliver); });
    };
    ops.runLoop = [&](ui::Session&) { window->runMessageLoop(); };
    // Left to the process's end with the window: posted steps and handlers use it.
    return ui::startAndRun(ops, *new ui::Session);
}

}  // namespace envio
