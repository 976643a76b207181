// The entry point: a GUI program with no console, no arguments and exit status 0 on every path.
#include <windows.h>

#include "main_windows/run.hpp"
#include "base/text.hpp"
#include "ui/texts.hpp"

// The initial thread runs run(), the window and every posted step for the process's life.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (const envio::Result<> ran = envio::run(); !ran)
        MessageBoxW(nullptr, envio::toUtf16(ran.error().text).c_str(),
                    envio::toUtf16(envio::ui::kWindowTitle).c_str(), MB_ICONERROR);
    // At once: worker threads are not waited for and nothing they use is destroyed.
    ExitProcess(0);
}
