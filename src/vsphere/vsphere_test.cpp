#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <limits>
#include <map>

#include "base/json.h"
#include "net/http_client.h"
#include "vsphere/client.h"
#include "vsphere/inventory.h"
#include "vsphere/json_form.h"
#include "vsphere/objects.h"
#include "vsphere/schema.h"
#include "vsphere/soap.h"

namespace velka::vsphere {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// ---- the endpoint --------------------------------------------------------------------------

TEST(Endpoint, ServerTexts) {
  struct Case {
    std::string server;
    bool tls;
    std::string apiPath;
    std::string want;
  } cases[] = {
      {"vc01", true, "/sdk", "https://vc01/sdk"},
      {"vc01", false, "/sdk", "http://vc01/sdk"},
      {"https://vc01:8443", true, "/sdk", "https://vc01:8443/sdk"},  // the port is kept
      {"vc.example:8443", true, "/sdk", "https://vc.example:8443/sdk"},
      {"http://admin:pw@vc01/ui/?x=1", true, "/sdk", "https://vc01/sdk"},  // scheme follows the TLS flag
      {" 10.1.2.3 ", true, "sdk", "https://10.1.2.3/sdk"},
      {"[::1]:9443", true, "/sdk", "https://[::1]:9443/sdk"},
      {"vc_01.lab", true, "/api/sdk", "https://vc_01.lab/api/sdk"},
      // Addresses of IPv6, bare or in brackets, with zones.
      {"::1", true, "/sdk", "https://[::1]/sdk"},
      {" 2001:db8::5 ", false, "/sdk", "http://[2001:db8::5]/sdk"},
      {"fe80::1%lo", true, "/sdk", "https://[fe80::1%25lo]/sdk"},
      {"[fe80::1%lo]:9443", true, "/sdk", "https://[fe80::1%25lo]:9443/sdk"},
      {"https://[fe80::1%25eth0]:9443/ui", true, "/sdk", "https://[fe80::1%25eth0]:9443/sdk"},
      {"::ffff:127.0.0.1", true, "/sdk", "https://[::ffff:127.0.0.1]/sdk"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.server = c.server;
    s.tls = c.tls;
    s.apiPath = c.apiPath;
    auto got = endpointFor(s);
    ASSERT_TRUE(got) << c.server << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.server;
  }
}

TEST(Endpoint, TextsThatNameNoHost) {
  Settings empty;
  auto none = endpointFor(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), net::kURLError);
  EXPECT_EQ(none.error().text(), "Post \"https:///sdk\": http: no Host in request URL");
  for (std::string bad : {"not a host!", "vc 01", "vc01:99999", "vc01:", "vc01:80a", "https://", "[::1", "-vc", "::1::2",
                          "fe80::1%", "fe80::1%l o", "[vc01]", "[::1]x", "1:2:3"}) {
    Settings s;
    s.server = bad;
    auto got = endpointFor(s);
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error().text(), HasSubstr("invalid vSphere server \"" + bad + "\"")) << bad;
  }
}

// ---- answers ---------------------------------------------------------------------------------

constexpr const char* kFault =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/" xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance"><S:Body><S:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Cannot complete login due to an incorrect user name or password.</faultstring><detail><InvalidLoginFault xmlns="urn:vim25" XMLSchema-instance:type="InvalidLogin"></InvalidLoginFault></detail></S:Fault></S:Body></S:Envelope>)";

TEST(Answer, FaultIsAnErrorWithItsText) {
  auto got = parseAnswer("Login", kFault);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), kSoapFault);
  EXPECT_EQ(got.error().text(), "vSphere Login: ServerFaultCode: Cannot complete login due to an incorrect user name or password.");
  EXPECT_EQ(got.error().str("Fault"), "InvalidLogin");
  // The same fault inside a retrieval answer.
  auto page = parseRetrieveAnswer("RetrievePropertiesEx", kFault, [](const pugi::xml_node&) -> Status { return {}; });
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().str("Fault"), "InvalidLogin");
}

