#include "logs/process.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "logs/fileutil.h"

namespace velka::logs {

namespace {

constexpr int kDeduceLines = 15;

// Calls fn(line) for each complete line (line feed included) that starts inside [begin, end)
// of the file, until fn returns false. A last line without a line feed is not handed over.
// False when a read failed.
template <typename F>
bool forEachLine(int fd, std::int64_t begin, std::int64_t end, F&& fn) {
  std::size_t cap = 1 << 20;
  std::unique_ptr<char[]> buf(new char[cap]);
  bool skipping = begin > 0;  // the line holding byte begin-1 belongs to the previous range
  std::int64_t off = skipping ? begin - 1 : begin;  // file offset of buf[0]
  std::size_t head = 0, tail = 0, scan = 0;
  bool eof = false;
  for (;;) {
    if (scan < tail) {
      const void* nl = std::memchr(buf.get() + scan, '\n', tail - scan);
      if (nl) {
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get()) + 1;
        if (skipping) {
          skipping = false;
        } else {
          if (off + static_cast<std::int64_t>(head) >= end) return true;
          if (!fn(std::string_view(buf.get() + head, lineEnd - head))) return true;
        }
        head = scan = lineEnd;
        continue;
      }
      scan = tail;
    }
    if (!skipping && off + static_cast<std::int64_t>(head) >= end) return true;
    if (eof) return true;
    if (head > 0) {
      std::memmove(buf.get(), buf.get() + head, tail - head);
      off += static_cast<std::int64_t>(head);
      tail -= head;
      scan -= head;
      head = 0;
    }
    if (tail == cap) {
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), tail);
      buf = std::move(bigger);
      cap *= 2;
    }
    ssize_t n = ::pread(fd, buf.get() + tail, cap - tail, off + static_cast<std::int64_t>(tail));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) eof = true;
    tail += static_cast<std::size_t>(n);
  }
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

bool accepts(const std::vector<std::string>& types, const std::string& name) {
  return types.empty() || std::find(types.begin(), types.end(), name) != types.end();
}

struct Bounds {
  std::optional<Time> start, end;
  bool keep(const Time& t) const { return (!start || !(t < *start)) && (!end || !(t > *end)); }
};

// Hourly aggregates of one byte range, merged into the shared series when the range is done.
// They are merged in the order of their first lines, as if every line were added in turn: a
// daily bucket keeps the zone of the first hour added to it, so any other order (the map's)
// would make the daily series, and the report's charts, depend on how the file was split.
struct LocalSeries {
  std::unordered_map<std::int64_t, AggregateLogLine> hours;
  std::vector<std::int64_t> order;  // the hours' keys by their first line
  std::optional<Time> first, last;
  std::int64_t lastKey = LLONG_MIN;
  AggregateLogLine* lastBucket = nullptr;

  void add(const LineView& v) {
    const Time& t = v.date;
    if (!first || t < *first) first = t;
    if (!last || t > *last) last = t;
    const Time bt = t.truncate(3600);
    const std::int64_t key = bt.sec;
    if (key != lastKey) {
      auto [it, inserted] = hours.try_emplace(key);
      if (inserted) {
        it->second.time = bt;
        order.push_back(key);
      }
      lastBucket = &it->second;
      lastKey = key;
    }
    AggregateLogLine& b = *lastBucket;
    b.transactionCount += 1;
    b.bytes += v.size;
    if (b.users.find(v.user) == b.users.end()) b.users.emplace(v.user);
  }

  void mergeInto(TimeSeries& series) {
    if (first) series.extend(*first);
    if (last) series.extend(*last);
    for (std::int64_t key : order) {
      AggregateLogLine& bucket = hours.at(key);
      bucket.userCount = static_cast<std::int64_t>(bucket.users.size());
      series.addBucket(bucket);
    }
  }
};

// Parses the lines of one byte range of a file.
struct RangeWork {
  Stats lines;
  LocalSeries series;
  bool readFailed = false;
};

void runRange(int fd, const Parser& parser, std::int64_t begin, std::int64_t end, const Bounds& bounds,
              const std::string& file, RangeWork& out) {
  const bool debug = log::global().enabled(log::Level::Debug);
  std::optional<log::Logger> logger;
  if (debug) logger = log::global().with("file", file).with("type", parser.name());
  std::int64_t lineNo = 0;
  LineView v;
  std::vector<std::string> missing;
  const bool ok = forEachLine(fd, begin, end, [&](std::string_view line) {
    ++lineNo;
    out.lines.total += 1;
    switch (parser.parseView(line, v, debug ? &missing : nullptr)) {
      case ParseOutcome::Ok:
        out.lines.read += 1;
        if (bounds.keep(v.date)) out.series.add(v);
        break;
      case ParseOutcome::MissingFields:
        out.lines.missed += 1;
        if (debug) logger->debugf("Line Number: {:<10} | Error: Missing fields {}", lineNo, joinNames(missing));
        break;
      case ParseOutcome::UnprocessableFields:
        out.lines.missed += 1;
        if (debug) logger->debugf("Line Number: {:<10} | Error: Could not parse fields {}", lineNo, "Date Time");
        break;
    }
    return true;
  });
  out.readFailed = !ok;
}

