// qor-media-server-sim: the simulated stream media server as a program, for
// the demo and for integrators. Listens on 127.0.0.1 (--port P, 0 or none:
// an ephemeral port), prints the port and each command it receives, and
// streams framed video at --bitrate bits per second (0: unlimited) until its
// standard input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "sim_servers.h"

int main(int argc, char** argv) {
    unsigned long nPort = 0;
    qor::sim::SIM_STREAM_OPTIONS options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", argv[0], argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--port") == 0) nPort = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--bitrate") == 0) options.nBitRate = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--port P] [--bitrate BITS_PER_SECOND]\n", argv[0]);
            return 2;
        }
    }
    if (nPort > 65535) {
        std::fprintf(stderr, "%s: no such port\n", argv[0]);
        return 2;
    }
    qor::sim::CMediaServerSim server(static_cast<std::uint16_t>(nPort));
    if (!server.Listening()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%lu\n", argv[0], nPort);
        return 1;
    }
    server.SetStreamOptions(options);
    std::printf("media server listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    std::size_t nReported = 0;
    std::string line;
    // Reports sessions between lines of input; ends with the input.
    while (std::getline(std::cin, line)) {
        auto sessions = server.Sessions();
        for (; nReported < sessions.size(); ++nReported) {
            const auto& s = sessions[nReported];
            std::printf("session %zu: %s, channel %s, %llu bytes sent\n", nReported + 1,
                        s.bValid ? "valid command" : s.strError.c_str(), s.values.count("DvrChannel") ? s.values.at("DvrChannel").c_str() : "-",
                        static_cast<unsigned long long>(s.nBytesSent));
        }
        std::fflush(stdout);
    }
    return 0;
}
