#include "ui/batch.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "ui/columns.hpp"

namespace envio::ui {

bool oneZipAtATime(std::string_view extensions) { return extensions == ".zip"; }

Result<std::string> worded(Upload upload) {
    if (upload) return std::move(*upload);
    const UploadError& e = upload.error();
    std::string text;
    switch (e.why) {
    case UploadError::Why::format: text = kFormatRefused; break;
    case UploadError::Why::size: text = kSizeRefused; break;
    case UploadError::Why::interrupted: text = kInterrupted; break;
    case UploadError::Why::refused:
        text.append(kRefusedPrefix).append(std::to_string(e.status)).append(kRefusedAfterCode);
        text.append(e.text);
        break;
    case UploadError::Why::noRemoteEnd: text = kNoRemoteEnd; break;
    case UploadError::Why::other: text = e.text; break;
    }
    return Error{e.kind, std::move(text)};
}

Result<std::string> sendToPhone(const target& t, const CancelToken& token, std::string_view path,
                                const Report& report) {
    return worded(send(t, token, path, report));
}

std::string fileStatus(std::size_t position, std::size_t count, std::string_view base) {
    std::string s = std::to_string(position);
    s.append(kOf).append(std::to_string(count)).append(kGap).append(base);
    return s;
}

std::string progressText(int percent, std::string_view status) {
    std::string s = std::to_string(percent);
    s.append(kPercent).append(kGap).append(status);
    return s;
}

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = codePointAt(text, at);
        // C1 controls as code points and as stray bytes: a terminal may take either as one.
        if (controlCharacter(c.value)) out += ' ';
        else out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

BatchContext queuedContext(Session& session, BatchWidgets& widgets,
                           std::shared_ptr<PostQueue> queue, Sender send) {
    // Through the shared queue: steps posted after the window is gone are dropped.
    return BatchContext{
        session, widgets, [queue](Step step) { queue->post(std::move(step)); }, std::move(send),
        startDetached,
        [queue](const void* kind, const std::function<void()>& fold,
                const std::function<Step()>& make) { queue->postOrFold(kind, fold, make); }};
}

void sendFiles(const BatchContext& context, std::vector<std::string> paths) {
    Session& session = context.session;
    const std::shared_ptr<const target> destination = session.current;
    if (!destination || destination->Type != "target") return;
    if (session.cancel) return;
    if (paths.empty()) return;
    if (oneZipAtATime(destination->Extensions) && paths.size() > 1) {
        context.widgets.replaceLog(kOneZip);
        return;
    }

    auto token = std::make_shared<CancelToken>();
    session.cancel = token->canceller();
    Batch batch{destination,   std::move(paths), token,   context.post, context.postOrFold,
                context.send,  &session,         &context.widgets};
    // The task starts before the window changes, which cost milliseconds each under Wine; its own
    // changes are posted, so they still come after these.
    Result<> started = context.start([batch = std::move(batch)] { transferFiles(batch); });
    context.widgets.refreshStatus();
    context.widgets.replaceLog("");
    context.widgets.setProgress({});
    if (!started) {
        token->cancel();
        session.cancel = nullptr;
        context.widgets.replaceLog(oneLine(started.error().text) + std::string(kLineEnd));
        context.widgets.refreshStatus();
    }
}

namespace {

// What the window shows of a batch between its start and its end: log lines to append, and the
// bar and the transfer label to set. Only their newest values are ever visible, and lines keep
// their order, so consecutive changes that wait together make one step.
struct View {
    std::string log;
    std::optional<Progress> bar;
    std::optional<std::string> label;
    bool labelFirst = false;  // a file's start sets the label, then the bar

    void fold(View later) {
        log += later.log;
        if (later.bar) bar = later.bar;
        if (later.label) label = std::move(later.label);
        // The bar alone keeps the order of the label that waits.
        if (later.label) labelFirst = later.labelFirst;
    }
    void apply(BatchWidgets& widgets) const {
        if (!log.empty()) widgets.appendLog(log);
        if (label && labelFirst) widgets.setTransfer(*label);
        if (bar) widgets.setProgress(*bar);
        if (label && !labelFirst) widgets.setTransfer(*label);
    }
};

// Posts each change of the view; while the last waiting step is this batch's, the change is
// folded into it instead, so the window catches up however fast the batch goes.
class Shower {
public:
    explicit Shower(const Batch& batch) : batch_(batch) {}
    void show(View change) {
        BatchWidgets* widgets = batch_.widgets;
        if (!batch_.postOrFold) {
            batch_.post([widgets, change = std::move(change)] { change.apply(*widgets); });
            return;
        }
        // `waiting` is touched only under the queue's lock, by the fold or by the make.
        batch_.postOrFold(
            this, [&] { waiting_->fold(std::move(change)); },
            [&] {
                waiting_ = std::make_shared<View>(std::move(change));
                return Step([widgets, view = waiting_] { view->apply(*widgets); });
            });
    }

private:
    const Batch& batch_;
    std::shared_ptr<View> waiting_;
};

}  // namespace

void transferFiles(const Batch& batch) {
    // However the task ends, the token is released; the final step is posted before.
    struct Release {
        CancelToken& token;
        ~Release() { token.cancel(); }
    } release{*batch.token};

    // Outlives every report: send returns only once the body has been read.
    Shower shower(batch);
    const std::size_t n = batch.paths.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (batch.token->cancelled()) break;
        const std::string& path = batch.paths[i];
        const std::string base = oneLine(baseName(path));
        const std::string status = fileStatus(i + 1, n, base);

        shower.show({"", Progress{}, status, true});
        const Report report = [&shower, status](const Progress& p) {
            // Nothing taken yet: the label keeps the file's status line.
            std::optional<std::string> label;
            if (p.taken > 0) label = progressText(p.percent(), status);
            shower.show({"", p, std::move(label), false});
        };
        Result<std::string> sent = batch.send(*batch.destination, *batch.token, path, report);

        std::string result = sent ? std::move(*sent) : sent.error().text;
        if (batch.token->cancelled() && !sent) result = kStopped;
        std::string line = base;
        line.append(kGap).append(oneLine(result)).append(kLineEnd);
        shower.show({std::move(line), std::nullopt, std::nullopt, false});
    }

    batch.post([session = batch.session, widgets = batch.widgets] {
        session->cancel = nullptr;
        widgets->setTransfer(kTransferResting);
        widgets->refreshStatus();
    });
}

}  // namespace envio::ui
