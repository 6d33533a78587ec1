#include "vsphere/client.h"

#include <pugixml.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "base/format.h"
#include "base/http.h"
#include "base/log.h"
#include "message/kinds.h"
#include "net/http_client.h"
#include "vsphere/objects.h"
#include "vsphere/soap.h"

namespace velka::vsphere {

namespace {

constexpr std::string_view kCookieName = "vmware_soap_session";

// Long enough for a page of a large inventory from a busy vCenter, short enough that a vCenter
// that stopped answering does not hold the command for ever.
constexpr std::chrono::minutes kCallTimeout{5};
// Clean-up calls (destroying the view, logging out) carry nothing the command needs: a vCenter
// that stopped answering must not hold the command another call time-out for each.
constexpr std::chrono::seconds kCleanupTimeout{10};

std::string envelope(std::string_view body) {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
      R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      "<soapenv:Body>";
  out.append(body);
  out += "</soapenv:Body></soapenv:Envelope>";
  return out;
}

std::string ref(std::string_view element, std::string_view type, std::string_view value) {
  return "<" + std::string(element) + " type=\"" + xmlEscape(type) + "\">" + xmlEscape(value) + "</" +
         std::string(element) + ">";
}

std::string textElement(std::string_view element, std::string_view value) {
  return "<" + std::string(element) + ">" + xmlEscape(value) + "</" + std::string(element) + ">";
}

bool isAnswerStatus(long status) { return status == 200 || status == 500; }

Error noHostError(const std::string& url) {
  Error e(std::string(net::kURLError), "Post \"" + url + "\": http: no Host in request URL");
  e.set(std::string(message::fields::kOp), std::string("Post"));
  e.set(std::string(message::fields::kURL), url);
  e.withCause(Error("http: no Host in request URL"));
  return e;
}

bool validName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  }
  return host.front() != '.' && host.front() != '-';
}

/// An IPv6 address with an optional zone ("fe80::1%eth0"; in a URL the "%" may be written
/// "%25"), as it goes between the brackets of a URL: the zone's "%" written "%25". Empty when
/// the text is no such address.
std::string ipv6Host(std::string_view text) {
  std::size_t pct = text.find('%');
  std::string address(text.substr(0, pct));
  in6_addr parsed{};
  if (address.empty() || ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return {};
  if (pct == std::string_view::npos) return address;
  std::string_view zone = text.substr(pct + 1);
  if (zone.starts_with("25") && zone.size() > 2) zone.remove_prefix(2);
  if (zone.empty()) return {};
  for (char c : zone) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return {};
  }
  return address + "%25" + std::string(zone);
}

}  // namespace

Result<std::string> endpointFor(const Settings& settings) {
  std::string_view text = settings.server;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const std::string scheme = settings.tls ? "https" : "http";
  std::string path = settings.apiPath;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  std::string_view authority = text;
  if (auto sep = authority.find("://"); sep != std::string_view::npos) authority.remove_prefix(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) {
    if (!text.empty()) return fail(Error("invalid vSphere server " + fmtx::quoted(text) + ": no host in it"));
    return fail(noHostError(scheme + "://" + path));
  }

  std::string_view host = authority, port;
  // An address of IPv6 without brackets ("::1", "fe80::1%eth0") is the host alone: it has no room
  // for a port.
  const bool bareIPv6 = authority.front() != '[' && std::count(authority.begin(), authority.end(), ':') > 1;
  std::size_t close = authority.front() == '[' ? authority.find(']') : std::string_view::npos;
  std::size_t colon = bareIPv6                   ? std::string_view::npos
                      : authority.front() == '[' ? (close == std::string_view::npos ? close : authority.find(':', close))
                                                 : authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string hostText;
  if (bareIPv6) {
    hostText = ipv6Host(host);
    if (!hostText.empty()) hostText = "[" + hostText + "]";
  } else if (host.front() == '[') {
    if (host.size() > 2 && host.back() == ']') hostText = ipv6Host(host.substr(1, host.size() - 2));
    if (!hostText.empty()) hostText = "[" + hostText + "]";
  } else if (validName(host)) {
    hostText = std::string(host);
  }
  bool portOk = port.size() <= 5 && (colon == std::string_view::npos || !port.empty());
  for (char c : port) portOk = portOk && std::isdigit(static_cast<unsigned char>(c));
  if (portOk && !port.empty()) portOk = std::stoi(std::string(port)) > 0 && std::stoi(std::string(port)) < 65536;
  if (hostText.empty() || !portOk) {
    return fail(Error("invalid vSphere server " + fmtx::quoted(text) + ": not a host name, address or URL"));
  }
  std::string out = scheme + "://";
  out += hostText;
  if (!port.empty()) {
    out += ':';
    out += port;
  }
  return out + path;
}

