#include "vsphere/soap.h"

#include <pugixml.hpp>

#include <map>
#include <vector>

namespace velka::vsphere {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

std::string_view prefixOf(std::string_view qualified) {
  auto colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

std::string_view localOf(std::string_view qualified) {
  auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

class ParsedAnswer : public Answer {
 public:
  pugi::xml_document doc;
  pugi::xml_node node;
  const pugi::xml_node& response() const override { return node; }
};

Error faultError(std::string_view method, const pugi::xml_node& fault) {
  std::string code, text, type;
  for (pugi::xml_node child = fault.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = localName(child);
    if (name == "faultcode") {
      code = std::string(localOf(child.child_value()));
    } else if (name == "faultstring") {
      text = child.child_value();
    } else if (name == "detail") {
      for (pugi::xml_node d = child.first_child(); d; d = d.next_sibling()) {
        if (d.type() != pugi::node_element) continue;
        TypeName t = xsiType(d);
        if (!t.name.empty()) {
          type = std::string(t.name);
        } else {
          type = std::string(localName(d));
          if (type.ends_with("Fault")) type.resize(type.size() - 5);
        }
        break;
      }
    }
  }
  if (text.empty()) text = type.empty() ? std::string("unknown fault") : type;
  std::string message = "vSphere " + std::string(method) + ": " + (code.empty() ? std::string() : code + ": ") + text;
  Error e(std::string(kSoapFault), std::move(message));
  e.set("Code", code);
  e.set("Fault", type);
  return e;
}

std::string parseProblem(const pugi::xml_parse_result& r, std::size_t size) {
  return "the answer is not well-formed XML (" + std::string(r.description()) + " at offset " +
         std::to_string(r.offset) + " of " + std::to_string(size) + ")";
}

// --- a lexical scan of element tags, for reading large answers piece by piece ---------------

struct Tag {
  enum class Kind { Start, End, Empty } kind = Kind::Start;
  std::string_view name;
  std::size_t begin = 0, end = 0;  // [begin, end) is the tag's markup
};

enum class Scan { Found, EndOfText, CutShort };

// The next element tag at or after `pos`, stepping over text, comments, CDATA sections,
// processing instructions and declarations. Well-formedness is left to the XML parser that
// reads each piece; this only has to find where the pieces begin and end.
Scan nextTag(std::string_view s, std::size_t& pos, Tag& tag) {
  for (;;) {
    std::size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos) {
      pos = s.size();
      return Scan::EndOfText;
    }
    std::string_view rest = s.substr(lt);
    auto skipTo = [&](std::string_view closer, std::size_t from) {
      std::size_t e = s.find(closer, from);
      if (e == std::string_view::npos) return false;
      pos = e + closer.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skipTo("-->", lt + 4)) return Scan::CutShort;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skipTo("]]>", lt + 9)) return Scan::CutShort;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipTo("?>", lt + 2)) return Scan::CutShort;
      continue;
    }
    if (rest.starts_with("<!")) {
      std::size_t i = lt + 2;
      int bracket = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '[') ++bracket;
        if (s[i] == ']' && bracket > 0) --bracket;
        if (s[i] == '>' && bracket == 0) break;
      }
      if (i >= s.size()) return Scan::CutShort;
      pos = i + 1;
      continue;
    }
    std::size_t i = lt + 1;
    char quote = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= s.size()) return Scan::CutShort;
    bool closing = lt + 1 < s.size() && s[lt + 1] == '/';
    std::size_t nameStart = lt + (closing ? 2 : 1);
    std::size_t nameEnd = s.find_first_of(" \t\r\n/>", nameStart);
    if (nameEnd == std::string_view::npos || nameEnd > i) nameEnd = i;
    tag.name = s.substr(nameStart, nameEnd - nameStart);
    tag.kind = closing ? Tag::Kind::End : (s[i - 1] == '/' ? Tag::Kind::Empty : Tag::Kind::Start);
    tag.begin = lt;
    tag.end = i + 1;
    pos = i + 1;
    return Scan::Found;
  }
}

// How stepping over an element ended: at its end tag, at the end of the text, too deep, or at
// an end tag that names another element.
enum class Skip { Done, CutShort, TooDeep, Mismatch };

// vim25 data nests a few dozen levels at most; what is read from a piece is converted
// recursively, so an answer nesting deeper than this is refused before it is parsed.
constexpr std::size_t kMaxDepth = 256;

// Moves past the end of the element `name` whose start tag was just read.
Skip skipElement(std::string_view s, std::size_t& pos, std::string_view name) {
  std::vector<std::string_view> open = {name};
  Tag tag;
  while (nextTag(s, pos, tag) == Scan::Found) {
    if (tag.kind == Tag::Kind::Start) {
      if (open.size() == kMaxDepth) return Skip::TooDeep;
      open.push_back(tag.name);
    } else if (tag.kind == Tag::Kind::End) {
      if (tag.name != open.back()) return Skip::Mismatch;
      open.pop_back();
      if (open.empty()) return Skip::Done;
    }
  }
  return Skip::CutShort;
}