// What the server says is shown on the console: its control characters must not reach it.
TEST(Answer, ServerTextIsShownNotSentToTheTerminal) {
  std::string fault = kFault;
  fault.replace(fault.find("Cannot complete"), 15, "\x1b[2J\x1b]0;owned\x07gone\xc2\x9b");
  for (auto got : {parseAnswer("Login", fault).error(),
                   parseRetrieveAnswer("Login", fault, [](const pugi::xml_node&) -> Status { return {}; }).error()}) {
    EXPECT_EQ(got.kind(), kSoapFault);
    EXPECT_EQ(got.text().find('\x1b'), std::string::npos) << got.text();
    EXPECT_EQ(got.text().find('\x07'), std::string::npos) << got.text();
    EXPECT_EQ(got.text().find("\xc2\x9b"), std::string::npos) << got.text();
    EXPECT_THAT(got.text(), HasSubstr("\\x1b[2J"));
  }
  auto root = parseAnswer("Login", "<a\x7f\x1b:b xmlns:a\x7f\x1b='x'/>");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text().find('\x1b'), std::string::npos) << root.error().text();
}

TEST(Answer, TextsThatAreNoSoapAnswer) {
  struct Case {
    std::string text;
    std::string problem;
  } cases[] = {
      {"this is { not xml at all", "not"},
      {"<!DOCTYPE html><html><body><p>Welcome</p></body></html>", "not a SOAP envelope (its root element is <html>)"},
      {"<html><body><p>unclosed</body></html>", "not"},
      {R"(<e:Envelope xmlns:e="urn:other"><e:Body/></e:Envelope>)", "not a SOAP envelope"},
      {R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><OtherResponse/></e:Body></e:Envelope>)",
       "holds no LoginResponse"},
      {"", "not"},
  };
  for (const auto& c : cases) {
    auto got = parseAnswer("Login", c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind(), kSoapAnswerError) << c.text;
    EXPECT_THAT(got.error().text(), HasSubstr(c.problem)) << c.text;
    EXPECT_THAT(got.error().text(), ::testing::StartsWith("vSphere Login: ")) << c.text;
  }
}

TEST(Answer, TypeAttributesMatchedByNamespaceNotPrefix) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      R"(<r xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsi="urn:not-the-schema-instance" xmlns:s="http://www.w3.org/2001/XMLSchema">)"
      R"(<a i:type="s:int">1</a><b xsi:type="GuestInfo"/><c i:type="GuestNicInfo"/></r>)"));
  pugi::xml_node r = doc.document_element();
  TypeName a = xsiType(r.child("a"));
  EXPECT_EQ(a.name, "int");
  EXPECT_TRUE(a.schema);
  EXPECT_EQ(xsiType(r.child("b")).name, "");  // "xsi" bound to another namespace
  TypeName c = xsiType(r.child("c"));
  EXPECT_EQ(c.name, "GuestNicInfo");
  EXPECT_FALSE(c.schema);
}

std::string retrieveAnswer(const std::string& method, const std::string& objects, const std::string& token = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
         "<soapenv:Body><" +
         method + R"(Response xmlns="urn:vim25"><returnval>)" + (token.empty() ? "" : "<token>" + token + "</token>") +
         objects + "</returnval></" + method + "Response></soapenv:Body></soapenv:Envelope>";
}

std::string vmObject(int n, const std::string& extra = "") {
  return R"(<objects><obj type="VirtualMachine">vm-)" + std::to_string(n) +
         R"(</obj><propSet><name>summary.config.name</name><val xsi:type="xsd:string">VM )" + std::to_string(n) +
         "</val></propSet>" + extra + "</objects>";
}

