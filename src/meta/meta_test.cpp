#include "meta/meta.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "docker/docker.h"
#include "version/version.h"

namespace velka::meta {
namespace {

TEST(Meta, UnreachableEngineGivesUnknownAndTheMachineFactsStay) {
  ::setenv("DOCKER_HOST", "unix:///nonexistent/velka-meta.sock", 1);
  docker::resetClient();
  auto m = getMeta();
  docker::resetClient();
  const char* keys[] = {"device_id", "system_type", "system_arch", "os_version", "os_kernel",
                        "os_core",   "velka_version", "api_version", "client_version", "server_version"};
  EXPECT_EQ(m.size(), std::size(keys));
  for (const char* k : keys) EXPECT_TRUE(m.contains(k)) << k;
  EXPECT_EQ(m["api_version"], "unknown");
  EXPECT_EQ(m["client_version"], "unknown");
  EXPECT_EQ(m["server_version"], "unknown");
  EXPECT_EQ(m["velka_version"], version::text());
  EXPECT_EQ(m["velka_version"].front(), 'v');
  EXPECT_EQ(m["system_type"], "linux");
  EXPECT_EQ(m["os_kernel"], "Linux");
  EXPECT_FALSE(m["os_core"].empty());
  EXPECT_FALSE(m["device_id"].empty());
}

}  // namespace
}  // namespace velka::meta
