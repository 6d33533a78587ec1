// The release site, analytics collector and crash-report collector as a standalone program:
//   net_collector [--port N] [--release vX.Y.Z] [--record FILE] [--report-status N]
//                 [--collect-status N] [--latest-status N] [--max-seconds N]
// Prints "listening on PORT" once ready; runs until SIGTERM/SIGINT or --max-seconds (default
// 600) pass. Every hit and report received is appended to FILE as one JSON line.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "net_collector.h"

int main(int argc, char** argv) {
  int port = 0, maxSeconds = 600;
  std::string release = "v3.10.0", record;
  int reportStatus = 202, collectStatus = 200, latestStatus = 302;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") port = std::atoi(value.c_str());
    else if (flag == "--release") release = value;
    else if (flag == "--record") record = value;
    else if (flag == "--report-status") reportStatus = std::atoi(value.c_str());
    else if (flag == "--collect-status") collectStatus = std::atoi(value.c_str());
    else if (flag == "--latest-status") latestStatus = std::atoi(value.c_str());
    else if (flag == "--max-seconds") maxSeconds = std::atoi(value.c_str());
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  velka::testing::NetCollector collector(port);
  if (collector.port() <= 0) {
    std::cerr << "cannot listen\n";
    return 1;
  }
  collector.setRelease(release);
  collector.setReportStatus(reportStatus);
  collector.setCollectStatus(collectStatus);
  collector.setLatestStatus(latestStatus);
  if (!record.empty()) collector.recordTo(record);
  std::cout << "listening on " << collector.port() << std::endl;

  timespec limit{maxSeconds, 0};
  sigtimedwait(&set, nullptr, &limit);
  return 0;
}
