#include "template/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka::tmpl {
namespace {

Value technology(std::vector<std::string> categories, std::string name, std::string version) {
  std::vector<Value> list;
  std::string text = name + " " + version + " [";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    list.emplace_back(categories[i]);
    text += (i ? " " : "") + categories[i];
  }
  text += "]\n";
  return Value::record({{"Categories", Value::list(std::move(list))}, {"Name", name}, {"Version", version}}, text,
                       "web.URLTechnology");
}

Value address(std::string fqdn, std::string ip, std::string details) {
  return Value::record({{"FQDN", fqdn}, {"IP", ip}, {"Details", details}}, std::nullopt, "web.URLIPAddress");
}

/// A result of the web analysis as its template output sees it, plus a few values of the
/// other kinds.
Value sample() {
  return Value::record(
      {
          {"IPAddresses", Value::list({address("a.example.", "192.0.2.1", "AS64500 Example"),
                                       address("a.example.", "2001:db8::1", "")})},
          {"Technologies", Value::list({technology({"Web servers", "Reverse proxies"}, "Nginx", "1.2"),
                                        technology({"JavaScript libraries"}, "jQuery", "")})},
          {"DNS", Value::map({{"NS", Value::list({"ns1.example.", "ns2.example."})},
                              {"MX", Value::list({"10 mx.example."})}},
                             Value::list({}))},
          {"URL", "https://a.example"},
          {"Errors", Value::list({Value::error("boom"), Value::error("bang")})},
          {"N", 42},
          {"F", 2.5},
          {"B", true},
          {"Empty", ""},
          {"List", Value::list({1, "two", 3.5, true, Value()})},
          {"M", Value::map({{"b", 2}, {"a", "x"}, {"c", Value::list({1, 2})}})},
      },
      std::nullopt, "*web.Result");
}

std::string run(std::string_view text, const Value& data = sample()) {
  auto t = Template::parse("results", text);
  if (!t) return "PARSE " + t.error().text();
  std::string out;
  auto done = t->execute(data, [&](std::string_view s) { out.append(s); });
  if (!done) return out + "|ERR " + done.error().text();
  return out;
}

struct Case {
  std::string_view text;
  std::string_view want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.want) << "template: " << c.text;
}

// Expected outputs below are those of Go's text/template on the same data (Go names no
// column in parse errors; the columns are ours, counted as in its execution errors).

TEST(Template, FieldsVariablesAndPrinting) {
  check({
      {"{{.URL}}\n", "https://a.example\n"},
      {"plain text only", "plain text only"},
      {"", ""},
      {"{{ .URL }}", "https://a.example"},
      {"{{.Technologies}}", "[Nginx 1.2 [Web servers Reverse proxies]\n jQuery  [JavaScript libraries]\n]"},
      {"{{.IPAddresses}}", "[{a.example. 192.0.2.1 AS64500 Example} {a.example. 2001:db8::1 }]"},
      {"{{.DNS}}", "map[MX:[10 mx.example.] NS:[ns1.example. ns2.example.]]"},
      {"{{.DNS.MX}}", "[10 mx.example.]"},
      {"{{.DNS.CNAME}}", "<no value>"},
      {"{{.M.zz.yy}}", "<no value>"},
      {"{{.Errors}}", "[boom bang]"},
      {"{{.List}}", "[1 two 3.5 true <nil>]"},
      {"{{range .List}}{{.}},{{end}}", "1,two,3.5,true,<no value>,"},
      {"{{.M}}", "map[a:x b:2 c:[1 2]]"},
      {"{{.F}} {{.N}} {{.B}}", "2.5 42 true"},
      {"{{(index .Technologies 0).Name}}", "Nginx"},
      {"{{(index .Technologies 0).String}}", "Nginx 1.2 [Web servers Reverse proxies]\n"},
      {"{{range .Errors}}{{.Error}};{{end}}", "boom;bang;"},
      {"{{$}}", run("{{.}}")},
      {"{{$.N}}", "42"},
      {"{{$x := .M}}{{$x.a}}{{$x.c}}", "x[1 2]"},
      {"{{$x := 1}}{{if .B}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$x := 1}}{{if .B}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{1.5}} {{1e3}} {{0x1F}} {{'a'}} {{-3}} {{1_000}} {{017}} {{0b101}}", "1.5 1000 31 97 -3 1000 15 5"},
      {R"({{"a\x41\u00e9\101\n"}})", "aAéA\n"},
      {"{{`a\\nb`}}", "a\\nb"},
      {"{{/* a comment */}}x", "x"},
      {"{{(.URL)}}", "https://a.example"},
  });
}

