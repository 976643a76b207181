// kelvaro-listen: serves the control channel from a Linux console and prints what the phone says,
// one JSON line per delivery, with the very code the Windows program serves it with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/stop_signals.hpp"
#include "options.hpp"
#include "transfer/control_server.hpp"

namespace {

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;  // the decoder has already made every text valid UTF-8
        }
    }
    out += '"';
}

std::string recordLine(const envio::target& t) {
    std::string line = R"({"event":"target","peer":)";
    appendJsonString(line, t.peer && t.peer->remote() ? t.peer->remote()->text() : "");
    line += R"(,"Version":)" + std::to_string(t.Version);
    line += R"(,"Port":)" + std::to_string(t.Port);
    const std::pair<const char*, const std::string*> texts[] = {
        {"Type", &t.Type}, {"Device", &t.Device}, {"Name", &t.Name}, {"Extensions", &t.Extensions},
        {"Route", &t.Route}, {"Session", &t.Session},
    };
    for (const auto& [name, value] : texts) {
        line += ",\"";
        line += name;
        line += "\":";
        appendJsonString(line, *value);
    }
    line += R"(,"MaxBytes":)" + std::to_string(t.MaxBytes);
    line += '}';
    return line;
}

// The kelvaro-send command line that uploads to this destination, files to be added. A valid
// record's route, session and extensions are plain words for a shell.
std::string sendLine(const envio::target& t) {
    const bool known = t.peer && t.peer->remote();
    std::string line = "kelvaro-send --host " + (known ? t.peer->remote()->address.text() : "?");
    line += " --port " + std::to_string(t.Port);
    line += " --route " + t.Route;
    line += " --session " + t.Session;
    line += " --extensions " + t.Extensions;
    line += " --max-bytes " + std::to_string(t.MaxBytes);
    return line;
}

// Why the program would close the connection over a line; the phone is told nothing.
std::string refusalLine(const envio::Verdict& why) {
    std::string line = R"({"event":"refused","reason":)";
    appendJsonString(line, envio::describe(why.refusal));
    if (why.offset != envio::Verdict::kNoOffset)
        line += R"(,"offset":)" + std::to_string(why.offset);
    line += '}';
    return line;
}

const envio::cli::Tool kTool = {
    "kelvaro-listen", "[--port N]",
    "Serves the control channel as the program does and prints \"listening on 0.0.0.0:PORT\",\n"
    "then one JSON line per record a phone sends, {\"event\":\"refused\",\"reason\":...} with\n"
    "the byte offset for a line the program refuses, and {\"event\":\"none\"} when a\n"
    "connection ends, until Ctrl-C or SIGTERM. For each destination offered, standard error\n"
    "gets the kelvaro-send command line that uploads to it.\n"
    "  --port N  the port to listen on (default: one the system chooses)\n"};

envio::cli::Read<std::uint16_t> parse(const std::vector<std::string_view>& argv) {
    envio::cli::Read<std::uint16_t> read;
    const envio::cli::Parsed parsed = envio::cli::parse(argv, {"--port"}, false);
    if (!read.from(parsed)) return read;
    for (const auto& [option, value] : parsed.options)
        if (!read.check(envio::cli::number<std::uint16_t>(option, value, 0, 65535, read.values)))
            return read;
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    const envio::cli::Read<std::uint16_t> read = parse(envio::cli::arguments(argc, argv));
    if (auto status = envio::cli::answer(kTool, read.action, read.problem)) return *status;
    const std::uint16_t port = read.values;

    const envio::StopSignals stop;

    auto listener = envio::net::Listener::listen4(port);
    if (!listener) {
        std::fprintf(stderr, "kelvaro-listen: %s\n", listener.error().text.c_str());
        return 1;
    }
    std::printf("listening on 0.0.0.0:%u\n", static_cast<unsigned>((*listener)->port()));
    std::fflush(stdout);

    std::mutex out;
    auto printLine = [&out](const std::string& line) {
        std::lock_guard lock(out);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    envio::Deliver print = [&](std::shared_ptr<const envio::target> t) {
        printLine(t ? recordLine(*t) : R"({"event":"none"})");
        if (t && t->Type == "target") {
            std::lock_guard lock(out);
            std::fprintf(stderr, "%s\n", sendLine(*t).c_str());
        }
    };
    envio::Refused refused = [&](const envio::Verdict& why) { printLine(refusalLine(why)); };
    std::thread server([&] { envio::serve(**listener, print, {}, refused); });

    stop.wait();
    (*listener)->close();
    server.join();
    // A connection still served ends with the process, without running destructors under it.
    std::fflush(stdout);
    std::_Exit(0);
}