TEST(Answer, RetrievalReadObjectByObjectWithTheToken) {
  std::string text = retrieveAnswer("RetrievePropertiesEx",
                                    vmObject(1) + "<!-- a comment <objects> -->" + vmObject(2) +
                                        "<![CDATA[ <objects> ]]>" + vmObject(3),
                                    "page-2");
  std::vector<std::string> names;
  auto token = parseRetrieveAnswer("RetrievePropertiesEx", text, [&](const pugi::xml_node& objects) -> Status {
    EXPECT_EQ(objectRef(objects).type, "VirtualMachine");
    names.emplace_back(property(objects, "summary.config.name").child_value());
    // The namespaces of the envelope are in force inside each object.
    EXPECT_TRUE(xsiType(property(objects, "summary.config.name")).schema);
    return {};
  });
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "page-2");
  EXPECT_THAT(names, ::testing::ElementsAre("VM 1", "VM 2", "VM 3"));

  // No objects at all: an empty response element.
  auto empty = parseRetrieveAnswer(
      "RetrievePropertiesEx",
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><RetrievePropertiesExResponse xmlns="urn:vim25"/></soapenv:Body></soapenv:Envelope>)",
      [](const pugi::xml_node&) -> Status { return fail("no object expected"); });
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, "");

  // Further elements after the response, in the body or the envelope, are stepped over.
  std::string more = text;
  more.insert(more.find("</soapenv:Body>"), "<extra><objects/></extra><x/>");
  more.insert(more.find("</soapenv:Envelope>"), "text<trailer a='1'><objects/></trailer>");
  names.clear();
  auto stepped = parseRetrieveAnswer("RetrievePropertiesEx", more, [&](const pugi::xml_node& objects) -> Status {
    names.emplace_back(property(objects, "summary.config.name").child_value());
    return {};
  });
  ASSERT_TRUE(stepped) << stepped.error().text();
  EXPECT_THAT(names, ::testing::ElementsAre("VM 1", "VM 2", "VM 3"));
}

// Every answer cut short anywhere fails: never a success with fewer objects.
TEST(Answer, RetrievalCutShortAnywhereFails) {
  std::string text = retrieveAnswer("ContinueRetrievePropertiesEx", vmObject(1) + vmObject(2), "t");
  for (std::size_t len = 0; len < text.size(); ++len) {
    auto got = parseRetrieveAnswer("ContinueRetrievePropertiesEx", std::string_view(text).substr(0, len),
                                   [](const pugi::xml_node&) -> Status { return {}; });
    ASSERT_FALSE(got) << "cut at " << len;
    EXPECT_EQ(got.error().kind(), kSoapAnswerError) << "cut at " << len;
  }
}

// The answer as it arrives over the network: in pieces split anywhere. Every split gives what
// the whole text gives: the same objects, then the same token or error.
TEST(Answer, RetrievalReadInPiecesAsWhole) {
  std::string good = retrieveAnswer("RetrievePropertiesEx",
                                    vmObject(1) + "<!-- <objects> -->" + vmObject(2) + "<![CDATA[ </x> ]]>" +
                                        "<other a='>'><objects/></other>" + vmObject(3),
                                    "page-2");
  std::string extra = good;
  extra.insert(extra.find("<soapenv:Body>"), "<soapenv:Header><h>1</h></soapenv:Header>");
  extra.insert(extra.find("</soapenv:Body>"), "<after><objects/></after>");
  std::string fault =
      R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)"
      R"(<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>gone</faultstring></soapenv:Fault>)"
      "</soapenv:Body></soapenv:Envelope>";
  std::string mismatched = good;
  mismatched.replace(mismatched.rfind("</returnval>"), 12, "</returnvalue>");
  const std::string cases[] = {
      good,
      extra,
      fault,
      mismatched,
      good.substr(0, good.size() - 5),
      "<?xml version='1.0'?>",
      "not xml at all",
      "",
      "<html><body>502</body></html>",
      // Constructs a scan may stop in the middle of and must take up again where it stopped.
      "<!DOCTYPE e [<!ENTITY x '>'> ]><?pi a > b ?>" + good,
      retrieveAnswer("RetrievePropertiesEx", vmObject(1, "<x a='--&gt;' b=\"]]&gt;\"/><?p ?-?>") +
                                                 "<!-- - -- --->" + vmObject(2) + "<![CDATA[]]]]>" + vmObject(3)),
  };
  struct Outcome {
    std::vector<std::string> names;
    std::string result;
  };
  auto read = [](const std::string& text, const std::vector<std::size_t>& cuts) {
    Outcome out;
    RetrieveReader reader("RetrievePropertiesEx", [&](const pugi::xml_node& objects) -> Status {
      out.names.emplace_back(objectRef(objects).value);
      return {};
    });
    std::size_t from = 0;
    Status fed;
    for (std::size_t cut : cuts) {
      if (fed) fed = reader.feed(std::string_view(text).substr(from, cut - from));
      from = cut;
    }
    if (fed) fed = reader.feed(std::string_view(text).substr(from));
    auto token = reader.finish();
    if (!fed) {
      EXPECT_FALSE(token) << "finish succeeds after a failed piece";
    }
    out.result = token ? "token " + *token : "error " + token.error().text();
    return out;
  };
  for (const auto& text : cases) {
    Outcome whole = read(text, {});
    std::vector<std::size_t> bytes;
    for (std::size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
    Outcome byByte = read(text, bytes);
    EXPECT_EQ(byByte.result, whole.result) << text;
    EXPECT_EQ(byByte.names, whole.names) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      Outcome split = read(text, {cut});
      ASSERT_EQ(split.result, whole.result) << "split at " << cut << " of " << text;
      ASSERT_EQ(split.names, whole.names) << "split at " << cut << " of " << text;
    }
  }
  EXPECT_EQ(read(good, {}).result, "token page-2");
  EXPECT_THAT(read(good, {}).names, ::testing::ElementsAre("vm-1", "vm-2", "vm-3"));
  EXPECT_THAT(read(fault, {}).result, HasSubstr("ServerFaultCode: gone"));
}

