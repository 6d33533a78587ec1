#include "vsphere/soap.h"

#include <pugixml.hpp>

#include "base/console/safe_text.h"

#include <algorithm>
#include <map>
#include <optional>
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
  // The server's words reach the console: their control characters are shown, not sent.
  std::string message = "vSphere " + std::string(method) + ": " + (code.empty() ? std::string() : code + ": ") + text;
  Error e(std::string(kSoapFault), console::safeText(message));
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

// Where a scan that ran out of text stopped, so that the next one, started from the same
// position once more text has come, goes on from there instead of reading it all again: a
// start tag of megabytes that arrives in small pieces then costs one pass, not one per piece.
struct ScanResume {
  enum class In { Text, Comment, CData, Instruction, Declaration, Tag };
  static constexpr std::size_t kNone = std::string_view::npos;
  std::size_t from = kNone;  // the position the stopped scan was started from
  std::size_t at = 0;        // where to go on reading
  In in = In::Text;
  std::size_t lt = 0;        // where the construct being read begins
  char quote = 0;            // in a tag: the quote of the attribute value being read
  int bracket = 0;           // in a declaration: the open brackets

  void clear() { from = kNone; }
  // The text before `n` has been let go: positions move down by `n`.
  void shift(std::size_t n) {
    if (from == kNone) return;
    if (from < n) {  // a scan from before the settled text: it will not be taken up again
      clear();
      return;
    }
    from -= n;
    at -= n;
    lt -= n;
  }
};

// The next element tag at or after `pos`, stepping over text, comments, CDATA sections,
// processing instructions and declarations. Well-formedness is left to the XML parser that
// reads each piece; this only has to find where the pieces begin and end. `resume` carries
// over where a scan from the same `pos` stopped for want of text.
Scan nextTag(std::string_view s, std::size_t& pos, Tag& tag, ScanResume& resume) {
  using In = ScanResume::In;
  std::size_t cur = pos, lt = 0;
  In in = In::Text;
  char quote = 0;
  int bracket = 0;
  if (resume.from == pos) {
    cur = resume.at;
    in = resume.in;
    lt = resume.lt;
    quote = resume.quote;
    bracket = resume.bracket;
  }
  auto stop = [&](std::size_t at) {
    resume.from = pos;
    resume.at = at;
    resume.in = in;
    resume.lt = lt;
    resume.quote = quote;
    resume.bracket = bracket;
    return Scan::CutShort;
  };
  // Steps over a construct that ends with `closer`; false when the text ends first.
  auto over = [&](std::string_view closer) {
    std::size_t e = s.find(closer, cur);
    if (e == std::string_view::npos) {
      // The closer may be arriving split: look again from where it could begin.
      cur = std::max(cur, s.size() >= closer.size() - 1 ? s.size() - (closer.size() - 1) : 0);
      return false;
    }
    cur = e + closer.size();
    in = In::Text;
    return true;
  };
  for (;;) {
    switch (in) {
      case In::Text: {
        lt = s.find('<', cur);
        if (lt == std::string_view::npos) {
          stop(s.size());
          pos = s.size();
          return Scan::EndOfText;
        }
        std::string_view rest = s.substr(lt);
        // Until enough has come, "<!-" may yet be a comment and "<![CDA" a CDATA section.
        if (rest.size() < 2 || (rest.size() < 4 && std::string_view("<!--").starts_with(rest)) ||
            (rest.size() < 9 && std::string_view("<![CDATA[").starts_with(rest))) {
          return stop(lt);
        }
        if (rest.starts_with("<!--")) {
          in = In::Comment;
          cur = lt + 4;
        } else if (rest.starts_with("<![CDATA[")) {
          in = In::CData;
          cur = lt + 9;
        } else if (rest.starts_with("<?")) {
          in = In::Instruction;
          cur = lt + 2;
        } else if (rest.starts_with("<!")) {
          in = In::Declaration;
          cur = lt + 2;
          bracket = 0;
        } else {
          in = In::Tag;
          cur = lt + 1;
          quote = 0;
        }
        break;
      }
      case In::Comment:
        if (!over("-->")) return stop(cur);
        break;
      case In::CData:
        if (!over("]]>")) return stop(cur);
        break;
      case In::Instruction:
        if (!over("?>")) return stop(cur);
        break;
      case In::Declaration: {
        std::size_t i = cur;
        for (; i < s.size(); ++i) {
          if (s[i] == '[') ++bracket;
          if (s[i] == ']' && bracket > 0) --bracket;
          if (s[i] == '>' && bracket == 0) break;
        }
        if (i >= s.size()) return stop(i);
        cur = i + 1;
        in = In::Text;
        break;
      }
      case In::Tag: {
        std::size_t i = cur;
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
        if (i >= s.size()) return stop(i);
        bool closing = s[lt + 1] == '/';
        std::size_t nameStart = lt + (closing ? 2 : 1);
        std::size_t nameEnd = s.find_first_of(" \t\r\n/>", nameStart);
        if (nameEnd == std::string_view::npos || nameEnd > i) nameEnd = i;
        tag.name = s.substr(nameStart, nameEnd - nameStart);
        tag.kind = closing ? Tag::Kind::End : (s[i - 1] == '/' ? Tag::Kind::Empty : Tag::Kind::Start);
        tag.begin = lt;
        tag.end = i + 1;
        pos = i + 1;
        resume.clear();
        return Scan::Found;
      }
    }
  }
}