// One file being analysed: its descriptor stays open until its last range is done.
struct FileJob {
  std::string path;
  int fd = -1;
  const Parser* parser = nullptr;
  int remaining = 0;  // ranges not yet merged (guarded by the shared lock)
  Stats lines;
  ~FileJob() {
    if (fd >= 0) ::close(fd);
  }
};

struct Task {
  std::string path;               // a file to open (when job is empty)
  std::size_t file = 0;           // the file's place in the order of paths
  std::shared_ptr<FileJob> job;   // or a range of an opened file
  std::size_t range = 0;          // the range's place in its file
  std::int64_t begin = 0, end = 0;
};

// The aggregates of the files' ranges, merged into the series strictly in the order of the
// files and of the ranges within each file, whatever order they finish in: a bucket keeps the
// zone of its first line, so merging in finishing order would make the result depend on timing.
class OrderedMerge {
 public:
  explicit OrderedMerge(std::size_t files) : files_(files) {}

  /// The file has `ranges` ranges (none when it is not analysed).
  void setRanges(std::size_t file, std::size_t ranges, TimeSeries& series) {
    files_[file].known = true;
    files_[file].ranges.resize(ranges);
    advance(series);
  }
  void done(std::size_t file, std::size_t range, LocalSeries&& part, TimeSeries& series) {
    files_[file].ranges[range] = std::move(part);
    advance(series);
  }

 private:
  struct File {
    bool known = false;
    std::vector<std::optional<LocalSeries>> ranges;
  };
  void advance(TimeSeries& series) {
    while (file_ < files_.size() && files_[file_].known) {
      auto& f = files_[file_];
      if (range_ == f.ranges.size()) {
        std::vector<std::optional<LocalSeries>>().swap(f.ranges);
        ++file_;
        range_ = 0;
        continue;
      }
      if (!f.ranges[range_]) return;
      f.ranges[range_]->mergeInto(series);
      f.ranges[range_].reset();
      ++range_;
    }
  }

  std::vector<File> files_;
  std::size_t file_ = 0, range_ = 0;  // the next range to merge
};

class Processor {
 public:
  Processor(const ProcessParams& params, Bounds bounds) : params_(params), bounds_(bounds) {}

  void run(std::vector<std::string> paths, const std::function<void(const ExtractResult&)>& onFile) {
    merge_ = OrderedMerge(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) tasks_.push_back(Task{std::move(paths[i]), i, nullptr, 0, 0, 0});
    pending_ = tasks_.size();
    unsigned n = params_.threads ? params_.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    if (pending_ > 0)
      for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { work(); });
    // Per-file results are handed over on this thread, one at a time.
    for (;;) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !done_.empty() || pending_ == 0; });
      if (done_.empty()) break;
      ExtractResult r = std::move(done_.front());
      done_.pop_front();
      lk.unlock();
      if (onFile) onFile(r);
    }
    for (auto& w : workers) w.join();
  }

  TimeSeries series;
  Stats lineStats, fileStats;

 private:
  void work() {
    for (;;) {
      Task t;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !tasks_.empty() || pending_ == 0; });
        if (tasks_.empty()) return;
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (t.job) {
        runTask(t);
      } else if (!openFile(t.file, t.path)) {
        std::lock_guard lk(mu_);
        merge_.setRanges(t.file, 0, series);
      }
      std::lock_guard lk(mu_);
      if (--pending_ == 0) cv_.notify_all();
    }
  }

  void finishFile(ExtractResult r) {
    // Called under mu_.
    lineStats.total += r.lines.total;
    lineStats.read += r.lines.read;
    lineStats.missed += r.lines.missed;
    fileStats.total += 1;
    if (r.err)
      fileStats.missed += 1;
    else
      fileStats.read += 1;
    done_.push_back(std::move(r));
    cv_.notify_all();
  }

  void failFile(const std::string& path, Error err) {
    log::global().withErr(err).debugf("Log extraction failed for file {}", path);
    std::lock_guard lk(mu_);
    finishFile(ExtractResult{path, "", {}, std::move(err)});
  }

  // Opens the file and queues its ranges; false when it is not analysed.
  bool openFile(std::size_t index, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto job = std::make_shared<FileJob>();
    job->path = path;
    job->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (job->fd < 0) return failFile(path, pathError("open", path, errno)), false;
    auto parser = deduceParser(job->fd);
    if (!parser) return failFile(path, parser.error()), false;
    if (!accepts(params_.logTypes, (*parser)->name())) return false;  // skipped: not counted, not reported
    job->parser = *parser;
    if (::fstat(job->fd, &st) != 0) return failFile(path, pathError("stat", path, errno)), false;
    const std::int64_t size = st.st_size;
    // Line numbers in the debug log need the whole file in one range.
    const std::int64_t chunk = std::max<std::int64_t>(params_.chunkBytes, 1);
    std::int64_t ranges = 1;
    if (!log::global().enabled(log::Level::Debug) && size > chunk) ranges = (size + chunk - 1) / chunk;
    std::lock_guard lk(mu_);
    job->remaining = static_cast<int>(ranges);
    merge_.setRanges(index, static_cast<std::size_t>(ranges), series);
    for (std::int64_t i = ranges - 1; i >= 0; --i) {
      const std::int64_t b = i * chunk;
      const std::int64_t e = i == ranges - 1 ? INT64_MAX : (i + 1) * chunk;
      tasks_.push_front(Task{{}, index, job, static_cast<std::size_t>(i), b, e});
    }
    pending_ += static_cast<std::size_t>(ranges);
    cv_.notify_all();
    return true;
  }

  void runTask(const Task& t) {
    RangeWork w;
    runRange(t.job->fd, *t.job->parser, t.begin, t.end, bounds_, t.job->path, w);
    std::lock_guard lk(mu_);
    merge_.done(t.file, t.range, std::move(w.series), series);
    FileJob& j = *t.job;
    j.lines.total += w.lines.total;
    j.lines.read += w.lines.read;
    j.lines.missed += w.lines.missed;
    if (--j.remaining > 0) return;
    ExtractResult r{j.path, j.parser->name(), j.lines, std::nullopt};
    if (j.lines.read == 0) {
      r.err = Error(std::string(kNoExtractableData));
      log::global().withErr(*r.err).debugf("Log extraction failed for file {}", j.path);
    }
    finishFile(std::move(r));
  }

  const ProcessParams& params_;
  Bounds bounds_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::size_t pending_ = 0;
  std::deque<ExtractResult> done_;
  OrderedMerge merge_{0};
};