// Large constructs arriving in many pieces, with the settled text let go of in between: the
// scan takes up each where it stopped, and reads what the whole text gives.
TEST(Answer, RetrievalLargeConstructsInManyPieces) {
  const std::string big(300000, 'x');
  const std::string text = retrieveAnswer(
      "RetrievePropertiesEx",
      vmObject(1) + vmObject(2, "<big a=\"" + big + "\" b='>'/>") + "<!--" + big + "-->" + vmObject(3) +
          "<![CDATA[" + big + "]]>" + vmObject(4, "<t>" + big + "</t>") + vmObject(5),
      "next");
  for (std::size_t size : {1u, 7u, 4096u, 65536u}) {
    std::vector<std::string> names;
    RetrieveReader reader("RetrievePropertiesEx", [&](const pugi::xml_node& objects) -> Status {
      names.emplace_back(objectRef(objects).value);
      return {};
    });
    for (std::size_t at = 0; at < text.size(); at += size) {
      ASSERT_TRUE(reader.feed(std::string_view(text).substr(at, size))) << size;
    }
    auto token = reader.finish();
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "next");
    EXPECT_THAT(names, ::testing::ElementsAre("vm-1", "vm-2", "vm-3", "vm-4", "vm-5")) << size;
  }
}

// Each object is handed over as soon as it is whole, before the rest of the answer has come.
TEST(Answer, RetrievalHandsObjectsOverAsTheyCome) {
  std::string text = retrieveAnswer("RetrievePropertiesEx", vmObject(1) + vmObject(2));
  int seen = 0;
  RetrieveReader reader("RetrievePropertiesEx", [&](const pugi::xml_node&) -> Status { return ++seen, Status{}; });
  std::size_t second = text.find("<objects>", text.find("</objects>"));
  ASSERT_TRUE(reader.feed(std::string_view(text).substr(0, second + 20)));
  EXPECT_EQ(seen, 1);
  ASSERT_TRUE(reader.feed(std::string_view(text).substr(second + 20)));
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(reader.finish());
}

// End tags that do not name the element they close: inside an object, in what is stepped over,
// and for the answer's own elements.
TEST(Answer, ObjectThatIsNotWellFormedFails) {
  const std::string good = retrieveAnswer("RetrievePropertiesEx", vmObject(1), "t");
  auto swap = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    auto at = text.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string cases[] = {
      retrieveAnswer("RetrievePropertiesEx", vmObject(1) + "<objects><obj>vm-2</objects></objects>"),
      retrieveAnswer("RetrievePropertiesEx", vmObject(1) + "<other><x></y></other>"),
      swap("</returnval>", "</returnvalue>"),
      swap("</RetrievePropertiesExResponse>", "</Other>"),
      swap("</soapenv:Body>", "</soapenv:Bod>"),
      swap("</soapenv:Envelope>", "</Envelope>"),
  };
  for (const auto& text : cases) {
    auto got = parseRetrieveAnswer("RetrievePropertiesEx", text, [](const pugi::xml_node&) -> Status { return {}; });
    ASSERT_FALSE(got) << text;
    EXPECT_THAT(got.error().text(), HasSubstr("not well-formed XML")) << text;
  }
}