TEST(Template, TrimMarkers) {
  check({
      {"  {{- .URL -}}  \n  !", "https://a.example!"},
      {"a  {{- /* comment */ -}}  b", "ab"},
      {"a {{- .N}}", "a42"},
      {"{{.N -}} b", "42b"},
      {"x\n{{- 3}}", "x3"},
      {"{{-3}}", "-3"},  // no blank after the dash: a negative number, not a marker
      {"{{range .Technologies -}}\n  {{.Name}}\n{{- end}}", "NginxjQuery"},
  });
}

TEST(Template, ConditionsAndLoops) {
  check({
      {"{{range .Technologies}}{{.Name}} {{.Version}}\n{{end}}", "Nginx 1.2\njQuery \n"},
      {"{{range .Technologies}}{{.}}{{end}}", "Nginx 1.2 [Web servers Reverse proxies]\njQuery  [JavaScript libraries]\n"},
      {"{{range $i, $t := .Technologies}}{{$i}}={{$t.Name}};{{end}}", "0=Nginx;1=jQuery;"},
      {"{{range $t := .Technologies}}{{$t.Name}};{{end}}", "Nginx;jQuery;"},
      // Maps are ranged in key order.
      {"{{range $k, $v := .DNS}}{{$k}}:{{$v}} {{end}}", "MX:[10 mx.example.] NS:[ns1.example. ns2.example.] "},
      {"{{range .M}}{{.}};{{end}}", "x;2;[1 2];"},
      {"{{range .Technologies}}{{range .Categories}}<{{.}}>{{end}}{{end}}",
       "<Web servers><Reverse proxies><JavaScript libraries>"},
      {"{{range .Technologies}}{{$.URL}} {{.Name}};{{end}}", "https://a.example Nginx;https://a.example jQuery;"},
      {"{{range .DNS.CNAME}}x{{else}}none{{end}}", "none"},
      {"{{range $i, $e := .List}}{{if eq $i 2}}{{break}}{{end}}{{$e}}{{end}}", "1two"},
      {"{{range $i, $e := .List}}{{if eq $i 1}}{{continue}}{{end}}{{$e}}{{end}}", "13.5true<no value>"},
      {"{{if .Empty}}yes{{else}}no{{end}}", "no"},
      {"{{if .DNS.CNAME}}yes{{else if .B}}b{{else}}no{{end}}", "b"},
      {"{{if and .B (gt .N 10)}}big{{end}}", "big"},
      {"{{if or .Empty (eq .URL \"https://a.example\")}}match{{end}}", "match"},
      {"{{if .IPAddresses}}has{{end}}{{if .M.zz}}no{{end}}{{if 0.0}}no{{end}}", "has"},
      {"{{with .URL}}{{.}}{{else}}none{{end}}", "https://a.example"},
      {"{{with .Empty}}{{.}}{{else}}none{{end}}", "none"},
      {"{{with $x := .N}}{{$x}}{{end}}", "42"},
      {"{{with index .Technologies 0}}{{.Name}}{{.Version}}{{end}}", "Nginx1.2"},
  });
}

TEST(Template, Functions) {
  check({
      {"{{len .Technologies}} {{len .DNS}} {{len .URL}} {{len \"é\"}}", "2 2 17 2"},
      {"{{index .DNS \"MX\" 0}}", "10 mx.example."},
      {"{{index .DNS \"CNAME\"}}", "[]"},  // the map's zero value for missing keys
      {"{{index .M \"a\"}} {{index .M \"zz\"}}", "x <no value>"},
      {"{{index .URL 0}}", "104"},
      {"{{index .M \"c\" 1}}", "2"},
      {"{{join .IPAddresses \", \"}}", "{a.example. 192.0.2.1 AS64500 Example}, {a.example. 2001:db8::1 }"},
      {"{{join (index .Technologies 0).Categories \", \"}}", "Web servers, Reverse proxies"},
      {"{{(index .Technologies 0).Categories | join \"/\"}}", "Web servers/Reverse proxies"},
      {"{{join .DNS.CNAME \", \"}}", ""},
      {"{{eq .N 42}} {{eq .N 41 42}} {{ne .URL \"x\"}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2.5}}",
       "true true true true true true false"},
      {"{{eq nil nil}} {{eq .M.zz nil}} {{eq (index .Errors 0) (index .Errors 0)}}", "true true true"},
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} {{or 0 \"\"}} {{not .B}} {{not .Empty}}", "0 2 x  false true"},
      {"{{print 1 2 \"a\" \"b\" 3 .B}}", "1 2ab3 true"},
      {"{{print nil 1}}", "<nil> 1"},
      {"{{print .M.zz}}", "<nil>"},
      {"{{println 1 \"a\" .N}}", "1 a 42\n"},
      {"{{.URL | printf \"%s!\"}}", "https://a.example!"},
      {"{{.N | printf \"%d-%d\" 1}}", "1-42"},
      {"{{.List | len | printf \"%d items\"}}", "5 items"},
      {"{{.URL | len | eq 17}}", "true"},
      {"{{print (print 1 2) 3}}", "1 23"},
  });
}