Client::Client(Settings settings, std::string endpoint, std::shared_ptr<net::HttpClient> http)
    : settings_(std::move(settings)), endpoint_(std::move(endpoint)), http_(std::move(http)) {}

Result<std::unique_ptr<Client>> Client::connect(const Settings& settings, std::shared_ptr<net::HttpClient> http) {
  auto endpoint = endpointFor(settings);
  if (!endpoint) return fail(std::move(endpoint.error()));
  if (!http) {
    net::ClientOptions options;
    options.tls.insecure = settings.insecure;
    options.proxyFromEnvironment = settings.proxyFromEnvironment;
    options.timeout = kCallTimeout;
    // The API answers where it is asked; a redirect would re-send the call, credentials and all,
    // to wherever it points.
    options.followRedirects = false;
    auto made = net::CurlClient::create(std::move(options));
    if (!made) return fail(std::move(made.error()));
    http = std::move(*made);
  }
  std::unique_ptr<Client> client(new Client(settings, std::move(*endpoint), std::move(http)));
  if (auto st = client->session(); !st) return fail(std::move(st.error()));
  return client;
}

Client::~Client() {
  std::lock_guard lock(mutex_);
  if (!opened_) return;
  auto st = callOnly("Logout",
                     "<Logout xmlns=\"urn:vim25\">" + ref("_this", "SessionManager", content_.sessionManager) +
                         "</Logout>",
                     kCleanupTimeout);
  if (!st) log::withErr(st.error()).debug("vSphere logout failed");
}

Result<http::Response> Client::post(std::string_view method, std::string_view body, const net::SendOptions& options) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", "\"urn:vim25/" + apiVersion_ + "\""}};
  {
    std::lock_guard lock(cookieMutex_);
    if (!cookie_.empty()) request.headers.emplace_back("Cookie", std::string(kCookieName) + "=" + cookie_);
  }
  request.body = envelope(body);
  auto response = http_->send(request, options);
  if (!response) return fail(std::move(response.error()));
  for (const auto& setCookie : http::headerValues(response->headers, "Set-Cookie")) {
    std::string_view pair = std::string_view(setCookie).substr(0, setCookie.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != kCookieName) continue;
    std::lock_guard lock(cookieMutex_);
    cookie_ = std::string(pair.substr(eq + 1));
  }
  // Faults come with 500; any other status is no answer of the API.
  if (!isAnswerStatus(response->status)) {
    std::string text = endpoint_ + " answered " + net::statusLine(response->status);
    if (response->status >= 300 && response->status < 400) text += " (redirects are not followed)";
    return fail(answerError(method, text));
  }
  return response;
}

Result<std::string> Client::call(std::string_view method, std::string_view body, std::chrono::milliseconds timeout) {
  net::SendOptions options;
  options.timeout = timeout;
  auto response = post(method, body, options);
  if (!response) return fail(std::move(response.error()));
  return std::move(response->body);
}

