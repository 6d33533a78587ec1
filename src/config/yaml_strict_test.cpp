#include "config/yaml_strict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace velka::config {
namespace {

using ::testing::HasSubstr;

TEST(YamlStrict, RefusesWhatYamlForbids) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"databases:\n  - engine: mysql\nother: 1\ndatabases:\n  - engine: oracle\n",
       "yaml: line 4: mapping key \"databases\" already defined at line 1"},
      {"a:\n  b: 1\n  c: 2\n  b: 3\n", "yaml: line 4: mapping key \"b\" already defined at line 2"},
      {"- {x: 1, x: 2}\n", "yaml: line 1: mapping key \"x\" already defined at line 1"},
      // A quoted key and a plain one name the same key.
      {"x: 1\n\"x\": 2\n", "yaml: line 2: mapping key \"x\" already defined at line 1"},
      {"base: &b {x: 1}\nentry:\n  <<: *b\n  <<: *b\n", "yaml: line 4: mapping key \"<<\" already defined at line 3"},
      {"entry:\n  <<: 5\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"a: &a {x: 1}\nentry:\n  <<: [*a, 3]\n",
       "yaml: line 3: map merge requires map or sequence of maps as the value"},
      {"a: &a\n  b: *a\n", "yaml: line 1: anchor value contains itself"},
      {"a: &a [1, *a]\n", "yaml: line 1: anchor value contains itself"},
      {"a: &a\n  <<: *a\n", "yaml: line 1: anchor value contains itself"},
      {"a: [1\n", "yaml: line "},
  };
  for (const auto& c : cases) {
    auto got = loadYamlStrict(c.yaml);
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_THAT(got.error().text(), HasSubstr(c.error)) << c.yaml;
  }
}

TEST(YamlStrict, NamesTheSource) {
  auto got = loadYamlStrict("x: 1\nx: 2\n", "plan.yaml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "plan.yaml: yaml: line 2: mapping key \"x\" already defined at line 1");
}

TEST(YamlStrict, AppliesMergeKeys) {
  auto root = loadYamlStrict(R"(common: &common
  engine: postgresql
  user: alice
  password: secret
  port: 5432
other: &other
  port: 6432
  host: h2
databases:
  - <<: *common
    id: 1
    port: 5433
  - id: 2
    <<: [*other, *common]
  - "<<": *common
  - <<: {host: h3}
    id: 4
)");
  ASSERT_TRUE(root) << root.error().text();
  const YAML::Node list = (*root)["databases"];
  ASSERT_EQ(list.size(), 4u);
  // The mapping's own keys win wherever they stand.
  EXPECT_EQ(list[0]["port"].Scalar(), "5433");
  EXPECT_EQ(list[0]["user"].Scalar(), "alice");
  EXPECT_EQ(list[0]["password"].Scalar(), "secret");
  EXPECT_FALSE(list[0]["<<"].IsDefined());
  // Earlier mappings of a list win over later ones.
  EXPECT_EQ(list[1]["port"].Scalar(), "6432");
  EXPECT_EQ(list[1]["host"].Scalar(), "h2");
  EXPECT_EQ(list[1]["engine"].Scalar(), "postgresql");
  EXPECT_EQ(list[1]["id"].Scalar(), "2");
  // Quoted, "<<" is an ordinary key.
  EXPECT_TRUE(list[2]["<<"].IsMap());
  EXPECT_FALSE(list[2]["engine"].IsDefined());
  EXPECT_EQ(list[3]["host"].Scalar(), "h3");
  // Merged values keep their place in the text, for readers' messages.
  EXPECT_EQ(list[0]["user"].Mark().line, 2);
}

TEST(YamlStrict, MergesChainAndStayShared) {
  auto root = loadYamlStrict(R"(a: &a {x: 1}
b: &b
  <<: *a
  y: 2
c:
  <<: *b
  z: 3
d: *b
)");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ((*root)["c"]["x"].Scalar(), "1");
  EXPECT_EQ((*root)["c"]["y"].Scalar(), "2");
  EXPECT_EQ((*root)["d"]["x"].Scalar(), "1");
  EXPECT_EQ((*root)["c"].size(), 3u);
}

TEST(YamlStrict, EmptyDocumentIsNull) {
  auto root = loadYamlStrict("");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsNull());
}

TEST(YamlStrict, SharedAliasesAreWalkedOnce) {
  // Nine levels of ten aliases each: a billion leaves when copied, a few hundred bytes written.
  std::string doc = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) doc += (j ? ", " : "") + prev;
    doc += "]\n";
  }
  auto root = loadYamlStrict(doc);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "yaml: document contains excessive aliasing");

  // Modest sharing, as in a list of entries that all merge the same credentials, is fine.
  std::string many = "c: &c {user: u, password: p}\nlist:\n";
  for (int i = 0; i < 2000; ++i) many += "  - {<<: *c, id: " + std::to_string(i) + "}\n";
  auto ok = loadYamlStrict(many);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)["list"][1999]["user"].Scalar(), "u");
}

}  // namespace
}  // namespace velka::config
