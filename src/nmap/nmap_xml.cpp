#include "nmap/nmap_xml.h"

#include <pugixml.hpp>

#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <cstdlib>

namespace velka::nmap {

namespace {

Result<long> parsePortId(const char* text) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno == ERANGE)
    return fail("invalid portid \"" + std::string(text) + "\"");
  return v;
}

}  // namespace

namespace {

Result<Host> readHost(const pugi::xml_node& h) {
  Host host;
  host.status = h.child("status").attribute("state").value();
  for (pugi::xml_node a : h.children("address"))
    host.addresses.push_back({a.attribute("addr").value(), a.attribute("addrtype").value()});
  for (pugi::xml_node n : h.child("hostnames").children("hostname"))
    host.hostnames.push_back({n.attribute("name").value(), n.attribute("type").value()});
  for (pugi::xml_node p : h.child("ports").children("port")) {
    Port port;
    auto id = parsePortId(p.attribute("portid").value());
    if (!id) return fail(std::move(id.error()));
    port.portId = *id;
    port.protocol = p.attribute("protocol").value();
    port.state = p.child("state").attribute("state").value();
    pugi::xml_node s = p.child("service");
    port.service = {s.attribute("name").value(), s.attribute("product").value(), s.attribute("version").value()};
    host.ports.push_back(std::move(port));
  }
  return host;
}

// Parses the document; `onRoot` gets the root element.
Status parseDocument(std::string& text, const std::function<Status(const pugi::xml_node&)>& onRoot) {
  // XML holds no NUL character, and pugixml would take one for the end of the text.
  if (std::size_t nul = text.find('\0'); nul != std::string::npos)
    return fail("XML syntax error at byte " + std::to_string(nul) + ": illegal character code U+0000");
  pugi::xml_document doc;
  // In place: the nodes point into `text`, so the document costs little beyond its bytes.
  pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return fail("XML syntax error at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return fail("XML syntax error: no root element");
  return onRoot(root);
}

}  // namespace

namespace {

// Finds the host elements directly below the root without building a tree of the whole
// document: a scan of tags (comments, CDATA sections, processing instructions, declarations
// and quoted attribute values skipped) that checks that start and end tags pair up, and gives
// the byte range of each host element. The host elements themselves are parsed by pugixml.
class HostSpans {
 public:
  explicit HostSpans(std::string_view text) : t_(text) {}

  /// The next host element's [begin, end); nullopt at the end of the document.
  Result<std::optional<std::pair<std::size_t, std::size_t>>> next() {
    for (;;) {
      // The document ends with its element; whatever follows is not read (as by the
      // whole-document reader, which takes the first element).
      if (sawRoot_ && stack_.empty()) return std::nullopt;
      std::size_t lt = t_.find('<', pos_);
      if (lt == std::string_view::npos) {
        if (!stack_.empty()) return fail(syntax(t_.size(), "unexpected end of document"));
        if (!sawRoot_) return fail(syntax(t_.size(), "no document element"));
        return std::nullopt;
      }
      std::string_view rest = t_.substr(lt);
      if (rest.starts_with("<?")) {
        if (auto st = skipPast(lt, "?>"); !st) return fail(st.error());
      } else if (rest.starts_with("<!--")) {
        if (auto st = skipPast(lt, "-->"); !st) return fail(st.error());
      } else if (rest.starts_with("<![CDATA[")) {
        if (auto st = skipPast(lt, "]]>"); !st) return fail(st.error());
      } else if (rest.starts_with("<!")) {
        std::size_t gt = declarationEnd(lt);
        if (gt == std::string_view::npos) return fail(syntax(lt, "unterminated declaration"));
        pos_ = gt + 1;
      } else if (rest.starts_with("</")) {
        std::string_view name = nameAt(lt + 2);
        std::size_t gt = t_.find('>', lt);
        if (gt == std::string_view::npos) return fail(syntax(lt, "unterminated end tag"));
        if (stack_.empty() || stack_.back() != name) return fail(syntax(lt, "mismatch in start/end tags"));
        stack_.pop_back();
        pos_ = gt + 1;
        if (stack_.size() == 1 && hostStart_ != std::string_view::npos) {
          auto span = std::make_pair(hostStart_, pos_);
          hostStart_ = std::string_view::npos;
          return span;
        }
      } else {
        std::string_view name = nameAt(lt + 1);
        if (name.empty()) return fail(syntax(lt, "invalid start tag"));
        std::size_t gt = tagEnd(lt);
        if (gt == std::string_view::npos) return fail(syntax(lt, "unterminated start tag"));
        bool empty = t_[gt - 1] == '/';
        pos_ = gt + 1;
        if (stack_.empty()) sawRoot_ = true;
        bool host = stack_.size() == 1 && name == "host";
        if (host && empty) return std::make_pair(lt, pos_);
        if (!empty) {
          if (host) hostStart_ = lt;
          stack_.push_back(name);
        }
      }
    }
  }