Result<std::string> Client::retrievePage(std::string_view method, std::string_view body, const ObjectSink& sink,
                                         std::size_t& bytes) {
  RetrieveReader reader(method, sink);
  std::optional<Error> failed;
  long status = 0;
  bytes = 0;
  net::SendOptions options;
  options.onStatus = [&](long s) { status = s; };
  options.sink = [&](std::string_view piece) {
    // The body of an answer that is no API answer is not read (the status says what went wrong).
    if (!isAnswerStatus(status)) return true;
    bytes += piece.size();
    auto st = reader.feed(piece);
    if (!st) failed = std::move(st.error());
    return st.has_value();
  };
  auto response = post(method, body, options);
  // What the reader refused ended the transfer: that is the failure, not the transfer's end.
  if (failed) return fail(std::move(*failed));
  if (!response) return fail(std::move(response.error()));
  return reader.finish();
}

Status Client::callOnly(std::string_view method, std::string_view body, std::chrono::milliseconds timeout) {
  auto text = call(method, body, timeout);
  if (!text) return fail(std::move(text.error()));
  auto answer = parseAnswer(method, *text);
  if (!answer) return fail(std::move(answer.error()));
  return {};
}

Status Client::open() {
  {
    std::lock_guard lock(cookieMutex_);
    cookie_.clear();
  }
  opened_ = false;
  auto text = call("RetrieveServiceContent", "<RetrieveServiceContent xmlns=\"urn:vim25\">" +
                                                 ref("_this", "ServiceInstance", "ServiceInstance") +
                                                 "</RetrieveServiceContent>");
  if (!text) return fail(std::move(text.error()));
  auto answer = parseAnswer("RetrieveServiceContent", *text);
  if (!answer) return fail(std::move(answer.error()));
  pugi::xml_node content = child((*answer)->response(), "returnval");
  content_.rootFolder = childText(content, "rootFolder");
  content_.propertyCollector = childText(content, "propertyCollector");
  content_.viewManager = childText(content, "viewManager");
  content_.sessionManager = childText(content, "sessionManager");
  if (content_.rootFolder.empty() || content_.propertyCollector.empty() || content_.viewManager.empty() ||
      content_.sessionManager.empty()) {
    return fail(answerError("RetrieveServiceContent",
                            "the service content lacks the root folder, property collector, view manager or "
                            "session manager"));
  }
  std::string version = childText(child(content, "about"), "apiVersion");
  if (!version.empty()) apiVersion_ = version;
  return login();
}

Status Client::login() {
  auto text = call("Login", "<Login xmlns=\"urn:vim25\">" + ref("_this", "SessionManager", content_.sessionManager) +
                                textElement("userName", settings_.username) +
                                textElement("password", settings_.password) + "</Login>");
  if (!text) return fail(std::move(text.error()));
  auto answer = parseAnswer("Login", *text);
  if (!answer) return fail(std::move(answer.error()));
  opened_ = true;
  log::global().debugf("Logged in to vSphere at {} (API version {})", endpoint_, apiVersion_);
  return {};
}

Result<bool> Client::active() {
  std::string body = "<RetrievePropertiesEx xmlns=\"urn:vim25\">" +
                     ref("_this", "PropertyCollector", content_.propertyCollector) +
                     "<specSet><propSet><type>SessionManager</type><pathSet>currentSession</pathSet></propSet>"
                     "<objectSet>" +
                     ref("obj", "SessionManager", content_.sessionManager) +
                     "</objectSet></specSet><options/></RetrievePropertiesEx>";
  auto text = call("RetrievePropertiesEx", body);
  if (!text) return fail(std::move(text.error()));
  bool active = false;
  auto token = parseRetrieveAnswer("RetrievePropertiesEx", *text, [&](const pugi::xml_node& objects) -> Status {
    if (property(objects, "currentSession")) active = true;
    return {};
  });
  if (!token) return fail(std::move(token.error()));
  return active;
}

