// The session state: what the phone offers now and whether a batch runs. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "transfer/target.hpp"

namespace envio::ui {

struct Session {
    std::shared_ptr<const target> current;  // none, an idle record or a destination
    std::function<void()> cancel;           // the running batch's cancel function, or none
};

}  // namespace envio::ui
