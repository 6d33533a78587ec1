#include "base/console/spinner.h"

#include <cctype>

#include "base/console/terminal.h"
#include "base/io.h"

namespace velka::console {

namespace {

std::vector<std::string> splitCharacters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - i);
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool animates(const io::Output* writer) {
  return writer != nullptr && (writer->fd() < 0 || isTerminal(writer->fd()));
}

std::string_view trim(std::string_view s) {
  auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Spinner::Spinner(std::shared_ptr<io::Output> writer, std::string_view frames, std::chrono::milliseconds tick)
    : writer_(std::move(writer)), animated_(animates(writer_.get())), frames_(splitCharacters(frames)), tick_(tick) {}

Spinner::~Spinner() {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(mu_);
    stopSignal_ = true;
    active_ = false;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Spinner::setLabelLocked(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return;
  std::string label(t);
  if (label.size() < label_.size()) label.append(label_.size() - label.size(), ' ');
  label_ = std::move(label);
}

void Spinner::start(std::string_view label) {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(mu_);
    setLabelLocked(label);
    if (active_) return;
    active_ = true;
    stopSignal_ = false;
  }
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { run(); });
}

void Spinner::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (cv_.wait_for(lock, tick_, [&] { return stopSignal_; })) return;
    if (frames_.empty() || !animated_) continue;
    frame_ = (frame_ + 1) % frames_.size();
    if (writer_) writer_->write("\r" + frames_[frame_] + " " + label_ + "  ");
  }
}

void Spinner::clearLineLocked() {
  if (writer_ && animated_) writer_->write("\r" + std::string(characterCount(label_) + 4, ' ') + "\r");
}

void Spinner::stop(std::string_view label) {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(mu_);
    if (!active_) return;
    active_ = false;
    stopSignal_ = true;
    cv_.notify_all();
    clearLineLocked();
    if (!trim(label).empty()) {
      setLabelLocked(label);
      if (writer_) writer_->write(label_ + " " + "  " + "\n");
    }
  }
  if (worker_.joinable()) worker_.join();
}

void Spinner::set(std::string_view frames) {
  std::lock_guard lock(mu_);
  frames_ = splitCharacters(frames);
  frame_ = 0;
}

void Spinner::setWriter(std::shared_ptr<io::Output> writer) {
  std::lock_guard lock(mu_);
  writer_ = std::move(writer);
  animated_ = animates(writer_.get());
}

void Spinner::clearLine() {
  std::lock_guard lock(mu_);
  clearLineLocked();
}

bool Spinner::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

std::string Spinner::label() const {
  std::lock_guard lock(mu_);
  return label_;
}

Spinner& spinner() {
  static Spinner s(io::stderrStream());
  return s;
}

namespace spinners {

void start(std::string_view label) { spinner().start(label); }
void stop(std::string_view label) { spinner().stop(label); }

void disable() {
  spinner().clearLine();
  spinner().setWriter(std::make_shared<io::NullOutput>());
}

void enable() { spinner().setWriter(io::stderrStream()); }

}  // namespace spinners

}  // namespace velka::console
