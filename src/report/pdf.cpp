// The report document: an A4 PDF drawn with cairo in millimetres.

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "logs/timeseries.h"
#include "report/assets.h"
#include "report/cairo_library.h"
#include "report/fonts.h"
#include "report/report.h"

namespace velka::report {

namespace {

constexpr double kPageW = 210, kPageH = 297;  // A4, millimetres
constexpr double kPtPerMm = 72.0 / 25.4;
constexpr double kMarginLeft = 10, kMarginTop = 20, kMarginRight = 10;

struct PngSource {
  std::string_view data;
  std::size_t pos = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* s = static_cast<PngSource*>(closure);
  if (s->data.size() - s->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, s->data.data() + s->pos, length);
  s->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* loadPng(std::string_view data) {
  PngSource src{data};
  return cairo_image_surface_create_from_png_stream(readPng, &src);
}

struct Sink {
  fs::AtomicFile* file;
  bool failed = false;
};

cairo_status_t writeSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* s = static_cast<Sink*>(closure);
  if (!s->file->write(std::string_view(reinterpret_cast<const char*>(data), length))) {
    s->failed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// A page writer with the document's few operations, in millimetres and points.
class Page {
 public:
  explicit Page(cairo_t* cr) : cr_(cr) {}

  void font(double pt) {
    if (auto* f = notoSans(FontStyle::Regular)) cairo_set_font_face(cr_, f);
    cairo_set_font_size(cr_, pt / kPtPerMm);
    size_ = pt / kPtPerMm;
  }
  double width(const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
  }
  // A single line cell of height 0 at the current position: baseline 0.3 font sizes below.
  void centred(double y, const std::string& s) {
    cairo_move_to(cr_, kPageW / 2 - width(s) / 2, y + 0.3 * size_);
    cairo_show_text(cr_, s.c_str());
  }
  void at(double x, double y, const std::string& s) {
    cairo_move_to(cr_, x, y + 0.3 * size_);
    cairo_show_text(cr_, s.c_str());
  }
  // A multi-line cell from the left margin to the right margin, words wrapped.
  void paragraph(double y, double lineHeight, const std::string& s) {
    const double maxW = kPageW - kMarginLeft - kMarginRight - 2;
    std::string line;
    double baseline = y + lineHeight / 2 + 0.3 * size_;
    std::size_t i = 0;
    auto flush = [&] {
      cairo_move_to(cr_, kMarginLeft + 1, baseline);
      cairo_show_text(cr_, line.c_str());
      baseline += lineHeight;
      line.clear();
    };
    while (i < s.size()) {
      std::size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      const std::string word = s.substr(i, j - i);
      const std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && width(candidate) > maxW) {
        flush();
        line = word;
      } else {
        line = candidate;
      }
      i = j + 1;
    }
    if (!line.empty()) flush();
  }
  void image(cairo_surface_t* img, double x, double y, double w) {
    const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
    const double h = w * ih / iw;
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, w / iw, h / ih);
    cairo_set_source_surface(cr_, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BEST);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }
  void colour(int r, int g, int b) { cairo_set_source_rgb(cr_, r / 255.0, g / 255.0, b / 255.0); }

 private:
  cairo_t* cr_;
  double size_ = 0;
};

void footer(Page& p, cairo_surface_t* logo, int number, int pages) {
  p.font(12);
  p.colour(97, 97, 97);
  p.at(kPageW - 30, kPageH - 10, fmt::format("{} of {}", number, pages));
  p.image(logo, 20, kPageH - 15, kPageW / 8);
}

}  // namespace

void Charts::addChart(std::string title, std::string description, std::string xLabel, std::string yLabel, XValues xs,
                      std::vector<double> ys) {
  if (err_) return;
  const std::size_t n = std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return SIZE_MAX;
        else
          return v.size();
      },
      xs);
  if (n == SIZE_MAX) {
    err_ = Error(std::string(kInvalidAxis));
    return;
  }
  if (n == 0 || ys.empty()) {
    err_ = Error(std::string(kEmptyData));
    return;
  }
  if (n != ys.size()) {
    err_ = Error(std::string(kSizeMismatch));
    return;
  }
  charts_.emplace_back(ChartInfo{std::move(title), std::move(description), std::move(xLabel), std::move(yLabel)},
                       std::move(xs), std::move(ys));
}

Status Charts::exportToPDF(const std::string& path) const {
  if (err_) return fail(*err_);
  if (auto loaded = loadRenderer(); !loaded) return fail(loaded.error());
  if (!notoSans(FontStyle::Regular)) return fail(Error("cannot load the embedded Noto Sans font"));
  // Render every chart before anything is written, so chart errors leave no file.
  std::vector<cairo_surface_t*> images;
  struct Release {
    std::vector<cairo_surface_t*>& v;
    cairo_surface_t* logo = nullptr;
    ~Release() {
      for (auto* s : v) cairo_surface_destroy(s);
      if (logo) cairo_surface_destroy(logo);
    }
  } release{images};
  for (const auto& c : charts_) {
    auto png = c.toPNG();
    if (!png) return fail(png.error());
    cairo_surface_t* img = loadPng(*png);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(img);
      return fail(Error(fmt::format("failed for '{}', reason: {}", c.info().title, "image could not be read")));
    }
    images.push_back(img);
  }
  release.logo = loadPng(assets::logoPng());
  if (cairo_surface_status(release.logo) != CAIRO_STATUS_SUCCESS) return fail(Error("cannot read the embedded logo"));

  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto file = fs::AtomicFile::create(path, 0666 & ~mask);
  if (!file) return fail(file.error());
  Sink sink{file->get()};
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(writeSink, &sink, kPageW * kPtPerMm, kPageH * kPtPerMm);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "velka");
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kPtPerMm, kPtPerMm);
  Page p(cr);
  const int pages = 1 + static_cast<int>(charts_.size());

  // Cover page.
  p.colour(0, 0, 0);
  p.font(30);
  const double logoY = kPageH / 4;
  p.image(release.logo, 60, logoY, kPageW - 120);
  double y = 10 + kPageH / 2;  // the first page's position starts at the default top margin
  p.colour(0, 0, 0);
  p.font(30);
  p.centred(y, title_);
  y += 15;
  p.centred(y, subtitle_);
  y += 38;
  std::size_t start = 0;
  while (start <= description_.size()) {
    std::size_t nl = description_.find('\n', start);
    if (nl == std::string::npos) nl = description_.size();
    p.font(11);
    y += 5;
    p.centred(y, description_.substr(start, nl - start));
    start = nl + 1;
  }
  footer(p, release.logo, 1, pages);
  cairo_show_page(cr);

  for (std::size_t i = 0; i < charts_.size(); ++i) {
    const auto& info = charts_[i].info();
    p.colour(0, 0, 0);
    p.font(16);
    p.centred(kMarginTop, info.title);
    p.image(images[i], 10, 40, kPageW - 20);
    p.colour(0, 0, 0);
    p.font(12);
    p.paragraph(kMarginTop + kPageH / 2, 5, info.description);
    footer(p, release.logo, static_cast<int>(i) + 2, pages);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // After a failed write, commit() gives that write's error and leaves no file.
  if (sink.failed) return (*file)->commit();
  if (st != CAIRO_STATUS_SUCCESS) return fail(Error(std::string("writing the PDF: ") + cairo_status_to_string(st)));
  return (*file)->commit();
}

}  // namespace velka::report
