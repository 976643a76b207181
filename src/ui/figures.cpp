#include "ui/figures.hpp"

#include <cmath>
#include <cstdio>

#include "ui/texts.hpp"

namespace envio::ui {

namespace {

constexpr int kBarWidth = 20;
constexpr double kMebibyte = 1 << 20;

// Tenths of a mebibyte, rounded down so that a file is never shown whole before it is.
std::string tenths(double bytes) {
    const auto t = static_cast<long long>(std::floor(bytes / kMebibyte * 10));
    char text[48];
    std::snprintf(text, sizeof text, "%lld,%lld", t / 10, t % 10);
    return text;
}

}  // namespace

std::string megabytesText(std::int64_t bytes) { return std::to_string(bytes >> 20).append(kMegabytes); }

std::string rateText(std::int64_t bytes, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    return tenths(rate).append(kMegabytes).append(kPerSecond);
}

std::string amountText(std::int64_t taken, std::int64_t total) {
    std::string text = tenths(static_cast<double>(taken));
    return text.append(kOf).append(tenths(static_cast<double>(total))).append(kMegabytes);
}

std::string barText(const Progress& progress) {
    const int filled = progress.percent() * kBarWidth / 100;
    std::string bar = "[";
    bar.append(filled, '#').append(kBarWidth - filled, ' ').append("]");
    return bar;
}

}  // namespace envio::ui
