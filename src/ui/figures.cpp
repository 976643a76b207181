#include "ui/figures.hpp"

#include <cstdio>

namespace envio::ui {

namespace {

constexpr int kBarWidth = 20;

}  // namespace

std::string rateText(std::int64_t bytes, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1e6);
    return text;
}

std::string amountText(std::int64_t taken, std::int64_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f of %.1f MB", static_cast<double>(taken) / 1e6,
                  static_cast<double>(total) / 1e6);
    return text;
}

std::string barText(const Progress& progress) {
    const int filled = progress.percent() * kBarWidth / 100;
    std::string bar = "[";
    bar.append(filled, '#').append(kBarWidth - filled, ' ').append("]");
    return bar;
}

}  // namespace envio::ui