TEST(Template, PrintfVerbs) {
  check({
      {R"({{printf "%s|%d|%v|%5.2f|%-6s|%6s|%x|%X|%q|%t" .URL .N .F .F "ab" "ab" .N "hi" "q\"s" .B}})",
       R"(https://a.example|42|2.5| 2.50|ab    |    ab|2a|6869|"q\"s"|true)"},
      {R"({{printf "%05.1f|%+d|% d|%o|%#x|%#o|%b|%c|%U|%#U" .F .N .N .N .N .N .N 65 65 65}})",
       "002.5|+42| 42|52|0x2a|052|101010|A|U+0041|U+0041 'A'"},
      {R"({{printf "%e|%E|%g|%G|%.3g|%10.3e|%-10.1f|" 123456.789 123456.789 123456.789 1e21 3.14159 12345.678 2.25}})",
       "1.234568e+05|1.234568E+05|123456.789|1E+21|3.14| 1.235e+04|2.2       |"},
      {R"({{printf "%v" 1.0}} {{printf "%v" 1e6}} {{printf "%v" 1e-5}})", "1 1e+06 1e-05"},
      {R"({{printf "%v %+v" .IPAddresses .IPAddresses}})",
       "[{a.example. 192.0.2.1 AS64500 Example} {a.example. 2001:db8::1 }] "
       "[{FQDN:a.example. IP:192.0.2.1 Details:AS64500 Example} {FQDN:a.example. IP:2001:db8::1 Details:}]"},
      {R"({{printf "%s" .Technologies}})", "[Nginx 1.2 [Web servers Reverse proxies]\n jQuery  [JavaScript libraries]\n]"},
      {R"({{printf "%d" .List}})", "[1 %!d(string=two) %!d(float64=3.5) %!d(bool=true) <nil>]"},
      {R"({{printf "%T %T %T %T %T" .N .F .URL .B .List}})", "int float64 string bool []interface {}"},
      {R"({{printf "%d" .URL}})", "%!d(string=https://a.example)"},
      {R"({{printf "%s" .N}})", "%!s(int=42)"},
      {R"({{printf "%d %d" .N}})", "42 %!d(MISSING)"},
      {R"({{printf "%d" .N .N}})", "42%!(EXTRA int=42)"},
      {R"({{printf "%%|%5%|%!|%z" 1}})", "%|%|%!!(int=1)|%!z(MISSING)"},
      {R"({{printf "%[2]d %[1]d" 1 2}})", "2 1"},
      {R"({{printf "%*d|%-*d|%.*f" 5 1 5 1 2 3.14159}})", "    1|1    |3.14"},
      {R"({{printf "%.2s|%.10s|%5.1s|" "héllo" "ab" "xyz"}})", "hé|ab|    x|"},
      {R"({{printf "%x|% x|%#x|%X" "hi" "hi" "hi" "hi"}})", "6869|68 69|0x6869|6869"},
      {R"({{printf "%q|%#q|%+q" "a\tb" "ab" "é"}})", R"("a\tb"|`ab`|"\u00e9")"},
      {R"({{printf "%v|%d" nil nil}})", "<nil>|%!d(<nil>)"},
      {R"({{printf "%-8s|%8s|" "日本" "日本"}})", "日本      |      日本|"},
      {R"({{printf "%08.3f|%-08d|%+.2e" -3.14159 5 12345.678}})", "-003.142|5       |+1.23e+04"},
      {R"({{printf "%x %X %o %b" -255 255 8 5}})", "-ff FF 10 101"},
      {R"({{printf "%08d|%.5d|%.6U|%#.8x|%+06d" 42 -7 65 255 3}})", "00000042|-00007|U+000041|0x000000ff|+00003"},
      {R"({{printf "%.0f %.0f %.0f" 0.5 1.5 2.5}})", "0 2 2"},
      {R"({{printf "%.3d|%.0d|%5.0d|" 7 0 0}})", "007||     |"},
      {R"({{printf "%6.2f%%" 12.345}})", " 12.35%"},
      {R"({{printf "%s" .Errors}})", "[boom bang]"},
      {R"({{printf "%100000000d" 1}})", "%!(NOVERB)%!(EXTRA int=1)"},
      {R"({{printf "%x" 3.5}})", "0x1.cp+01"},
  });
}