 private:
  Error syntax(std::size_t at, std::string_view what) const {
    return Error("XML syntax error at byte " + std::to_string(at) + ": " + std::string(what));
  }
  Status skipPast(std::size_t from, std::string_view end) {
    std::size_t at = t_.find(end, from);
    if (at == std::string_view::npos) return fail(syntax(from, "unterminated markup"));
    pos_ = at + end.size();
    return {};
  }
  // The '>' that closes the declaration (a DOCTYPE) at `lt`, read the way pugixml reads one:
  // nested "<!...>" groups, "<![...]]>" sections, and quoted strings, comments and processing
  // instructions skipped whole. A bare '[' opens nothing, so "<!DOCTYPE [x>" ends at its '>'.
  std::size_t declarationEnd(std::size_t lt) const {
    auto at = [&](std::size_t i, std::string_view s) { return t_.substr(i).starts_with(s); };
    std::size_t depth = 0;
    std::size_t i = lt + 2;
    while (i < t_.size()) {
      if (at(i, "<![")) {
        std::size_t nested = 0;
        for (i += 3;; ) {
          if (i >= t_.size()) return std::string_view::npos;
          if (at(i, "<![")) {
            i += 3;
            ++nested;
          } else if (at(i, "]]>")) {
            i += 3;
            if (nested-- == 0) break;
          } else {
            ++i;
          }
        }
      } else if (at(i, "<!") && !at(i, "<!-")) {
        i += 2;
        ++depth;
      } else if (t_[i] == '"' || t_[i] == '\'') {
        std::size_t close = t_.find(t_[i], i + 1);
        if (close == std::string_view::npos) return close;
        i = close + 1;
      } else if (at(i, "<?") || at(i, "<!--")) {
        bool pi = at(i, "<?");
        std::size_t close = t_.find(pi ? "?>" : "-->", i + (pi ? 2 : 4));
        if (close == std::string_view::npos) return close;
        i = close + (pi ? 2 : 3);
      } else if (t_[i] == '<') {
        return std::string_view::npos;  // a tag inside a declaration
      } else if (t_[i] == '>') {
        if (depth == 0) return i;
        --depth;
        ++i;
      } else {
        ++i;
      }
    }
    return std::string_view::npos;
  }
  std::string_view nameAt(std::size_t at) const {
    std::size_t end = at;
    while (end < t_.size() && !std::isspace(static_cast<unsigned char>(t_[end])) && t_[end] != '>' &&
           t_[end] != '/')
      ++end;
    return t_.substr(at, end - at);
  }
  // The '>' that ends the start tag at `lt`, outside quoted attribute values.
  std::size_t tagEnd(std::size_t lt) const {
    char quote = 0;
    for (std::size_t i = lt + 1; i < t_.size(); ++i) {
      char c = t_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> stack_;
  bool sawRoot_ = false;
  std::size_t hostStart_ = std::string_view::npos;
};

}  // namespace

Status forEachHost(std::string text, const std::function<Status(Host&&)>& onHost) {
  HostSpans spans(text);
  for (;;) {
    auto span = spans.next();
    if (!span) return fail(std::move(span.error()));
    if (!*span) return {};
    auto [begin, end] = **span;
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text.data() + begin, end - begin, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
      return fail("XML syntax error at byte " + std::to_string(begin + static_cast<std::size_t>(parsed.offset)) +
                  ": " + parsed.description());
    }
    auto host = readHost(doc.document_element());
    if (!host) return fail(std::move(host.error()));
    if (auto st = onHost(std::move(*host)); !st) return st;
  }
}

Result<ScanRun> parseXML(std::string text) {
  ScanRun run;
  auto st = parseDocument(text, [&](const pugi::xml_node& root) -> Status {
    run.scanner = root.attribute("scanner").value();
    run.args = root.attribute("args").value();
    run.version = root.attribute("version").value();
    for (pugi::xml_node h : root.children("host")) {
      auto host = readHost(h);
      if (!host) return fail(std::move(host.error()));
      run.hosts.push_back(std::move(*host));
    }
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  return run;
}

}  // namespace velka::nmap
