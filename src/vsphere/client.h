#pragma once
// A session with vCenter's SOAP API (the vSphere Web Services API, namespace urn:vim25) and the
// retrieval of managed objects through a container view. The calls are posted over the
// program's HTTP transport; the session lives in the cookie vmware_soap_session, which this
// client keeps to itself.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vsphere/soap.h"

namespace pugi {
class xml_node;
}
namespace velka::http {
struct Response;
}
namespace velka::net {
class HttpClient;
struct SendOptions;
}

namespace velka::vsphere {

/// The connection settings (the configuration section `vsphere`).
struct Settings {
  std::string server;
  std::string username;
  std::string password;
  std::string apiPath = "/sdk";
  bool tls = true;
  bool insecure = false;
  /// Use the proxies named by the environment (HTTPS_PROXY, NO_PROXY...).
  bool proxyFromEnvironment = true;
};

/// The address of the API: https (or http without TLS), the host of the server text with the
/// port it names (none: the scheme's default), and the API path. The server text may be a host
/// name, an address, host:port, or a URL (whose scheme, user and path are not used). Fails for
/// a text that names no host: an empty one with the transport's "no Host" URLError, any other
/// with "invalid vSphere server %q: ...".
Result<std::string> endpointFor(const Settings& settings);

/// Receives each retrieved object: its <objects> element (see objects.h to read it).
using ObjectSink = ObjectHandler;

class Client {
 public:
  /// NewClient: makes a client for the settings and logs in. Fails with the transport's error
  /// (URLError) when vCenter cannot be reached or its certificate is refused, with a SoapFault
  /// for refused credentials, with a SoapAnswerError when the address answers but is no vSphere
  /// API. `http` is the transport (null: one made for the settings).
  static Result<std::unique_ptr<Client>> connect(const Settings& settings,
                                                 std::shared_ptr<net::HttpClient> http = nullptr);
  /// Logs the session out (vCenter keeps abandoned sessions for a long time and limits their
  /// number); a failure is only logged.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// GetVSphereClient: makes sure there is a live session: opens one when there is none; else
  /// asks vCenter whether it is still active, logs in again when it has lapsed, and opens a new
  /// one when the question itself fails.
  Status session();

  /// Retrieve: every object of the kinds below the inventory's root folder (one container view,
  /// recursive, destroyed afterwards) with the named properties (empty: all of them), handed to
  /// `sink` one at a time, page after page. A failure of any page fails the whole retrieval;
  /// objects handed over before it must be dropped by the caller.
  Status retrieve(const std::vector<std::string>& kinds, const std::vector<std::string>& properties,
                  const ObjectSink& sink);

  const std::string& endpoint() const { return endpoint_; }
  /// Objects per page asked of vCenter.
  static constexpr int kPageSize = 100;

 private:
  Client(Settings settings, std::string endpoint, std::shared_ptr<net::HttpClient> http);

  struct ServiceContent {
    std::string rootFolder, propertyCollector, viewManager, sessionManager;
  };

  /// Posts one call and gives the answer's text (a 200 answer, or a 500 one carrying a fault).
  /// `timeout` overrides the client's limit for the whole call when non-zero.
  Result<std::string> call(std::string_view method, std::string_view body, std::chrono::milliseconds timeout = {});
  /// Posts one call: the answer (a 200 one, or a 500 one carrying a fault), its session cookie
  /// taken.
  Result<http::Response> post(std::string_view method, std::string_view body, const net::SendOptions& options);
  /// Posts one retrieval call and reads its answer as it arrives, each object handed to `sink`:
  /// gives the page's token (empty for the last page), and the answer's size in `bytes`.
  Result<std::string> retrievePage(std::string_view method, std::string_view body, const ObjectSink& sink,
                                   std::size_t& bytes);
  /// A call whose answer carries nothing of interest: its fault or failure only.
  Status callOnly(std::string_view method, std::string_view body, std::chrono::milliseconds timeout = {});
  Status open();
  Status login();
  Result<bool> active();
  Status retrieveFromView(const std::string& view, const std::vector<std::string>& kinds,
                          const std::vector<std::string>& properties, const ObjectSink& sink);

  Settings settings_;
  std::string endpoint_;
  std::shared_ptr<net::HttpClient> http_;
  std::string apiVersion_ = "5.0";
  std::string cookie_;
  ServiceContent content_;
  bool opened_ = false;
  std::mutex mutex_;        // guards the session (content_, opened_)
  std::mutex cookieMutex_;  // guards cookie_
};

}  // namespace velka::vsphere