// The JSON form is built recursively: an object nesting without end is refused before that.
TEST(Answer, ObjectNestingTooDeepFails) {
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "<a>", close += "</a>";
    return vmObject(1, "<propSet><name>config</name><val>" + open + close + "</val></propSet>");
  };
  int objects = 0;
  auto count = [&](const pugi::xml_node&) -> Status { return ++objects, Status{}; };
  auto fine = parseRetrieveAnswer("RetrievePropertiesEx", retrieveAnswer("RetrievePropertiesEx", nested(200)), count);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_EQ(objects, 1);
  auto deep = parseRetrieveAnswer("RetrievePropertiesEx", retrieveAnswer("RetrievePropertiesEx", nested(100000)), count);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind(), kSoapAnswerError);
  EXPECT_THAT(deep.error().text(), HasSubstr("nests deeper than 256 elements"));
  EXPECT_EQ(objects, 1);
}

// ---- the JSON form -----------------------------------------------------------------------------

Json objectOf(const std::string& propSets) {
  std::string text = retrieveAnswer("RetrievePropertiesEx", R"(<objects><obj type="VirtualMachine">vm-7</obj>)" +
                                                               propSets + "</objects>");
  Json out;
  auto token = parseRetrieveAnswer("RetrievePropertiesEx", text, [&](const pugi::xml_node& objects) -> Status {
    out = objectJson(objects);
    return {};
  });
  EXPECT_TRUE(token);
  return out;
}

TEST(JsonForm, TypesFromTheAnswerAndTheMemberTable) {
  Json vm = objectOf(
      R"(<propSet><name>guest</name><val xsi:type="GuestInfo"><guestFullName>Debian</guestFullName>)"
      R"(<net><network>VM Network</network><ipAddress>10.0.0.1</ipAddress><connected>true</connected><deviceConfigId>4000</deviceConfigId></net>)"
      R"(<guestKernelCrashed>false</guestKernelCrashed></val></propSet>)"
      R"(<propSet><name>parent</name><val xsi:type="ManagedObjectReference" type="Folder">group-v3</val></propSet>)"
      R"(<propSet><name>effectiveRole</name><val xsi:type="ArrayOfInt"><int>-1</int><int>2</int></val></propSet>)"
      R"(<propSet><name>disabledMethod</name><val xsi:type="ArrayOfString"/></propSet>)"
      R"(<propSet><name>overallStatus</name><val xsi:type="ManagedEntityStatus">green</val></propSet>)"
      R"(<propSet><name>config</name><val xsi:type="VirtualMachineConfigInfo"><extraConfig xsi:type="OptionValue"><key>a</key><value xsi:type="xsd:string">b</value></extraConfig>)"
      R"(<hardware><numCPU>2</numCPU><memoryMB>4096</memoryMB></hardware></val></propSet>)");
  EXPECT_EQ(vm["self"], Json::parse(R"({"type":"VirtualMachine","value":"vm-7"})"));
  // One NIC with one address: still lists.
  EXPECT_EQ(vm["guest"]["net"][0]["ipAddress"], Json::parse(R"(["10.0.0.1"])"));
  EXPECT_EQ(vm["guest"]["net"][0]["connected"], true);
  EXPECT_EQ(vm["guest"]["net"][0]["deviceConfigId"], 4000);
  EXPECT_EQ(vm["guest"]["guestKernelCrashed"], false);
  EXPECT_EQ(vm["guest"]["_typeName"], "GuestInfo");
  EXPECT_EQ(vm["parent"], Json::parse(R"({"type":"Folder","value":"group-v3"})"));
  EXPECT_EQ(vm["effectiveRole"], Json::parse("[-1,2]"));
  EXPECT_EQ(vm["disabledMethod"], Json::array());
  EXPECT_EQ(vm["overallStatus"], "green");  // an enumeration
  EXPECT_EQ(vm["config"]["extraConfig"][0], Json::parse(R"({"_typeName":"OptionValue","key":"a","value":"b"})"));
  EXPECT_EQ(vm["config"]["hardware"]["numCPU"], 2);
}

TEST(JsonForm, UnknownTypesFallBackToTheirStructure) {
  Json vm = objectOf(
      R"(<propSet><name>future</name><val xsi:type="SomethingNew"><a>1</a><a>2</a><b>x</b><c><d>y</d></c></val></propSet>)");
  EXPECT_EQ(vm["future"], Json::parse(R"({"_typeName":"SomethingNew","a":["1","2"],"b":"x","c":{"d":"y"}})"));
}

// ---- the conversion ------------------------------------------------------------------------------