Status Client::session() {
  std::lock_guard lock(mutex_);
  if (!opened_) return open();
  auto isActive = active();
  if (!isActive) {
    log::withErr(isActive.error()).debug("Could not check the vSphere session; opening a new one");
    return open();
  }
  if (!*isActive) {
    log::global().debug("The vSphere session has lapsed; logging in again");
    {
      std::lock_guard cookieLock(cookieMutex_);
      cookie_.clear();
    }
    return login();
  }
  return {};
}

Status Client::retrieve(const std::vector<std::string>& kinds, const std::vector<std::string>& properties,
                        const ObjectSink& sink) {
  if (auto st = session(); !st) return st;
  std::string body = "<CreateContainerView xmlns=\"urn:vim25\">" + ref("_this", "ViewManager", content_.viewManager) +
                     ref("container", "Folder", content_.rootFolder);
  for (const auto& kind : kinds) body += textElement("type", kind);
  body += "<recursive>true</recursive></CreateContainerView>";
  auto text = call("CreateContainerView", body);
  if (!text) return fail(std::move(text.error()));
  auto answer = parseAnswer("CreateContainerView", *text);
  if (!answer) return fail(std::move(answer.error()));
  std::string view = childText((*answer)->response(), "returnval");
  answer->reset();
  text->clear();

  Status retrieved = retrieveFromView(view, kinds, properties, sink);

  auto destroyed =
      callOnly("DestroyView", "<DestroyView xmlns=\"urn:vim25\">" + ref("_this", "ContainerView", view) + "</DestroyView>",
               kCleanupTimeout);
  if (!destroyed) log::withErr(destroyed.error()).debug("Could not destroy the vSphere container view");
  return retrieved;
}

Status Client::retrieveFromView(const std::string& view, const std::vector<std::string>& kinds,
                                const std::vector<std::string>& properties, const ObjectSink& sink) {
  std::string body = "<RetrievePropertiesEx xmlns=\"urn:vim25\">" +
                     ref("_this", "PropertyCollector", content_.propertyCollector) + "<specSet>";
  for (const auto& kind : kinds) {
    body += "<propSet>" + textElement("type", kind);
    if (properties.empty()) body += "<all>true</all>";
    for (const auto& p : properties) body += textElement("pathSet", p);
    body += "</propSet>";
  }
  body += "<objectSet>" + ref("obj", "ContainerView", view) +
          "<skip>true</skip><selectSet xsi:type=\"TraversalSpec\"><name>traverseEntities</name>"
          "<type>ContainerView</type><path>view</path><skip>false</skip></selectSet></objectSet></specSet>"
          "<options><maxObjects>" +
          std::to_string(kPageSize) + "</maxObjects></options></RetrievePropertiesEx>";
  std::string method = "RetrievePropertiesEx";
  // Each page's token is new: one given again would page in a circle for ever. Kept as hashes
  // with their page, so that long tokens of a large inventory do not pile up.
  std::unordered_map<std::size_t, int> tokens;
  for (int page = 1;; ++page) {
    std::size_t bytes = 0;
    auto token = retrievePage(method, body, sink, bytes);
    if (!token) return fail(std::move(token.error()));
    log::global().debugf("Retrieved page {} of {} from vSphere ({} bytes)", page, kinds.empty() ? "" : kinds.front(),
                         bytes);
    if (token->empty()) return {};
    auto [seen, added] = tokens.emplace(std::hash<std::string>{}(*token), page);
    if (!added) {
      return fail(answerError(method, fmt::format("page {} gives the continuation token of page {} again: the "
                                                  "answers would go round in a circle",
                                                  page, seen->second)));
    }
    method = "ContinueRetrievePropertiesEx";
    body = "<ContinueRetrievePropertiesEx xmlns=\"urn:vim25\">" +
           ref("_this", "PropertyCollector", content_.propertyCollector) + textElement("token", *token) +
           "</ContinueRetrievePropertiesEx>";
  }
}

}  // namespace velka::vsphere
