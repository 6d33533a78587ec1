#include "web/fingerprint.h"

#include <gumbo.h>
#include <re2/re2.h>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <csetjmp>
#include <cstdlib>

#include <fmt/format.h>

#include "net/http_client.h"
#include "web/libraries.h"

namespace velka::web {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Length of the UTF-8 sequence at `pos` (1 for a stray byte), as a search steps past an empty
// match.
std::size_t runeWidth(std::string_view text, std::size_t pos) {
  auto b = static_cast<unsigned char>(text[pos]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (pos + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  return n;
}

// Every successive non-overlapping match (leftmost-first; an empty match right after the
// previous match does not count), each as the whole match and its groups.
// At most kMaxMatchesPerPattern of them: a page repeating what a pattern matches would
// otherwise hold a copy of every occurrence as evidence.
void findAll(const RE2& re, std::string_view text, std::vector<std::vector<std::string>>& out) {
  int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
  std::size_t pos = 0;
  std::ptrdiff_t prevEnd = -1;
  std::size_t found = 0;
  while (pos <= text.size() && found < kMaxMatchesPerPattern) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) break;
    auto start = static_cast<std::size_t>(sub[0].data() - text.data());
    std::size_t end = start + sub[0].size();
    bool accept = true;
    if (end == pos) {
      if (static_cast<std::ptrdiff_t>(start) == prevEnd) accept = false;
      pos += pos < text.size() ? runeWidth(text, pos) : 1;
    } else {
      pos = end;
    }
    prevEnd = static_cast<std::ptrdiff_t>(end);
    if (accept) {
      std::vector<std::string> m;
      m.reserve(sub.size());
      for (const auto& s : sub) m.emplace_back(s.data() == nullptr ? std::string() : std::string(s.data(), s.size()));
      out.push_back(std::move(m));
      ++found;
    }
  }
}

// Walks the tree with a stack of its own: a page may nest elements far deeper than a thread's
// stack could follow by recursion.
void collect(const GumboNode* root, DocumentFacts& facts) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_SCRIPT) {
      if (const GumboAttribute* src = gumbo_get_attribute(&el.attributes, "src")) facts.scriptSources.emplace_back(src->value);
    } else if (el.tag == GUMBO_TAG_META) {
      if (const GumboAttribute* name = gumbo_get_attribute(&el.attributes, "name")) {
        const GumboAttribute* content = gumbo_get_attribute(&el.attributes, "content");
        facts.metaContent.emplace(name->value, content != nullptr ? content->value : "");
      }
    }
    // Children pushed last first, so they are visited in document order.
    for (unsigned i = el.children.length; i > 0; --i) pending.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
  }
}

// Everything gumbo allocates while parsing one page, under a budget of memory and processor
// time. Some small documents make an HTML5 tree builder do quadratic work or create elements
// without end (deep nesting, formatting elements reopened for every text); gumbo has no limit
// of its own, so the allocator gives up for it: past the budget it jumps back to the parse call,
// and every block still held is freed here. Gumbo keeps no state outside the blocks it
// allocates, and its frames between the call and the allocator hold nothing to clean up.
struct ParseBudget {
  struct Block {
    Block* prev;
    Block* next;
    std::size_t size;
    std::size_t pad;  // keeps the payload 16-byte aligned
  };
  Block head{&head, &head, 0, 0};
  std::size_t live = 0;
  std::size_t memoryLimit = 0;
  std::chrono::nanoseconds cpuLimit{0};
  std::chrono::nanoseconds cpuStart{0};
  unsigned sinceCheck = 0;
  enum class Exceeded { none, memory, time } exceeded = Exceeded::none;
  std::jmp_buf escape;

  static std::chrono::nanoseconds threadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  static void* allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<ParseBudget*>(userdata);
    if (self->live + size + sizeof(Block) > self->memoryLimit) {
      self->exceeded = Exceeded::memory;
      std::longjmp(self->escape, 1);
    }
    if (++self->sinceCheck >= 256) {
      self->sinceCheck = 0;
      if (threadCpu() - self->cpuStart > self->cpuLimit) {
        self->exceeded = Exceeded::time;
        std::longjmp(self->escape, 1);
      }
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) {
      self->exceeded = Exceeded::memory;
      std::longjmp(self->escape, 1);
    }
    block->size = size;
    block->prev = &self->head;
    block->next = self->head.next;
    self->head.next->prev = block;
    self->head.next = block;
    self->live += size + sizeof(Block);
    return block + 1;
  }

  static void deallocate(void* userdata, void* ptr) {
    if (ptr == nullptr) return;
    auto* self = static_cast<ParseBudget*>(userdata);
    Block* block = static_cast<Block*>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    self->live -= block->size + sizeof(Block);
    std::free(block);
  }

  ~ParseBudget() {
    for (Block* b = head.next; b != &head;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
  }
};