// The namespace declarations in force, prefix ("" for the default) to namespace.
using Scope = std::map<std::string, std::string, std::less<>>;

// Adds the declarations of a start tag to the scope (the tag is read by the XML parser, so its
// attribute values are unescaped as they should be).
bool declare(std::string_view s, const Tag& tag, Scope& scope) {
  std::string markup(s.substr(tag.begin, tag.end - tag.begin));
  if (tag.kind == Tag::Kind::Start) markup.insert(markup.size() - 1, "/");
  pugi::xml_document doc;
  if (!doc.load_buffer(markup.data(), markup.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  for (pugi::xml_attribute a : doc.document_element().attributes()) {
    std::string_view name = a.name();
    if (name == "xmlns") scope[""] = a.value();
    if (name.starts_with("xmlns:")) scope[std::string(name.substr(6))] = a.value();
  }
  return true;
}

std::string_view resolve(const Scope& scope, std::string_view qualified) {
  auto it = scope.find(prefixOf(qualified));
  return it == scope.end() ? std::string_view() : std::string_view(it->second);
}

// Parses one element of the answer on its own, inside a wrapper that declares the namespaces
// in force where it stood.
struct Piece {
  std::string text;  // parsed in place: the document refers into it
  pugi::xml_document doc;
  pugi::xml_node element;
};

Result<std::unique_ptr<Piece>> parsePiece(std::string_view method, const Scope& scope, std::string_view markup) {
  std::string text = "<velka-scope";
  for (const auto& [prefix, ns] : scope) {
    text += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    text += xmlEscape(ns);
    text += '"';
  }
  text += '>';
  text.append(markup);
  text += "</velka-scope>";
  auto piece = std::make_unique<Piece>();
  piece->text = std::move(text);
  auto r = piece->doc.load_buffer_inplace(piece->text.data(), piece->text.size(), pugi::parse_default,
                                          pugi::encoding_utf8);
  if (!r) return fail(answerError(method, parseProblem(r, piece->text.size())));
  piece->element = piece->doc.document_element().first_child();
  return piece;
}

}  // namespace

std::string_view localName(const pugi::xml_node& node) { return localOf(node.name()); }

std::string_view namespaceOf(const pugi::xml_node& node, std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

std::string_view elementNamespace(const pugi::xml_node& node) { return namespaceOf(node, prefixOf(node.name())); }

TypeName xsiType(const pugi::xml_node& node) {
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view name = a.name();
    if (localOf(name) != "type" || prefixOf(name).empty()) continue;
    if (namespaceOf(node, prefixOf(name)) != kSchemaInstanceNamespace) continue;
    std::string_view value = a.value();
    TypeName t;
    t.name = localOf(value);
    t.schema = namespaceOf(node, prefixOf(value)) == kSchemaNamespace;
    return t;
  }
  return {};
}

Error answerError(std::string_view method, std::string_view problem) {
  return Error(std::string(kSoapAnswerError), "vSphere " + std::string(method) + ": " + std::string(problem));
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<std::unique_ptr<Answer>> parseAnswer(std::string_view method, std::string_view text) {
  auto answer = std::make_unique<ParsedAnswer>();
  auto r = answer->doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) return fail(answerError(method, parseProblem(r, text.size())));
  pugi::xml_node envelope = answer->doc.document_element();
  if (localName(envelope) != "Envelope" || elementNamespace(envelope) != kEnvelopeNamespace) {
    return fail(answerError(method, "the answer is not a SOAP envelope (its root element is <" +
                                        std::string(envelope.name()) + ">)"));
  }
  pugi::xml_node body;
  for (pugi::xml_node n = envelope.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && localName(n) == "Body" && elementNamespace(n) == kEnvelopeNamespace) {
      body = n;
      break;
    }
  }
  if (!body) return fail(answerError(method, "the SOAP envelope has no body"));
  pugi::xml_node first;
  for (pugi::xml_node n = body.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      first = n;
      break;
    }
  }
  if (first && localName(first) == "Fault" && elementNamespace(first) == kEnvelopeNamespace) {
    return fail(faultError(method, first));
  }
  std::string expected = std::string(method) + "Response";
  if (!first || localName(first) != expected) {
    return fail(answerError(method, "the SOAP body holds no " + expected));
  }
  answer->node = first;
  return std::unique_ptr<Answer>(std::move(answer));
}