// vim25 data nests a few dozen levels at most; what is read from a piece is converted
// recursively, so an answer nesting deeper than this is refused before it is parsed.
constexpr std::size_t kMaxDepth = 256;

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
  // Problems quote the answer (element names): shown on the console, so made harmless there.
  return Error(std::string(kSoapAnswerError),
               console::safeText("vSphere " + std::string(method) + ": " + std::string(problem)));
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

// The reader's state between pieces of the answer. Each step reads on from `pos`, the end of
// what is settled, and either settles more or finds the text ends first: then nothing of the
// step is kept and it is taken again from `pos` once more text has come. Stepping over an
// element is the exception: its open elements and position carry over, so a large element
// costs one pass however it arrives.
struct RetrieveReader::State {
  enum class Stage { Envelope, Header, First, Response, Returnval, Closing, Done };
  // What to do with an element once stepped over.
  enum class Keep { Nothing, Fault, Objects, Token };

  std::string method;
  ObjectHandler onObject;
  Error cutShort, malformed;

  std::string text;     // what has come and is not settled yet (and the element being stepped over)
  std::size_t pos = 0;  // where the next step starts, in `text`
  Stage stage = Stage::Envelope;
  bool sawTag = false;  // the last look for the envelope found a tag or the start of one
  std::optional<Error> failed;

  Scope scope, valueScope;
  std::string envelopeName, bodyName, responseName, returnvalName;
  int closing = 0;  // 0: the body must close, 1: the envelope
  std::string token;

  // The element being stepped over: its start, the elements open in it (outermost first), how
  // far it has been read and what to do with it.
  bool skipping = false;
  std::size_t skipBegin = 0, skipPos = 0;
  std::vector<std::string> open;
  Keep keep = Keep::Nothing;

  // Where the last scan, from `pos` or in the element stepped over, ran out of text.
  ScanResume resume;

  State(std::string_view m, ObjectHandler handler)
      : method(m),
        onObject(std::move(handler)),
        cutShort(answerError(m, "the answer ends before its SOAP envelope is closed")),
        malformed(answerError(m, "the answer is not well-formed XML")) {}

  enum class Step { Progress, NeedMore, Failed };

  Step failWith(Error e) {
    failed = std::move(e);
    return Step::Failed;
  }

  // The next tag from `pos`; the position after it in `at`.
  bool next(Tag& tag, std::size_t& at) {
    at = pos;
    Scan scan = nextTag(text, at, tag, resume);
    if (stage == Stage::Envelope) sawTag = scan != Scan::EndOfText;
    return scan == Scan::Found;
  }

