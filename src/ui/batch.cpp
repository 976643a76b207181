#include "ui/batch.hpp"

#include <utility>

namespace envio::ui {

std::string fileStatus(std::size_t position, std::size_t count, std::string_view base) {
    std::string s = std::to_string(position);
    s.append(" de ").append(std::to_string(count)).append(kGap).append(base);
    return s;
}

std::string progressText(int percent, std::string_view status) {
    std::string s = std::to_string(percent);
    s.append("%").append(kGap).append(status);
    return s;
}

std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    return out;
}

void sendFiles(const BatchContext& context, std::vector<std::string> paths) {
    Session& session = context.session;
    const std::shared_ptr<const target> destination = session.current;
    if (!destination || destination->Type != "target") return;
    if (session.cancel) return;
    if (paths.empty()) return;
    if (destination->Extensions == ".zip" && paths.size() > 1) {
        context.widgets.replaceLog(kOneZip);
        return;
    }

    auto token = std::make_shared<CancelToken>();
    session.cancel = token->canceller();
    context.widgets.refreshStatus();
    context.widgets.replaceLog("");
    context.widgets.setProgress(0);

    Batch batch{destination, std::move(paths), token, context.post, context.send, &session,
                &context.widgets};
    if (Result<> started = context.start([batch = std::move(batch)] { transferFiles(batch); });
        !started) {
        token->cancel();
        session.cancel = nullptr;
        context.widgets.replaceLog(oneLine(started.error().text) + std::string(kLineEnd));
        context.widgets.refreshStatus();
    }
}

void transferFiles(const Batch& batch) {
    // However the task ends, the token is released; the final step is posted before.
    struct Release {
        CancelToken& token;
        ~Release() { token.cancel(); }
    } release{*batch.token};

    BatchWidgets* widgets = batch.widgets;
    const std::size_t n = batch.paths.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (batch.token->cancelled()) break;
        const std::string& path = batch.paths[i];
        const std::string base = oneLine(baseName(path));
        const std::string status = fileStatus(i + 1, n, base);

        batch.post([widgets, status] {
            widgets->setTransfer(status);
            widgets->setProgress(0);
        });
        const Report report = [post = batch.post, widgets, status](int p) {
            post([widgets, p, text = progressText(p, status)] {
                widgets->setProgress(p);
                widgets->setTransfer(text);
            });
        };
        Result<std::string> sent = batch.send(*batch.destination, *batch.token, path, report);

        std::string result = sent ? std::move(*sent) : sent.error().text;
        if (batch.token->cancelled() && !sent) result = kStopped;
        std::string line = base;
        line.append(kGap).append(oneLine(result)).append(kLineEnd);
        batch.post([widgets, line = std::move(line)] { widgets->appendLog(line); });
    }

    batch.post([session = batch.session, widgets] {
        session->cancel = nullptr;
        widgets->setTransfer(kTransferResting);
        widgets->refreshStatus();
    });
}

}  // namespace envio::ui
