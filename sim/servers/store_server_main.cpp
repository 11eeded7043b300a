// qor-store-server-sim: the simulated storage server as a program, for the
// demo and for integrators. Listens on 127.0.0.1 (--port P, 0 or none: an
// ephemeral port) and prints the port; answers file-list requests with the
// text of --list FILE (an empty list without it) and any other request with
// the framed stream of that recording, until its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim_servers.h"

int main(int argc, char** argv) {
    unsigned long nPort = 0;
    std::string strListFile;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", argv[0], argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--port") == 0) nPort = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--list") == 0) strListFile = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--port P] [--list FILE]\n", argv[0]);
            return 2;
        }
    }
    if (nPort > 65535) {
        std::fprintf(stderr, "%s: no such port\n", argv[0]);
        return 2;
    }
    qor::sim::CStoreServerSim::ListReply reply;
    if (!strListFile.empty()) {
        std::ifstream in(strListFile, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], strListFile.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        reply.strText = text.str();
    }
    qor::sim::CStoreServerSim server(static_cast<std::uint16_t>(nPort));
    if (!server.Listening()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%lu\n", argv[0], nPort);
        return 1;
    }
    server.SetListReply(reply);
    server.SetPlayAnyRequest(true);
    std::printf("storage server listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    std::size_t nReported = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto requests = server.Requests();
        for (; nReported < requests.size(); ++nReported) {
            const auto& r = requests[nReported];
            std::printf("request %zu: %s%s, %llu bytes sent\n", nReported + 1, r.bList ? "file list" : "recording",
                        r.strError.empty() ? "" : (" (" + r.strError + ")").c_str(),
                        static_cast<unsigned long long>(r.nBytesSent));
        }
        std::fflush(stdout);
    }
    return 0;
}