  void startSkip(const Tag& tag, std::size_t after, Keep what) {
    skipping = true;
    skipBegin = tag.begin;
    skipPos = after;
    open.assign(1, std::string(tag.name));
    keep = what;
  }

  // Reads on in the element being stepped over; Progress once it is closed.
  Step continueSkip() {
    Tag tag;
    for (;;) {
      Scan scan = nextTag(text, skipPos, tag, resume);
      if (scan != Scan::Found) return Step::NeedMore;
      if (tag.kind == Tag::Kind::Start) {
        if (open.size() == kMaxDepth) {
          return failWith(answerError(method, "the answer nests deeper than " + std::to_string(kMaxDepth) + " elements"));
        }
        open.emplace_back(tag.name);
      } else if (tag.kind == Tag::Kind::End) {
        if (tag.name != open.back()) return failWith(malformed);
        open.pop_back();
        if (open.empty()) break;
      }
    }
    skipping = false;
    pos = skipPos;
    return finishElement(std::string_view(text).substr(skipBegin, skipPos - skipBegin), keep);
  }

  // Hands over an element read whole (stepped over, or an empty-element tag).
  Step finishElement(std::string_view markup, Keep what) {
    if (what == Keep::Nothing) return Step::Progress;
    auto piece = parsePiece(method, what == Keep::Fault ? scope : valueScope, markup);
    if (!piece) return failWith(std::move(piece.error()));
    switch (what) {
      case Keep::Fault: return failWith(faultError(method, (*piece)->element));
      case Keep::Token: token = (*piece)->element.child_value(); break;
      case Keep::Objects:
        if (auto st = onObject((*piece)->element); !st) return failWith(std::move(st.error()));
        break;
      case Keep::Nothing: break;
    }
    return Step::Progress;
  }

  // The end tag of an element read here must name it.
  static bool closes(const Tag& end, std::string_view name) { return end.kind == Tag::Kind::End && end.name == name; }