Result<std::string> parseRetrieveAnswer(std::string_view method, std::string_view s,
                                        const std::function<Status(const pugi::xml_node& objects)>& onObject) {
  const Error cutShort = answerError(method, "the answer ends before its SOAP envelope is closed");
  const Error malformed = answerError(method, "the answer is not well-formed XML");
  // Steps over the element whose start tag `tag` was just read.
  auto skip = [&](const Tag& start, std::size_t& at) -> Status {
    switch (skipElement(s, at, start.name)) {
      case Skip::Done: return {};
      case Skip::CutShort: return fail(cutShort);
      case Skip::Mismatch: return fail(malformed);
      case Skip::TooDeep: break;
    }
    return fail(answerError(method, "the answer nests deeper than " + std::to_string(kMaxDepth) + " elements"));
  };
  // The end tag of an element read here must name it.
  auto closes = [](const Tag& end, std::string_view name) { return end.kind == Tag::Kind::End && end.name == name; };
  std::size_t pos = 0;
  Scope scope;
  Tag tag;
  // The envelope.
  Scan scan = nextTag(s, pos, tag);
  if (scan == Scan::EndOfText) return fail(answerError(method, "the answer is not XML"));
  if (scan == Scan::CutShort) return fail(cutShort);
  if (tag.kind == Tag::Kind::End || !declare(s, tag, scope)) {
    return fail(answerError(method, "the answer is not well-formed XML"));
  }
  if (localOf(tag.name) != "Envelope" || resolve(scope, tag.name) != kEnvelopeNamespace || tag.kind != Tag::Kind::Start) {
    return fail(answerError(method, "the answer is not a SOAP envelope (its root element is <" +
                                        std::string(tag.name) + ">)"));
  }
  const std::string_view envelopeName = tag.name;
  std::string_view bodyName;
  // Its body (a header, if any, is stepped over).
  for (;;) {
    scan = nextTag(s, pos, tag);
    if (scan != Scan::Found) return fail(cutShort);
    if (tag.kind == Tag::Kind::End) return fail(answerError(method, "the SOAP envelope has no body"));
    Scope inner = scope;
    if (!declare(s, tag, inner)) return fail(malformed);
    bool isBody = localOf(tag.name) == "Body" && resolve(inner, tag.name) == kEnvelopeNamespace;
    if (isBody) {
      if (tag.kind == Tag::Kind::Empty) return fail(answerError(method, "the SOAP body is empty"));
      scope = std::move(inner);
      bodyName = tag.name;
      break;
    }
    if (tag.kind == Tag::Kind::Start)
      if (auto st = skip(tag, pos); !st) return fail(std::move(st.error()));
  }
  // A fault or the response.
  scan = nextTag(s, pos, tag);
  if (scan != Scan::Found) return fail(cutShort);
  if (tag.kind == Tag::Kind::End) return fail(answerError(method, "the SOAP body is empty"));
  Scope responseScope = scope;
  if (!declare(s, tag, responseScope)) return fail(malformed);
  if (localOf(tag.name) == "Fault" && resolve(responseScope, tag.name) == kEnvelopeNamespace) {
    std::size_t begin = tag.begin;
    if (tag.kind == Tag::Kind::Start)
      if (auto st = skip(tag, pos); !st) return fail(std::move(st.error()));
    auto piece = parsePiece(method, scope, s.substr(begin, pos - begin));
    if (!piece) return fail(std::move(piece.error()));
    return fail(faultError(method, (*piece)->element));
  }
  std::string expected = std::string(method) + "Response";
  if (localOf(tag.name) != expected) return fail(answerError(method, "the SOAP body holds no " + expected));
  std::string token;
  if (tag.kind == Tag::Kind::Start) {
    const std::string_view responseName = tag.name;
    scope = std::move(responseScope);
    // The response's <returnval> (none when nothing matched).
    for (;;) {
      scan = nextTag(s, pos, tag);
      if (scan != Scan::Found) return fail(cutShort);
      if (tag.kind == Tag::Kind::End) {  // the response's end
        if (!closes(tag, responseName)) return fail(malformed);
        break;
      }
      if (localOf(tag.name) != "returnval" || tag.kind == Tag::Kind::Empty) {
        if (tag.kind == Tag::Kind::Start)
          if (auto st = skip(tag, pos); !st) return fail(std::move(st.error()));
        continue;
      }
      const std::string_view returnvalName = tag.name;
      Scope valueScope = scope;
      if (!declare(s, tag, valueScope)) return fail(malformed);
      for (;;) {
        scan = nextTag(s, pos, tag);
        if (scan != Scan::Found) return fail(cutShort);
        if (tag.kind == Tag::Kind::End) {  // </returnval>
          if (!closes(tag, returnvalName)) return fail(malformed);
          break;
        }
        std::size_t begin = tag.begin;
        std::string_view name = localOf(tag.name);
        if (tag.kind == Tag::Kind::Start)
          if (auto st = skip(tag, pos); !st) return fail(std::move(st.error()));
        if (name != "objects" && name != "token") continue;
        auto piece = parsePiece(method, valueScope, s.substr(begin, pos - begin));
        if (!piece) return fail(std::move(piece.error()));
        if (name == "token") {
          token = (*piece)->element.child_value();
        } else if (auto st = onObject((*piece)->element); !st) {
          return fail(std::move(st.error()));
        }
      }
    }
  }
  // What must still close: the body and the envelope, each stepping over any further elements
  // it holds (as the whole-answer reader does).
  for (std::string_view name : {bodyName, envelopeName}) {
    for (;;) {
      if (nextTag(s, pos, tag) != Scan::Found) return fail(cutShort);
      if (tag.kind == Tag::Kind::End) break;
      if (tag.kind == Tag::Kind::Start)
        if (auto st = skip(tag, pos); !st) return fail(std::move(st.error()));
    }
    if (!closes(tag, name)) return fail(malformed);
  }
  return token;
}

}  // namespace velka::vsphere
