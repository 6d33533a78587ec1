#pragma once
// The stages of the web analysis after the targets: fingerprinting (16 workers), DNS facts (16
// workers), provider recognition (one worker) and the splitter that hands each result to two
// consumers. Stages are joined by unbuffered channels; each closes its output once its input
// has ended and its workers are done.

#include <memory>
#include <stop_token>
#include <string>

#include "base/channel.h"
#include "base/task_group.h"
#include "web/dns.h"
#include "web/fingerprint.h"
#include "web/result.h"

namespace velka::web {

/// Workers of the fingerprinting and of the DNS stage.
inline constexpr int kStageWorkers = 16;

using SharedResult = std::shared_ptr<const Result>;

/// The result of a fingerprint: its URL, one technology per match in order, the addresses with
/// their organisations and the MX/NS/CNAME records (looked up whether or not the fingerprinting
/// failed), and its error.
Result newResult(Fingerprint&& fingerprint, const DnsSettings& dns, const OrgDirectory& orgs);

/// Starts the fingerprinting workers on `group`: each URL of `urls` is fetched and fingerprinted
/// (failures logged as "Failed to analyze URL ..."); `out` is closed when all are done.
void startFingerprinting(TaskGroup& group, Channel<std::string>& urls, Channel<Fingerprint>& out,
                         const WebAnalyzer& analyzer);

/// Starts the DNS workers: each fingerprint becomes a result; `out` is closed when all are done.
void startNetFacts(TaskGroup& group, Channel<Fingerprint>& in, Channel<Result>& out, const DnsSettings& dns,
                   const OrgDirectory& orgs);

/// Starts the provider worker: each result gains the providers recognised in its MX and NS
/// records and is passed on, in arrival order, shared.
void startProviders(TaskGroup& group, Channel<Result>& in, Channel<SharedResult>& out);

/// Starts a splitter: each result of `in` goes to `first`, then to `second`; both are closed at
/// the end of `in`.
void startSplitter(TaskGroup& group, Channel<SharedResult>& in, Channel<SharedResult>& first,
                   Channel<SharedResult>& second);

}  // namespace velka::web