  Step step() {
    if (skipping) return continueSkip();
    Tag tag;
    std::size_t after = 0;
    switch (stage) {
      case Stage::Envelope: {
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End || !declare(text, tag, scope)) return failWith(malformed);
        if (localOf(tag.name) != "Envelope" || resolve(scope, tag.name) != kEnvelopeNamespace ||
            tag.kind != Tag::Kind::Start) {
          return failWith(answerError(method, "the answer is not a SOAP envelope (its root element is <" +
                                                  std::string(tag.name) + ">)"));
        }
        envelopeName = tag.name;
        stage = Stage::Header;
        break;
      }
      case Stage::Header: {  // up to the body; a header, if any, is stepped over
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End) return failWith(answerError(method, "the SOAP envelope has no body"));
        Scope inner = scope;
        if (!declare(text, tag, inner)) return failWith(malformed);
        if (localOf(tag.name) == "Body" && resolve(inner, tag.name) == kEnvelopeNamespace) {
          if (tag.kind == Tag::Kind::Empty) return failWith(answerError(method, "the SOAP body is empty"));
          scope = std::move(inner);
          bodyName = tag.name;
          stage = Stage::First;
        } else if (tag.kind == Tag::Kind::Start) {
          startSkip(tag, after, Keep::Nothing);
        }
        break;
      }
      case Stage::First: {  // a fault or the response
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End) return failWith(answerError(method, "the SOAP body is empty"));
        Scope responseScope = scope;
        if (!declare(text, tag, responseScope)) return failWith(malformed);
        if (localOf(tag.name) == "Fault" && resolve(responseScope, tag.name) == kEnvelopeNamespace) {
          if (tag.kind == Tag::Kind::Empty) {
            return finishElement(std::string_view(text).substr(tag.begin, tag.end - tag.begin), Keep::Fault);
          }
          startSkip(tag, after, Keep::Fault);
          break;
        }
        std::string expected = method + "Response";
        if (localOf(tag.name) != expected) return failWith(answerError(method, "the SOAP body holds no " + expected));
        if (tag.kind == Tag::Kind::Start) {
          responseName = tag.name;
          scope = std::move(responseScope);
          stage = Stage::Response;
        } else {
          stage = Stage::Closing;
        }
        break;
      }
      case Stage::Response: {  // its <returnval> (none when nothing matched)
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End) {
          if (!closes(tag, responseName)) return failWith(malformed);
          stage = Stage::Closing;
        } else if (localOf(tag.name) != "returnval" || tag.kind == Tag::Kind::Empty) {
          if (tag.kind == Tag::Kind::Start) startSkip(tag, after, Keep::Nothing);
        } else {
          valueScope = scope;
          if (!declare(text, tag, valueScope)) return failWith(malformed);
          returnvalName = tag.name;
          stage = Stage::Returnval;
        }
        break;
      }
      case Stage::Returnval: {  // the objects and the token, one element at a time
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End) {
          if (!closes(tag, returnvalName)) return failWith(malformed);
          stage = Stage::Response;
          break;
        }
        std::string_view name = localOf(tag.name);
        Keep what = name == "objects" ? Keep::Objects : name == "token" ? Keep::Token : Keep::Nothing;
        if (tag.kind == Tag::Kind::Start) {
          startSkip(tag, after, what);
          break;
        }
        pos = after;
        return finishElement(std::string_view(text).substr(tag.begin, tag.end - tag.begin), what);
      }
      case Stage::Closing: {  // the body, then the envelope, each stepping over anything further
        if (!next(tag, after)) return Step::NeedMore;
        if (tag.kind == Tag::Kind::End) {
          if (!closes(tag, closing == 0 ? bodyName : envelopeName)) return failWith(malformed);
          if (++closing == 2) stage = Stage::Done;
        } else if (tag.kind == Tag::Kind::Start) {
          startSkip(tag, after, Keep::Nothing);
        }
        break;
      }
      case Stage::Done: return Step::NeedMore;
    }
    pos = after;
    return Step::Progress;
  }

  Status run() {
    for (;;) {
      Step s = step();
      if (s == Step::Failed) return fail(*failed);
      if (s == Step::NeedMore) return {};
    }
  }

  // Lets go of the text that is settled: what comes before the next step, or before the element
  // being stepped over (all of it once the envelope is closed). Only once it is worth the move.
  void compact() {
    if (stage == Stage::Done) {
      std::string().swap(text);
      pos = 0;
      resume.clear();
      return;
    }
    std::size_t settled = skipping ? skipBegin : pos;
    if (settled < 16384 && settled < text.size()) return;
    text.erase(0, settled);
    pos -= settled;
    resume.shift(settled);
    if (skipping) {
      skipBegin -= settled;
      skipPos -= settled;
    }
  }
};

RetrieveReader::RetrieveReader(std::string_view method, ObjectHandler onObject)
    : state_(std::make_unique<State>(method, std::move(onObject))) {}

RetrieveReader::~RetrieveReader() = default;

Status RetrieveReader::feed(std::string_view piece) {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  if (s.stage == State::Stage::Done) return {};  // what follows the envelope is not read
  s.text.append(piece);
  auto st = s.run();
  if (!st) return st;
  s.compact();
  return {};
}

Result<std::string> RetrieveReader::finish() {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  if (s.stage == State::Stage::Done) return std::move(s.token);
  if (s.stage == State::Stage::Envelope && !s.sawTag) return fail(answerError(s.method, "the answer is not XML"));
  return fail(s.cutShort);
}

Result<std::string> parseRetrieveAnswer(std::string_view method, std::string_view s, const ObjectHandler& onObject) {
  RetrieveReader reader(method, onObject);
  if (auto st = reader.feed(s); !st) return fail(std::move(st.error()));
  return reader.finish();
}

}  // namespace velka::vsphere
