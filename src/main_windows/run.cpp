#include "main_windows/run.hpp"

#include <memory>
#include <thread>

#include "dnssd/responder.hpp"
#include "main_windows/instance_name.hpp"
#include "main_windows/session.hpp"
#include "main_windows/window.hpp"
#include "net/socket.hpp"
#include "transfer/control_server.hpp"

namespace envio {

Status run() {
    Result<std::string> name = instanceName();
    if (!name) return name.error();

    Result<std::unique_ptr<net::Listener>> opened = net::Listener::listen4(0);
    if (!opened) return opened.error();
    // Shared with the accept task, which may still be returning from a failed accept after
    // run has closed it.
    std::shared_ptr<net::Listener> listener = std::move(*opened);

    dnssd::Service service;
    service.instance = *name;
    service.type = "_kelvaro._tcp";
    service.domain = "local.";
    service.port = listener->port();
    service.txt = {"version=1"};
    Result<std::unique_ptr<dnssd::Registration>> registration = dnssd::registerService(service);
    if (!registration) {
        listener->close();
        return Error{std::string(kAnnounceFailed) + registration.error().text};
    }

    // The session and the window are never freed: the process ends right after run returns,
    // and a connection task may still be posting through them until then.
    auto* session = new ui::Session;
    Result<std::unique_ptr<ui::MainWindow>> created = ui::MainWindow::create(*name, {});
    if (!created) {
        dnssd::withdraw(std::move(*registration));
        listener->close();
        return created.error();
    }
    ui::MainWindow* window = created->release();

    ui::refreshStatus(*window, *session);

    Deliver deliver = [queue = window->queue(), window, session](std::shared_ptr<const target> t) {
        ui::setTarget(*queue, *window, *session, std::move(t));
    };
    std::thread([listener, deliver] { serve(*listener, deliver); }).detach();

    window->runMessageLoop();

    if (session->cancel) session->cancel();  // the transfer task is not waited for
    dnssd::withdraw(std::move(*registration));
    listener->close();
    return std::nullopt;
}

}  // namespace envio