// Parser memory of the whole process (see kParsePoolBytes): a parse holds its reservation from
// start to end, so concurrent parses of large documents take turns instead of adding up.
class ParsePool {
 public:
  std::size_t acquire(std::size_t wanted) {
    wanted = std::min(wanted, kParsePoolBytes);
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return free_ >= wanted; });
    free_ -= wanted;
    return wanted;
  }
  void release(std::size_t n) {
    {
      std::lock_guard lock(mu_);
      free_ += n;
    }
    room_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable room_;
  std::size_t free_ = kParsePoolBytes;
};

ParsePool& parsePool() {
  static ParsePool pool;
  return pool;
}

struct Reservation {
  std::size_t bytes;
  ~Reservation() { parsePool().release(bytes); }
};

bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string tagNameAt(std::string_view html, std::size_t pos) {
  std::string name;
  while (pos < html.size() && name.size() < 16) {
    char c = html[pos];
    if (!asciiAlpha(c) && !(c >= '0' && c <= '9')) break;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    ++pos;
  }
  return name;
}

// Elements that never hold others, or that the next of their kind closes when their end tag is
// left out (as pages often do): they do not deepen the tree.
bool keepsDepth(const std::string& name) {
  static const char* const kNames[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                       "param", "source", "track", "wbr", "p", "li", "dt", "dd", "option",
                                       "optgroup", "tr", "td", "th", "tbody", "thead", "tfoot", "colgroup",
                                       "html", "head", "body", "rb", "rt", "rp", "rtc"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// The part of `html` to parse: it ends where the nesting, counted from the tags as written,
// passes kMaxParseDepth. Each tag costs an HTML5 tree builder work in proportion to the elements
// open (its scope checks walk them), so a deep document costs by the square of its depth; real
// pages stay far below the limit.
std::string_view shallowPrefix(std::string_view html, std::size_t maxDepth) {
  std::size_t depth = 0;
  // End tags lower the count only for elements counted open: a stray end tag closes nothing.
  std::unordered_map<std::string, std::size_t> open;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (i + 1 >= html.size()) break;
    char next = html[i + 1];
    if (next == '!' && html.substr(i, 4) == "<!--") {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (next == '/') {
      if (i + 2 < html.size() && asciiAlpha(html[i + 2])) {
        std::string name = tagNameAt(html, i + 2);
        auto it = open.find(name);
        if (it != open.end() && it->second > 0) {
          --it->second;
          --depth;
        }
      }
      i += 2;
      continue;
    }
    if (!asciiAlpha(next)) {
      ++i;
      continue;
    }
    std::string name = tagNameAt(html, i + 1);
    std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    bool selfClosing = close > i && html[close - 1] == '/';
    if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp") {
      // Their text is no markup: skip to the end tag.
      std::size_t end = html.find("</", close);
      while (end != std::string_view::npos && tagNameAt(html, end + 2) != name) end = html.find("</", end + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    if (!selfClosing && !keepsDepth(name)) {
      if (++depth > maxDepth) return html.substr(0, i);
      ++open[name];
    }
    i = close + 1;
  }
  return html;
}

// The parse proper, kept free of objects with destructors: the budget may jump out of it.
GumboOutput* parseWithin(ParseBudget* budget, const GumboOptions* options, const char* data, std::size_t size) {
  if (setjmp(budget->escape) != 0) return nullptr;
  return gumbo_parse_with_options(options, data, size);
}

// Which patterns a page may match; the reference path allows every pattern.
struct Candidates {
  bool all = true;
  std::vector<char> html;                 // by pattern id
  std::vector<std::vector<char>> script;  // per script source, by pattern id

  bool htmlMay(const AppRegexp& p) const { return all || (p.id >= 0 && static_cast<std::size_t>(p.id) < html.size() && html[p.id]); }
  bool scriptMay(std::size_t source, const AppRegexp& p) const {
    return all || (p.id >= 0 && static_cast<std::size_t>(p.id) < script[source].size() && script[source][p.id]);
  }
};

void mark(std::vector<char>& flags, const std::vector<int>& ids) {
  for (int id : ids) {
    if (static_cast<std::size_t>(id) >= flags.size()) flags.resize(static_cast<std::size_t>(id) + 1, 0);
    flags[static_cast<std::size_t>(id)] = 1;
  }
}

struct Evidence {
  std::vector<std::vector<std::string>> matches;
  std::string version;

  void add(FoundMatches&& found) {
    for (auto& m : found.matches) matches.push_back(std::move(m));
    if (!found.version.empty()) version = std::move(found.version);
  }
};

}  // namespace

velka::Result<DocumentFacts> parseDocument(std::string_view body, const ParseLimits& limits) {
  if (auto loaded = loadHtmlParser(); !loaded) return fail(loaded.error());
  GumboOptions options = *gumboDefaultOptions();
  // Gumbo keeps a record of every parse error with a copy of the open elements: broken pages
  // would cost memory and time by the square of their size.
  options.max_errors = 0;
  body = shallowPrefix(body.substr(0, kParseInputBytes), limits.maxDepth);
  // The usual limit is scaled down to what the document may need, so small pages parse side by
  // side; a caller's own limit is taken as it is (up to the pool's size).
  std::size_t wanted = limits.memoryBytes == kParseMemoryBytes
                           ? std::min(limits.memoryBytes, 64 * body.size() + (std::size_t{1} << 20))
                           : limits.memoryBytes;
  Reservation reserved{parsePool().acquire(wanted)};
  ParseBudget budget;
  budget.memoryLimit = reserved.bytes;
  budget.cpuLimit = limits.cpuTime;
  options.allocator = &ParseBudget::allocate;
  options.deallocator = &ParseBudget::deallocate;
  options.userdata = &budget;
  budget.cpuStart = ParseBudget::threadCpu();
  GumboOutput* output = parseWithin(&budget, &options, body.data(), body.size());
  if (output == nullptr) {
    if (budget.exceeded == ParseBudget::Exceeded::memory)
      return fail(fmt::format("html: parsing stopped: the document needs more than {} MiB", reserved.bytes >> 20));
    if (budget.exceeded == ParseBudget::Exceeded::time)
      return fail(fmt::format("html: parsing stopped: the document takes more than {} ms of processor time",
                              std::chrono::duration_cast<std::chrono::milliseconds>(limits.cpuTime).count()));
    return fail("html: the document could not be parsed");
  }
  DocumentFacts facts;
  collect(output->root, facts);
  // The tree goes with the budget's blocks: gumbo's own teardown recurses once per level.
  return facts;
}

std::string findVersion(const std::vector<std::vector<std::string>>& matches, std::string_view tmpl) {
  static constexpr std::string_view kRefs[] = {"\\1", "\\2", "\\3"};
  for (const auto& m : matches) {
    std::string candidate;
    for (std::size_t i = 1; i <= 3; ++i) {
      std::size_t at = tmpl.find(kRefs[i - 1]);
      if (at == std::string_view::npos || m.size() <= i) continue;
      candidate = std::string(tmpl.substr(0, at)) + m[i] + std::string(tmpl.substr(at + 2));
    }
    if (!candidate.empty()) return candidate;
  }
  return "";
}

FoundMatches findMatches(std::string_view text, const std::vector<const AppRegexp*>& patterns) {
  FoundMatches found;
  for (const AppRegexp* p : patterns) {
    std::size_t before = found.matches.size();
    findAll(*p->regexp, text, found.matches);
    if (found.matches.size() > before && !p->version.empty()) found.version = findVersion(found.matches, p->version);
  }
  return found;
}

std::map<std::string, std::string> cookiesOf(const http::Headers& headers) {
  std::map<std::string, std::string> out;
  for (const auto& value : http::headerValues(headers, "Set-Cookie")) {
    std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    std::string_view name = trim(pair.substr(0, eq));
    std::string_view val = trim(pair.substr(eq + 1));
    if (name.empty()) continue;
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
    out[std::string(name)] = std::string(val);
  }
  return out;
}

velka::Result<std::vector<TechMatch>> analyzePage(const Definitions& defs, const Page& page, bool prefilter) {
  auto doc = parseDocument(page.body);
  if (!doc) return fail(doc.error());

  Candidates cand;
  if (prefilter) {
    std::vector<int> ids;
    bool ok = defs.htmlCandidates(page.body, ids);
    mark(cand.html, ids);
    cand.script.resize(doc->scriptSources.size());
    for (std::size_t i = 0; ok && i < doc->scriptSources.size(); ++i) {
      ok = defs.scriptCandidates(doc->scriptSources[i], ids);
      mark(cand.script[i], ids);
    }
    cand.all = !ok;
  }

  // Header values by lower-case name.
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& [name, value] : page.headers) headers[lower(name)].push_back(value);

  std::vector<TechMatch> out;
  std::vector<const AppRegexp*> one(1);
  for (const App& app : defs.apps()) {
    Evidence ev;
    // 1. HTML.
    std::vector<const AppRegexp*> html;
    for (const auto& p : app.html)
      if (cand.htmlMay(p)) html.push_back(&p);
    if (!html.empty()) ev.add(findMatches(page.body, html));
    // 2. Headers: the version is that of the last value that matched, even an empty one.
    {
      std::string version;
      bool any = false;
      for (const auto& p : app.headers) {
        auto it = headers.find(lower(p.name));
        if (it == headers.end() || it->second.empty() || it->second.front().empty()) continue;
        one[0] = &p;
        for (const auto& value : it->second) {
          if (value.empty()) continue;
          FoundMatches f = findMatches(value, one);
          if (f.matches.empty()) continue;
          for (auto& m : f.matches) ev.matches.push_back(std::move(m));
          version = std::move(f.version);
          any = true;
        }
      }
      if (any && !version.empty()) ev.version = std::move(version);
    }
    // 3. The URL.
    if (!app.url.empty()) {
      std::vector<const AppRegexp*> url;
      for (const auto& p : app.url) url.push_back(&p);
      ev.add(findMatches(page.url, url));
    }
    // 4. Script addresses.
    if (!app.script.empty()) {
      for (std::size_t i = 0; i < doc->scriptSources.size(); ++i) {
        std::vector<const AppRegexp*> script;
        for (const auto& p : app.script)
          if (cand.scriptMay(i, p)) script.push_back(&p);
        if (!script.empty()) ev.add(findMatches(doc->scriptSources[i], script));
      }
    }
    // 5. Meta elements by name.
    for (const auto& p : app.meta) {
      auto [from, to] = doc->metaContent.equal_range(p.name);
      one[0] = &p;
      for (auto it = from; it != to; ++it) ev.add(findMatches(it->second, one));
    }
    // 6. Cookies.
    for (const auto& p : app.cookies) {
      auto it = page.cookies.find(p.name);
      if (it == page.cookies.end()) continue;
      one[0] = &p;
      ev.add(findMatches(it->second, one));
    }
    if (ev.matches.empty()) continue;
    out.push_back({&app, app.name, std::move(ev.matches), std::move(ev.version)});
    for (const auto& implied : app.implies) {
      int idx = defs.find(implied);
      if (idx < 0) continue;
      const App& other = defs.apps()[static_cast<std::size_t>(idx)];
      out.push_back({&other, other.name, {}, ""});
    }
  }
  return out;
}

Fingerprint WebAnalyzer::process(std::string_view rawUrl) const {
  Fingerprint result;
  std::string url(rawUrl);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  result.host = url;
  auto started = std::chrono::steady_clock::now();

  Page page;
  page.url = url;
  http::Request request;
  request.url = url;
  request.headers.emplace_back("Accept", "*/*");
  net::SendOptions options;
  // The patterns look at the page, not at whatever a server keeps sending (or inflating): the
  // transfer ends once the prefix is in.
  options.maxBodyBytes = kMaxPageBytes;
  bool headersIn = false;
  options.onStatus = [&headersIn](long) { headersIn = true; };
  options.sink = [&page](std::string_view chunk) {
    page.body.append(chunk);
    return true;
  };
  auto answer = client_->send(request, options);
  if (answer) {
    page.headers = std::move(answer->headers);
    page.cookies = cookiesOf(page.headers);
  } else if (!headersIn) {
    result.error = Error::wrap(answer.error(), "Failed to retrieve");
  }
  // A body cut short (time-out, connection closed, broken chunked coding) is analysed as far as
  // it came, without headers and cookies.
  if (!result.error) {
    auto matches = analyzePage(*defs_, page);
    if (matches) {
      result.matches = std::move(*matches);
    } else {
      result.error = matches.error();
    }
  }
  result.duration = std::chrono::steady_clock::now() - started;
  return result;
}

}  // namespace velka::web
