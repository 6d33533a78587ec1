#include "web/pipeline.h"

#include <atomic>

#include "base/log.h"

namespace velka::web {

namespace {

// Closes a channel when the last of `count` workers finishes.
template <typename T>
struct LastCloses {
  LastCloses(Channel<T>& channel, int count) : channel(channel), left(count) {}
  void done() {
    if (left.fetch_sub(1) == 1) channel.close();
  }
  Channel<T>& channel;
  std::atomic<int> left;
};

}  // namespace

Result newResult(Fingerprint&& fingerprint, const DnsSettings& dns, const OrgDirectory& orgs) {
  Result r;
  r.record.url = fingerprint.host;
  for (const auto& m : fingerprint.matches) {
    api::URLTechnology tech;
    tech.categories = m.app != nullptr ? m.app->catNames : std::vector<std::string>{};
    tech.name = m.appName;
    tech.version = m.version;
    r.record.technologies.push_back(std::move(tech));
  }
  r.record.ipAddresses = urlIPs(fingerprint.host, dns, orgs);
  r.record.dns = urlDNS(fingerprint.host, dns);
  if (fingerprint.error) r.errors.push_back(std::move(*fingerprint.error));
  return r;
}

void startFingerprinting(TaskGroup& group, Channel<std::string>& urls, Channel<Fingerprint>& out,
                         const WebAnalyzer& analyzer) {
  auto closer = std::make_shared<LastCloses<Fingerprint>>(out, kStageWorkers);
  for (int i = 0; i < kStageWorkers; ++i) {
    group.start([&urls, &out, &analyzer, closer](std::stop_token stop) -> Status {
      while (auto url = urls.recv(stop)) {
        Fingerprint f = analyzer.process(*url);
        if (f.error) log::global().withErr(*f.error).errorf("Failed to analyze URL {}", *url);
        if (!out.send(std::move(f), stop)) break;
      }
      closer->done();
      return {};
    });
  }
}

void startNetFacts(TaskGroup& group, Channel<Fingerprint>& in, Channel<Result>& out, const DnsSettings& dns,
                   const OrgDirectory& orgs) {
  auto closer = std::make_shared<LastCloses<Result>>(out, kStageWorkers);
  for (int i = 0; i < kStageWorkers; ++i) {
    group.start([&in, &out, &dns, &orgs, closer](std::stop_token stop) -> Status {
      while (auto f = in.recv(stop)) {
        if (!out.send(newResult(std::move(*f), dns, orgs), stop)) break;
      }
      closer->done();
      return {};
    });
  }
}

void startProviders(TaskGroup& group, Channel<Result>& in, Channel<SharedResult>& out) {
  group.start([&in, &out](std::stop_token stop) -> Status {
    while (auto r = in.recv(stop)) {
      if (r->record.dns) {
        for (auto& tech : dnsTechnologies(*r->record.dns)) r->record.technologies.push_back(std::move(tech));
      }
      if (!out.send(std::make_shared<const Result>(std::move(*r)), stop)) break;
    }
    out.close();
    return {};
  });
}

void startSplitter(TaskGroup& group, Channel<SharedResult>& in, Channel<SharedResult>& first,
                   Channel<SharedResult>& second) {
  group.start([&in, &first, &second](std::stop_token stop) -> Status {
    while (auto r = in.recv(stop)) {
      first.send(*r, stop);
      second.send(*r, stop);
    }
    first.close();
    second.close();
    return {};
  });
}

}  // namespace velka::web
