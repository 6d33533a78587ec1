#pragma once
// Shared pieces of the API unit tests: a map store, and clients that trust the test
// workspace's certificate.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "api/token.h"
#include "workspace_server.h"

namespace velka::api::testsupport {

class MapStore : public KeyValueStore {
 public:
  Result<std::string> load(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(mu);
    auto it = items.find(std::string(bucket) + "/" + std::string(key));
    if (it == items.end()) return fail("bucket not found");
    return it->second;
  }
  Status save(std::string_view bucket, std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu);
    items[std::string(bucket) + "/" + std::string(key)] = std::string(value);
    ++saves;
    return {};
  }
  std::mutex mu;
  std::map<std::string, std::string> items;
  int saves = 0;
};

/// A running test workspace with its certificate in a file, and a factory of clients that trust it.
struct Workspace {
  std::unique_ptr<testing::WorkspaceServer> server;
  std::string caFile;

  explicit Workspace(testing::WorkspaceServer::Options options = {}) {
    auto s = testing::WorkspaceServer::start(options);
    if (!s) {
      ADD_FAILURE() << s.error().text();
      return;
    }
    server = std::move(*s);
    char tmpl[] = "/tmp/velka-ws-ca-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    caFile = tmpl;
    std::ofstream(caFile) << server->certPem();
  }
  ~Workspace() {
    if (server) server->stop();
    if (!caFile.empty()) std::remove(caFile.c_str());
  }

  ClientFactory factory() const {
    std::string ca = caFile;
    return [ca](const net::ClientOptions& o) -> Result<std::shared_ptr<net::HttpClient>> {
      net::ClientOptions copy = o;
      copy.tls.caFile = ca;
      copy.timeout = std::chrono::seconds(20);
      auto c = net::CurlClient::create(copy);
      if (!c) return fail(c.error());
      return std::shared_ptr<net::HttpClient>(*c);
    };
  }

  AuthConfig auth(std::string password = "correct horse") const {
    AuthConfig a;
    a.username = server->options().email;
    a.password = std::move(password);
    a.baseURL = server->url() + "/api/v1/";
    a.authURL = a.baseURL + "authenticate";
    a.refreshURL = a.baseURL + "refresh";
    return a;
  }
};

}  // namespace velka::api::testsupport
