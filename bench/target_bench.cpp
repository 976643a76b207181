// Throughput of decoding and validating control-channel lines of the usual size and mix.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "transfer/target.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> typicalLines() {
    const std::string route = "3f2c9a1e-7b4d-4e8a-9c1f-0d5e6a7b8c9d";
    const std::string session = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
    const std::string tail = "\"Route\":\"" + route + "\",\"Session\":\"" + session + "\"";
    return {
        "{\"Version\":1,\"Type\":\"target\",\"Device\":\"Galaxy S23 Ultra de Mariana\","
        "\"Name\":\"Biblioteca de Fotos e V\xC3\xAD"
        "deos da Fam\xC3\xAD"
        "lia\",\"Port\":38417,"
        "\"Extensions\":\".jpg,.jpeg,.png,.heic,.gif,.webp,.mp4,.mov,.mkv,.avi\","
        "\"MaxBytes\":4294967296," +
            tail + "}",
        "{\"Version\":1,\"Type\":\"target\",\"Device\":\"Pixel 8 Pro\",\"Name\":\"Livros\","
        "\"Port\":8080,\"Extensions\":\".epub,.pdf,.mobi,.azw3,.cbz,.cbr,.txt,.djvu,.fb2\","
        "\"MaxBytes\":536870912," +
            tail +
            ",\"peer\":null,\"Note\":\"c\xC3\xB3"
            "pia pela rede local\"}",
        "{ \"Version\": 1, \"Type\": \"target\", \"Device\": \"Moto G84 \\u2014 escrit\xC3\xB3"
        "rio\", "
        "\"Name\": \"Arquivo compactado\", \"Port\": 50123, \"Extensions\": \".zip\", "
        "\"MaxBytes\": 2147483648, " +
            tail + ", \"Extra\": {\"order\": [1, 2, 3]} }",
        "{\"Version\":1,\"Type\":\"target\",\"Device\":\"Redmi Note 13\",\"Name\":\"M\xC3\xBA"
        "sicas\","
        "\"Port\":41000,\"Extensions\":\".mp3,.flac,.ogg,.opus,.m4a,.wav,.aac,.wma,.alac,.aiff\","
        "\"MaxBytes\":1073741824," +
            tail + ",\"Client\":\"app 4.2.1\"}",
    };
}

struct Rate {
    double megabytes;  // per second
    double lines;      // per second
};

// Decodes and validates the lines over and over for about `seconds`. Each line gets a fresh
// record, as the control channel does.

Rate measure(const std::vector<std::string>& lines, double seconds, std::size_t& passed) {
    std::size_t bytes = 0;
    std::size_t count = 0;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds);
    Clock::time_point now;
    do {
        for (int round = 0; round < 256; ++round) {
            for (const std::string& line : lines) {
                envio::target t;
                if (envio::decodeTarget(line, t) && t.valid()) ++passed;
                bytes += line.size();
                ++count;
            }
        }
        now = Clock::now();
    } while (now < stop);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    return {static_cast<double>(bytes) / elapsed / 1e6, static_cast<double>(count) / elapsed};
}

}  // namespace

int main() {
    const std::vector<std::string> lines = typicalLines();
    std::size_t total = 0;
    for (const std::string& line : lines) {
        envio::target t;
        if (!envio::decodeTarget(line, t) || !t.valid()) {
            std::fprintf(stderr, "a benchmark line does not pass: %s\n", line.c_str());
            return 1;
        }
        total += line.size();
    }
    std::printf("%zu lines, %.0f bytes on average\n", lines.size(),
                static_cast<double>(total) / static_cast<double>(lines.size()));

    std::vector<Rate> rates;
    std::size_t passed = 0;  // kept live so the work cannot be optimised away
    for (int run = 0; run < 5; ++run) {
        rates.push_back(measure(lines, 1.5, passed));
        std::printf("run %d: %8.1f MB/s %12.0f lines/s\n", run + 1, rates.back().megabytes,
                    rates.back().lines);
    }
    std::sort(rates.begin(), rates.end(),
              [](const Rate& a, const Rate& b) { return a.megabytes < b.megabytes; });
    std::printf("median: %8.1f MB/s %12.0f lines/s (%zu records passed)\n", rates[2].megabytes,
                rates[2].lines, passed);
    return 0;
}
