// What an offline analysis does with a tool's report once its container has ended: the report
// checked, then copied into the result file. The benchmark's probe of its memory and time
// (bench/report_stream.sh). Usage: export_report NAME REPORT RESULT-FILE
#include <cstdio>

#include "code/analyzer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME REPORT RESULT-FILE\n", argv[0]);
    return 2;
  }
  auto artifact = velka::code::checkReport(argv[2]);
  if (!artifact) {
    std::fprintf(stderr, "%s\n", artifact.error().text().c_str());
    return 1;
  }
  velka::code::AnalyzeResult result;
  result.analyzerName = argv[1];
  result.analyzerVersion = "bench";
  result.startedAt = result.completedAt = velka::code::Clock::now();
  result.artifact = *artifact;
  if (auto saved = velka::code::exportResults({result}, argv[3]); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    return 1;
  }
  return 0;
}