TEST(Template, ParseErrorsNameThePosition) {
  check({
      {"{{.URL}", "PARSE template: results:1:2: bad character U+007D '}'"},
      {"{{.URL", "PARSE template: results:1:6: unclosed action"},
      {"line1\n{{with .B}}\n  {{if}}\n{{end}}", "PARSE template: results:3:6: missing value for if"},
      {"{{.URL}}{{end}}", "PARSE template: results:1:13: unexpected {{end}}"},
      {"{{if .B}}x", "PARSE template: results:1:10: unexpected EOF"},
      {"{{if}}x{{end}}", "PARSE template: results:1:4: missing value for if"},
      {"{{$x}}", "PARSE template: results:1:2: undefined variable \"$x\""},
      {"{{nope 1}}", "PARSE template: results:1:2: function \"nope\" not defined"},
      {"{{.URL | 3}}", "PARSE template: results:1:10: non executable command in pipeline stage 2"},
      {"{{\"unterminated}}", "PARSE template: results:1:2: unterminated quoted string"},
      {"{{1e}}", "PARSE template: results:1:2: illegal number syntax: \"1e\""},
      {"{{99999999999999999999}}", "PARSE template: results:1:2: integer overflow: \"99999999999999999999\""},
      {"{{'ab'}}", "PARSE template: results:1:2: malformed character constant: 'ab'"},
      {"{{\"bad\\q\"}}", "PARSE template: results:1:2: invalid syntax"},
      {"{{(}}", "PARSE template: results:1:3: unclosed left paren"},
      {"{{)}}", "PARSE template: results:1:2: unexpected \")\" in command"},
      {"{{.URL ^}}", "PARSE template: results:1:7: unexpected \"^\" in operand"},
      {"{{break}}", "PARSE template: results:1:7: {{break}} outside {{range}}"},
      {"{{if .B}}a{{else}}b{{else}}c{{end}}", "PARSE template: results:1:25: expected end; found {{else}}"},
      {"{{range $a, $b, $c := .List}}{{end}}", "PARSE template: results:1:14: too many declarations in range"},
      {"{{/* unclosed", "PARSE template: results:1:2: unclosed comment"},
      {"{{\"a\nb\"}}", "PARSE template: results:1:2: unterminated quoted string"},
      {"{{define \"x\"}}{{end}}", "PARSE template: results:1:2: {{define}} is not supported"},
      {"{{1i}}", "PARSE template: results:1:2: complex numbers are not supported: \"1i\""},
      {"ab\n  {{.a€}}", "PARSE template: results:2:4: bad character U+20AC '€'"},
  });
}