VirtualMachine readOne(const std::string& propSets) {
  std::string text = retrieveAnswer("RetrievePropertiesEx", R"(<objects><obj type="VirtualMachine">vm-7</obj>)" +
                                                               propSets + "</objects>");
  VirtualMachine vm;
  auto token = parseRetrieveAnswer("RetrievePropertiesEx", text, [&](const pugi::xml_node& objects) -> Status {
    vm = readVirtualMachine(objects);
    return {};
  });
  EXPECT_TRUE(token);
  return vm;
}

std::string prop(const std::string& name, const std::string& val) {
  return "<propSet><name>" + name + "</name>" + val + "</propSet>";
}

TEST(Conversion, EveryMemberAndUnit) {
  VirtualMachine vm = readOne(
      prop("summary.config.name", R"(<val xsi:type="xsd:string">web-01</val>)") +
      prop("summary.config.instanceUuid", R"(<val xsi:type="xsd:string">5012-ab</val>)") +
      prop("summary.config.numCpu", R"(<val xsi:type="xsd:int">4</val>)") +
      prop("summary.config.memorySizeMB", R"(<val xsi:type="xsd:int">4096</val>)") +
      prop("summary.quickStats.guestMemoryUsage", R"(<val xsi:type="xsd:int">1536</val>)") +
      prop("summary.storage",
           R"(<val xsi:type="VirtualMachineStorageSummary"><committed>2147483648</committed><uncommitted>1073741824</uncommitted><unshared>0</unshared></val>)") +
      prop("summary.runtime.host", R"(<val xsi:type="ManagedObjectReference" type="HostSystem">host-21</val>)") +
      prop("guest.hostName", R"(<val xsi:type="xsd:string">web-01.example.com</val>)") +
      prop("guest.guestFullName", R"(<val xsi:type="xsd:string">Debian GNU/Linux 12</val>)") +
      prop("guest.net",
           R"(<val xsi:type="ArrayOfGuestNicInfo"><GuestNicInfo><ipAddress>10.0.0.1</ipAddress><ipAddress>fe80::1</ipAddress></GuestNicInfo><GuestNicInfo><ipAddress>192.168.0.1</ipAddress></GuestNicInfo></val>)") +
      prop("config.extraConfig",
           R"(<val xsi:type="ArrayOfOptionValue"><OptionValue xsi:type="OptionValue"><key>other</key><value xsi:type="xsd:string">x</value></OptionValue><OptionValue xsi:type="OptionValue"><key>guestOS.detailed.data</key><value xsi:type="xsd:string">first</value></OptionValue><OptionValue xsi:type="OptionValue"><key>guestInfo.detailed.data</key><value xsi:type="xsd:string">second</value></OptionValue></val>)"));
  std::map<std::string, std::string> hosts = {{"host-21", "  Intel(R) Xeon(R) Gold 6230 \t"}};
  Json server = toServer(vm, hosts);
  EXPECT_EQ(json::encode(server),
            R"({"assigned_id":"5012-ab","cpu_count":4,"cpu_name":"Intel(R) Xeon(R) Gold 6230","fqdn":"web-01.example.com",)"
            R"("host_name":"web-01","ip_addresses":["10.0.0.1","fe80::1","192.168.0.1"],"operating_system":"Debian GNU/Linux 12",)"
            R"("operating_system_version":"first","ram_allocated_gb":4,"ram_used_gb":1.5,"storage_allocated_gb":3,)"
            R"("storage_used_gb":2,"virtual":true})");
}

TEST(Conversion, MissingFactsAndHost) {
  VirtualMachine vm = readOne(prop("summary.config.name", R"(<val xsi:type="xsd:string">bare</val>)") +
                              prop("summary.runtime.host", R"(<val xsi:type="ManagedObjectReference" type="HostSystem">host-gone</val>)"));
  Json server = toServer(vm, {{"host-21", "Xeon"}});
  EXPECT_EQ(json::encode(server),
            R"({"assigned_id":"","cpu_count":0,"cpu_name":"","fqdn":"","host_name":"bare","ip_addresses":null,)"
            R"("operating_system":"","operating_system_version":"","ram_allocated_gb":0,"ram_used_gb":0,)"
            R"("storage_allocated_gb":0,"storage_used_gb":0,"virtual":true})");
  // Sizes at the end of the 64-bit range add up without overflow.
  vm.committed = vm.uncommitted = std::numeric_limits<std::int64_t>::max();
  EXPECT_DOUBLE_EQ(toServer(vm, {})["storage_allocated_gb"].get<double>(), 0x1p64 / 0x1p30);
  vm = readOne(prop("summary.config.name", R"(<val xsi:type="xsd:string">bare</val>)") +
               prop("summary.runtime.host", R"(<val xsi:type="ManagedObjectReference" type="HostSystem">host-gone</val>)"));
  VmResponse response;
  response.virtualMachines = {vm, vm};
  EXPECT_EQ(serversSyncBody(response), "{\"servers\":[" + json::encode(server) + "," + json::encode(server) + "]}");
}

