#include "main_windows/run.hpp"

#include <memory>
#include <thread>

#include "dnssd/responder.hpp"
#include "main_windows/actions.hpp"
#include "main_windows/instance_name.hpp"
#include "main_windows/startup.hpp"
#include "net/socket.hpp"

namespace envio {

Result<> run() {
    // Shared with the accept task, which may still be returning from its failed accept when
    // the process ends.
    std::shared_ptr<net::Listener> listener;
    std::unique_ptr<dnssd::Registration> registration;

    Startup ops;
    ops.drawName = instanceName;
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
    ops.createWindow = [](const std::string& instance,
                          ui::Session& session) -> Result<ui::MainWindow*> {
        // Left to the process's end with the window: posted steps and handlers use it.
        auto* actions = new ui::Actions(session);
        Result<std::unique_ptr<ui::MainWindow>> made =
            ui::MainWindow::create(instance, actions->handlers());
        if (!made) {
            delete actions;
            return made.error();
        }
        actions->attach(**made);
        return made->release();
    };
    ops.startServer = [&](Deliver deliver) {
        std::thread([listener, deliver = std::move(deliver)] { serve(*listener, deliver); })
            .detach();
    };
    ops.runLoop = [](ui::MainWindow& window, ui::Session&) { window.runMessageLoop(); };
    return startAndRun(ops);
}

}  // namespace envio