TEST(Template, ExecutionErrorsNameThePositionAndTheAction) {
  check({
      {"{{.Nope}}", "|ERR template: results:1:2: executing \"results\" at <.Nope>: can't evaluate field Nope in type "
                    "*web.Result"},
      {"line1\n{{.URL}}\n  {{.Nope}}", "line1\nhttps://a.example\n  |ERR template: results:3:4: executing \"results\" at "
                                       "<.Nope>: can't evaluate field Nope in type *web.Result"},
      {"{{range .Technologies}}{{.Nope}}{{end}}",
       "|ERR template: results:1:25: executing \"results\" at <.Nope>: can't evaluate field Nope in type "
       "web.URLTechnology"},
      {"{{.URL.Foo}}", "|ERR template: results:1:6: executing \"results\" at <.URL.Foo>: can't evaluate field Foo in "
                       "type string"},
      {"{{index .Technologies 5}}", "|ERR template: results:1:2: executing \"results\" at <index .Technologies 5>: error "
                                    "calling index: index out of range: 5"},
      {"{{index .N 0}}", "|ERR template: results:1:2: executing \"results\" at <index .N 0>: error calling index: can't "
                         "index item of type int"},
      {"{{len .N}}", "|ERR template: results:1:2: executing \"results\" at <len .N>: error calling len: len of type int"},
      {"{{len 1 2}}", "|ERR template: results:1:2: executing \"results\" at <len>: wrong number of args for len: want 1 "
                      "got 2"},
      {"{{range .N}}x{{end}}", "|ERR template: results:1:8: executing \"results\" at <.N>: range can't iterate over 42"},
      {"{{eq .N \"42\"}}", "|ERR template: results:1:2: executing \"results\" at <eq .N \"42\">: error calling eq: "
                          "incompatible types for comparison"},
      {"{{lt true false}}", "|ERR template: results:1:2: executing \"results\" at <lt true false>: error calling lt: "
                            "invalid type for comparison"},
      {"{{printf .N}}", "|ERR template: results:1:9: executing \"results\" at <.N>: wrong type for value; expected "
                        "string; got int"},
      {"{{printf 3}}", "|ERR template: results:1:9: executing \"results\" at <3>: expected string; found 3"},
      {"{{.N 1}}", "|ERR template: results:1:2: executing \"results\" at <.N>: N has arguments but cannot be invoked as "
                   "function"},
      {"{{nil}}", "|ERR template: results:1:2: executing \"results\" at <nil>: nil is not a command"},
      {"{{.URL true}}", "|ERR template: results:1:2: executing \"results\" at <.URL>: URL has arguments but cannot be "
                        "invoked as function"},
      {"{{true 1}}", "|ERR template: results:1:2: executing \"results\" at <true>: can't give argument to non-function "
                     "true"},
      {"{{join .N \",\"}}", "|ERR template: results:1:2: executing \"results\" at <join .N \",\">: error calling join: "
                            "join wants a list and a separator text, got int and string"},
  });
}

TEST(Template, RangeOverTextFailsAndActionsMaySpanLines) {
  EXPECT_EQ(run("{{range .Empty}}x{{else}}none{{end}}"),
            "|ERR template: results:1:8: executing \"results\" at <.Empty>: range can't iterate over ");
  EXPECT_EQ(run("{{.URL\n| printf \"%s\"}}"), "https://a.example");
}

TEST(Template, OutputIsStreamedAndKeptUpToAnError) {
  auto t = Template::parse("results", "a{{.URL}}b{{.Nope}}c");
  ASSERT_TRUE(t);
  std::vector<std::string> pieces;
  auto done = t->execute(sample(), [&](std::string_view s) { pieces.emplace_back(s); });
  ASSERT_FALSE(done);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "https://a.example", "b"}));
}

TEST(Template, AParsedTemplateRunsOnManyValues) {
  auto t = Template::parse("results", "{{.URL}}\n");
  ASSERT_TRUE(t);
  Template copy = *t;
  EXPECT_EQ(copy.name(), "results");
  EXPECT_EQ(*copy.render(Value::record({{"URL", "https://x"}})), "https://x\n");
  EXPECT_EQ(*t->render(Value::record({{"URL", "https://y"}})), "https://y\n");
  EXPECT_EQ(*t->render(Value::map({{"URL", "from a map"}})), "from a map\n");
  EXPECT_EQ(*t->render(Value::map({})), "<no value>\n");
}

TEST(Template, DeepNestingIsRefusedNotACrash) {
  std::string parens(5000, '(');
  EXPECT_EQ(run("{{" + parens), "PARSE template: results:1:102: template nested too deeply (more than 100 levels)");
  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "{{if .B}}";
  EXPECT_TRUE(run(ifs).starts_with("PARSE template: results:1:")) << run(ifs).substr(0, 200);
  // Nesting within the bound works.
  std::string ok;
  for (int i = 0; i < 50; ++i) ok += "{{if .B}}";
  ok += "deep";
  for (int i = 0; i < 50; ++i) ok += "{{end}}";
  EXPECT_EQ(run(ok), "deep");
  EXPECT_EQ(run("{{" + std::string(50, '(') + ".N" + std::string(50, ')') + "}}"), "42");
}