// ---- the session, over a recorded transport --------------------------------------------------------

struct Recorded : net::HttpClient {
  std::vector<http::Request> requests;
  std::map<std::string, std::string> answers;  // method -> body
  Result<http::Response> send(const http::Request& request, const net::SendOptions&) override {
    requests.push_back(request);
    http::Response r;
    r.status = 200;
    for (const auto& [method, body] : answers) {
      if (request.body->find("<" + method + " ") != std::string::npos) {
        r.body = body;
        if (method == "Login") r.headers.emplace_back("Set-Cookie", "vmware_soap_session=\"abc\"; Path=/; HttpOnly");
        return r;
      }
    }
    r.status = 404;
    return r;
  }
};

std::string response(const std::string& method, const std::string& inner) {
  return R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><)" + method +
         R"(Response xmlns="urn:vim25">)" + inner + "</" + method + "Response></soapenv:Body></soapenv:Envelope>";
}

TEST(Session, LoginEscapesTheCredentialsAndKeepsTheCookie) {
  auto http = std::make_shared<Recorded>();
  http->answers["RetrieveServiceContent"] = response(
      "RetrieveServiceContent",
      R"(<returnval><rootFolder type="Folder">group-d1</rootFolder><propertyCollector type="PropertyCollector">pc</propertyCollector>)"
      R"(<viewManager type="ViewManager">vm</viewManager><about><apiVersion>7.0.3.0</apiVersion></about><sessionManager type="SessionManager">sm</sessionManager></returnval>)");
  http->answers["Login"] = response("Login", "<returnval><key>k</key></returnval>");
  http->answers["Logout"] = response("Logout", "");
  Settings s;
  s.server = "vc01:8443";
  s.username = "admin@vsphere.local";
  s.password = "p<a>&s\"s'";
  auto client = Client::connect(s, http);
  ASSERT_TRUE(client) << client.error().text();
  client->reset();
  ASSERT_EQ(http->requests.size(), 3u);
  EXPECT_EQ(http->requests[0].url, "https://vc01:8443/sdk");
  EXPECT_THAT(*http->requests[1].body, HasSubstr("<password>p&lt;a&gt;&amp;s&quot;s&apos;</password>"));
  EXPECT_EQ(http::headerValue(http->requests[1].headers, "SOAPAction"), "\"urn:vim25/7.0.3.0\"");
  EXPECT_EQ(http::headerValue(http->requests[0].headers, "Cookie"), "");
  // Logout carries the session.
  EXPECT_EQ(http::headerValue(http->requests[2].headers, "Cookie"), "vmware_soap_session=\"abc\"");
  EXPECT_THAT(*http->requests[2].body, HasSubstr("<Logout "));
}

TEST(Schema, MembersThroughBaseTypes) {
  MemberType net = memberType("GuestInfo", "net");
  EXPECT_TRUE(net.list);
  EXPECT_EQ(net.type, "GuestNicInfo");
  EXPECT_EQ(memberType("VirtualMachineConfigSummary", "numCpu").kind, MemberType::Kind::Integer);
  // A member of a base type is found from a derived type.
  EXPECT_EQ(memberType("VirtualDisk", "controllerKey").kind, MemberType::Kind::Integer);
  EXPECT_EQ(memberType("NoSuchType", "x").kind, MemberType::Kind::Any);
  EXPECT_EQ(listElementType("ArrayOfGuestNicInfo").type, "GuestNicInfo");
  EXPECT_EQ(listElementType("ArrayOfLong").kind, MemberType::Kind::Integer);
}

}  // namespace
}  // namespace velka::vsphere
