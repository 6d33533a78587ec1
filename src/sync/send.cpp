#include "sync/send.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "api/client.h"
#include "api/spool.h"
#include "base/io.h"
#include "base/json.h"
#include "reader/byte_source.h"
#include "reader/file_input.h"
#include "reader/json_reader.h"

namespace velka::sync {

namespace {

// Keeps the answer in an unlinked temporary file: an answer as large as the request must not
// be held in memory while the request still is.
class TempFileOutput : public io::Output {
 public:
  static Result<std::unique_ptr<TempFileOutput>> make() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/velka-answer-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) return fail(reader::systemError("open", path, errno));
    ::unlink(path.c_str());
    auto out = std::unique_ptr<TempFileOutput>(new TempFileOutput(fd));
    return out;
  }
  ~TempFileOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(std::string_view bytes) override {
    if (bytes.size() > api::kMaxSpooledAnswer - written_) {
      full_ = true;
      return false;
    }
    written_ += bytes.size();
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  /// Whether a write failed because the answer grew past api::kMaxSpooledAnswer.
  bool full() const { return full_; }
  /// The written bytes as an input from their start; the output gives up the file.
  Result<std::unique_ptr<io::Input>> input() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return fail(reader::systemError("seek", "answer", errno));
    auto in = std::make_unique<reader::FileInput>(fd_);
    fd_ = -1;
    return std::unique_ptr<io::Input>(std::move(in));
  }

 private:
  explicit TempFileOutput(int fd) : fd_(fd) {}
  int fd_;
  std::size_t written_ = 0;
  bool full_ = false;
};

}  // namespace

Result<std::unique_ptr<io::Input>> postJson(const api::Client& client, std::string_view path, std::string body) {
  auto answer = TempFileOutput::make();
  if (!answer) return fail(std::move(answer.error()));
  {
    auto req = client.newRequest("POST", path);
    if (!req) return fail(std::move(req.error()));
    body.push_back('\n');
    req->body = std::move(body);
    req->headers.insert(req->headers.begin(), {"Content-Type", "application/json"});
    auto res = client.send(*req, api::Target{.writer = answer->get()});
    if (!res && (*answer)->full())
      return fail("the answer of " + std::string(path) + " is larger than " +
                  std::to_string(api::kMaxSpooledAnswer >> 30) + " GiB");
    if (!res) return fail(std::move(res.error()));
  }
  return (*answer)->input();
}

Status forEachAnswer(io::Input& answer, std::string_view typeName,
                     const std::function<Status(nlohmann::ordered_json&&)>& onElement) {
  reader::ByteSource src(answer, "answer");
  reader::JsonDocuments docs(src);
  auto more = docs.more();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return {};
  return docs.nextElements("", typeName, onElement);
}

void releaseFreedMemory() { ::malloc_trim(0); }

void IndentedList::add(const nlohmann::ordered_json& element) {
  text_ += count_++ == 0 ? "[\n  " : ",\n  ";
  text_ += json::encodeIndent(element, "  ", "  ");
}

std::string IndentedList::finish() {
  if (count_ == 0) return "[]";
  text_ += "\n]";
  return std::move(text_);
}

nlohmann::ordered_json sortedMembers(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : value) out.push_back(sortedMembers(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const std::string* k : keys) out[*k] = sortedMembers(value.at(*k));
  return out;
}

}  // namespace velka::sync