TEST(Value, TextForms) {
  EXPECT_EQ(Value().toString(), "<nil>");
  EXPECT_EQ(Value::missing().toString(), "<no value>");
  EXPECT_EQ(Value(1e6).toString(), "1e+06");
  EXPECT_EQ(Value(-7).toString(), "-7");
  EXPECT_EQ(Value::record({{"A", 1}, {"B", "x"}}).toString(true), "{A:1 B:x}");
  EXPECT_EQ(Value::record({{"A", 1}}, "text form").toString(true), "text form");
  EXPECT_EQ(Value::record({}).typeName(), "struct");
  EXPECT_EQ(Value::error("e").typeName(), "error");
  EXPECT_EQ(Value::map({{"k", Value::list({})}}).toString(), "map[k:[]]");
}

// The escaping functions and slice, with the outputs and error texts of Go 1.19's text/template.
TEST(Template, EscapersAndSlice) {
  check({
      {"{{html \"<a href=\\\"x\\\">&'b'</a>\"}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;b&#39;&lt;/a&gt;"},
      {"{{html .N .URL}}", "42https://a.example"},
      {"{{.URL | html}}", "https://a.example"},
      {"{{html \"a\\x00b\"}}", "a�b"},
      {"{{js \"it's \\\"x\\\" <b>&c=d\\\\e\\n\\t\"}}", "it\\'s \\\"x\\\" \\u003Cb\\u003E\\u0026c\\u003Dd\\\\e\\u000A\\u0009"},
      {"{{js \"é\\u2028x\\u00a0\"}}", "é\\u2028x\\u00A0"},
      {"{{js .List}}", "[1 two 3.5 true \\u003Cnil\\u003E]"},
      {"{{urlquery \"a b&c=d/é~_.-\"}}", "a+b%26c%3Dd%2F%C3%A9~_.-"},
      {"{{urlquery .N \"x y\"}}", "42x+y"},
      {"{{slice .List 1 3}}", "[two 3.5]"},
      {"{{slice .List 2}}", "[3.5 true <nil>]"},
      {"{{slice .List}}", "[1 two 3.5 true <nil>]"},
      {"{{slice .URL 8}}", "a.example"},
      {"{{slice .URL 8 9}}", "a"},
      {"{{slice .List 1 2 3}}", "[two]"},
      {"{{slice .List 3 1}}", "|ERR template: results:1:2: executing \"results\" at <slice .List 3 1>: error calling slice: invalid slice index: 3 > 1"},
      {"{{slice .List 0 9}}", "|ERR template: results:1:2: executing \"results\" at <slice .List 0 9>: error calling slice: index out of range: 9"},
      {"{{slice .URL 1 2 3}}", "|ERR template: results:1:2: executing \"results\" at <slice .URL 1 2 3>: error calling slice: cannot 3-index slice a string"},
      {"{{slice .N 1}}", "|ERR template: results:1:2: executing \"results\" at <slice .N 1>: error calling slice: can't slice item of type int"},
      {"{{slice .List \"a\"}}", "|ERR template: results:1:2: executing \"results\" at <slice .List \"a\">: error calling slice: cannot index slice/array with type string"},
      {"{{slice .List nil}}", "|ERR template: results:1:2: executing \"results\" at <slice .List nil>: error calling slice: cannot index slice/array with nil"},
      {"{{slice nil 1}}", "|ERR template: results:1:2: executing \"results\" at <slice nil 1>: error calling slice: slice of untyped nil"},
      {"{{slice .List 1 2 3 4}}", "|ERR template: results:1:2: executing \"results\" at <slice .List 1 2 3 4>: error calling slice: too many slice indexes: 4"},
      {"{{slice .List 2 3 1}}", "|ERR template: results:1:2: executing \"results\" at <slice .List 2 3 1>: error calling slice: invalid slice index: 3 > 1"},
      {"{{len (slice .List 1)}}", "4"},
      {"{{html}}", ""},
      {"{{slice .M 1}}", "|ERR template: results:1:2: executing \"results\" at <slice .M 1>: error calling slice: can't slice item of type map[string]interface {}"},
      {"{{range slice .List 3}}[{{.}}]{{end}}", "[true][<no value>]"},
      {"{{js \"\\x7f\\xff\"}}", "\x7f\xff"},
  });
}

}  // namespace
}  // namespace velka::tmpl
