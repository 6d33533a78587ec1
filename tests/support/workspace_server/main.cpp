// workspace_server: the test workspace as a program, for end-to-end tests and for trying the
// tool by hand. Prints its address (https://127.0.0.1:PORT) as the first line on standard
// output, writes the certificate to --cert-out when asked, and stops on SIGINT/SIGTERM, when
// standard input reaches its end (with --stdin-stop), or after --max-seconds.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "workspace_server.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: workspace_server [--port N] [--email E] [--password P] [--token-lifetime SECONDS]\n"
               "                        [--servers N] [--terms-accepted true|false] [--cert-out FILE]\n"
               "                        [--max-seconds N] [--stdin-stop]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velka::testing::WorkspaceServer::Options options;
  std::string certOut;
  long maxSeconds = 3600;
  bool stdinStop = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--stdin-stop") {
      stdinStop = true;
      continue;
    }
    if (a == "-h" || a == "--help") return usage();
    if (!(v = next())) return usage();
    if (a == "--port") options.port = std::atoi(v);
    else if (a == "--email") options.email = v;
    else if (a == "--password") options.password = v;
    else if (a == "--token-lifetime") options.tokenLifetime = std::atoll(v);
    else if (a == "--servers") options.serversCount = std::strtoull(v, nullptr, 10);
    else if (a == "--terms-accepted") options.termsAccepted = std::strcmp(v, "false") != 0;
    else if (a == "--cert-out") certOut = v;
    else if (a == "--max-seconds") maxSeconds = std::atol(v);
    else return usage();
  }

  auto server = velka::testing::WorkspaceServer::start(options);
  if (!server) {
    std::fprintf(stderr, "workspace_server: %s\n", server.error().text().c_str());
    return 1;
  }
  if (!certOut.empty()) {
    std::ofstream f(certOut, std::ios::binary | std::ios::trunc);
    f << (*server)->certPem();
    if (!f) {
      std::fprintf(stderr, "workspace_server: cannot write %s\n", certOut.c_str());
      return 1;
    }
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "workspace_server: listening on %s (issuer %s), login %s\n", (*server)->url().c_str(),
               (*server)->issuer().c_str(), options.email.c_str());

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  for (long waited = 0; !stopRequested && waited < maxSeconds * 10; ++waited) {
    if (stdinStop) {
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        if (read(0, buf, sizeof buf) <= 0) break;
      }
    } else {
      usleep(100 * 1000);
    }
  }
  (*server)->stop();
  return 0;
}