std::optional<Time> parseBound(const std::string& text, const std::string& layout, const char* what) {
  if (text.empty() || layout.empty()) return std::nullopt;
  std::optional<Time> t;
  if (layout == kDayLayout) t = parseDay(text);
  if (!t)
    log::global()
        .withErr(Error("parsing time \"" + text + "\" as \"" + layout + "\": cannot parse"))
        .errorf("Failed to parse {} date {}", what, text);
  return t;
}

std::vector<std::string> expand(const std::vector<std::string>& locations) {
  std::vector<std::string> out;
  for (const auto& loc : locations) {
    std::string pattern = loc;
    struct stat st;
    if (::lstat(loc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) pattern += "/*";
    glob_t g{};
    const int rc = ::glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g);
    if (rc == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    } else if (rc != GLOB_NOMATCH) {
      log::global().debugf("Bad location {} supplied, skipped", loc);
    }
    ::globfree(&g);
  }
  return out;
}

}  // namespace

Result<const Parser*> deduceParser(int fd) {
  const Parser* found = nullptr;
  int count = 0;
  forEachLine(fd, 0, INT64_MAX, [&](std::string_view line) {
    for (const Parser* p : parsers()) {
      if (p->matches(line)) {
        found = p;
        return false;
      }
    }
    return ++count < kDeduceLines;
  });
  if (!found) return fail(std::string(kUnsupportedLogType));
  return found;
}

ExtractResult extract(const std::string& path, const std::vector<std::string>& logTypes,
                      const std::function<void(const LogLine&)>& onLine) {
  ExtractResult r;
  r.file = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.err = pathError("open", path, errno);
    return r;
  }
  auto parser = deduceParser(fd);
  if (!parser) {
    ::close(fd);
    r.err = parser.error();
    return r;
  }
  r.type = (*parser)->name();
  if (!accepts(logTypes, r.type)) {
    ::close(fd);
    r.err = Error(std::string(kSkippedExtraction));
    return r;
  }
  forEachLine(fd, 0, INT64_MAX, [&](std::string_view line) {
    r.lines.total += 1;
    auto l = (*parser)->parse(line);
    if (l) {
      r.lines.read += 1;
      if (onLine) onLine(*l);
    } else {
      r.lines.missed += 1;
    }
    return true;
  });
  ::close(fd);
  if (r.lines.read == 0) r.err = Error(std::string(kNoExtractableData));
  return r;
}

ProcessResult process(const ProcessParams& params, const std::function<void(const ExtractResult&)>& onFile) {
  Bounds bounds;
  bounds.start = parseBound(params.startDate, params.dateLayout, "start");
  bounds.end = parseBound(params.endDate, params.dateLayout, "end");
  Processor p(params, bounds);
  p.run(expand(params.locations), onFile);
  ProcessResult result;
  result.timeSeries = std::move(p.series);
  result.lines = p.lineStats;
  result.files = p.fileStats;
  result.createdAt = now();
  if (result.files.read == 0) {
    result.err = Error(std::string(kNoProcessableFiles));
  } else if (auto v = result.timeSeries.validate(); !v) {
    result.err = v.error();
  }
  return result;
}

Time now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  time_t s = ts.tv_sec;
  ::localtime_r(&s, &local);
  return Time{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec),
              static_cast<std::int32_t>(local.tm_gmtoff)};
}

}  // namespace velka::logs
