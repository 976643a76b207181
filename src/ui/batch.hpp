// A batch: sendFiles decides on the UI thread whether a list of files may go and starts
// transferFiles, which uploads them one by one and hands every visible change back as a UI step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "transfer/cancel.hpp"
#include "transfer/target.hpp"
#include "transfer/upload.hpp"
#include "ui/post_queue.hpp"
#include "ui/session.hpp"
#include "ui/texts.hpp"

namespace envio::ui {

// What the batch changes in the window; only ever called on the UI thread.
class BatchWidgets {
public:
    virtual ~BatchWidgets() = default;
    virtual void setTransfer(std::string_view text) = 0;
    // The window's bar shows the whole percentage; a console may show the bytes.
    virtual void setProgress(const Progress& progress) = 0;
    virtual void replaceLog(std::string_view text) = 0;
    virtual void appendLog(std::string_view text) = 0;
    virtual void refreshStatus() = 0;
};

// A destination that takes exactly one ZIP at a time: one file per batch, one in the Open dialog.
bool oneZipAtATime(std::string_view extensions);

using Step = std::function<void()>;
using Sender = std::function<Result<std::string>(const target&, const CancelToken&,
                                                 std::string_view path, const Report&)>;
// An upload's result as the user reads it: the phone's answer, or the failure in the
// catalogue's words.
Result<std::string> worded(Upload upload);
// The Sender of the program itself: the upload to the phone, with its own timeouts.
Result<std::string> sendToPhone(const target& t, const CancelToken& token, std::string_view path,
                                const Report& report);

// What sendFiles needs besides the session. `post` may be called from any thread and must
// never run a step once the window is gone; `start` runs a task in the background, or fails when
// no thread can be had.
struct BatchContext {
    Session& session;
    BatchWidgets& widgets;
    std::function<void(Step)> post;
    Sender send;
    std::function<Result<>(std::function<void()>)> start;
    // PostQueue::postOrFold, when the window's queue can fold; none posts every step.
    std::function<void(const void*, const std::function<void()>&, const std::function<Step()>&)>
        postOrFold = {};
};

// The context of a window whose steps go through `queue`, folding where it can; the batch task
// is not waited for: at exit it is cancelled and the process ends without it.
BatchContext queuedContext(Session& session, BatchWidgets& widgets,
                           std::shared_ptr<PostQueue> queue, Sender send);

// Everything a batch holds from its start to its end.
struct Batch {
    std::shared_ptr<const target> destination;
    std::vector<std::string> paths;
    std::shared_ptr<CancelToken> token;
    std::function<void(Step)> post;
    std::function<void(const void*, const std::function<void()>&, const std::function<Step()>&)>
        postOrFold;
    Sender send;
    // Touched only by posted steps, which never outlive the window.
    Session* session = nullptr;
    BatchWidgets* widgets = nullptr;
};

// UI thread. Ignores the list without a word when there is no destination, a batch runs or
// the list is empty. A batch that cannot be started leaves its reason in the log.
void sendFiles(const BatchContext& context, std::vector<std::string> paths);

// The batch task.
void transferFiles(const Batch& batch);

// "%d de %d    %s": position from 1, count, base name.
std::string fileStatus(std::size_t position, std::size_t count, std::string_view base);
// "%d%%    %s" with the file's status line.
std::string progressText(int percent, std::string_view status);

// Names and answers come from outside (the phone's answer, a file name): control characters,
// C0 and C1 alike, become blanks so that they cannot break a line, start a fake one, steer the
// terminal or cut the text short.
std::string oneLine(std::string_view text);

}  // namespace envio::ui
