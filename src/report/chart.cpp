#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "report/assets.h"
#include "report/cairo_library.h"
#include "report/fonts.h"
#include "report/report.h"

namespace velka::report {

// ---- fonts -----------------------------------------------------------------------------------

namespace {

struct FontSet {
  FT_Library lib = nullptr;
  cairo_font_face_t* faces[4] = {};
  bool ok = false;
};

FontSet& fontSet() {
  static FontSet set;
  static std::once_flag once;
  std::call_once(once, [] {
    if (FT_Init_FreeType(&set.lib) != 0) return;
    const std::string_view files[4] = {assets::fontRegular(), assets::fontBold(), assets::fontBoldItalic(),
                                       assets::fontItalic()};
    for (int i = 0; i < 4; ++i) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(set.lib, reinterpret_cast<const FT_Byte*>(files[i].data()),
                             static_cast<FT_Long>(files[i].size()), 0, &face) != 0)
        return;
      set.faces[i] = cairo_ft_font_face_create_for_ft_face(face, 0);
    }
    set.ok = true;
  });
  return set;
}

}  // namespace

cairo_font_face_t* notoSans(FontStyle style) {
  FontSet& s = fontSet();
  if (!s.ok) return nullptr;
  return s.faces[static_cast<int>(style)];
}

// ---- annotations -----------------------------------------------------------------------------

Annotations annotate(const std::vector<double>& ys) {
  Annotations a;
  if (ys.empty() || std::all_of(ys.begin(), ys.end(), [&](double v) { return v == ys.front(); })) return a;
  double highest = 0, lowest = 0;
  std::size_t hi = 0, lo = 0;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    const double v = ys[i];
    if (v > highest) {
      highest = v;
      hi = i;
      if (lowest == 0) {
        lowest = v;
        lo = i;
      }
    }
    if (v < lowest) {
      lowest = v;
      lo = i;
    }
  }
  a.lowest = lo;
  if (highest > 0) a.highest = hi;
  return a;
}

// ---- drawing ---------------------------------------------------------------------------------

namespace {

constexpr double kPadTop = 40, kPadSide = 20, kPadBottom = 20;
constexpr double kTickFont = 13, kNameFont = 15;

void setFont(cairo_t* cr, double size, FontStyle style = FontStyle::Regular) {
  if (auto* f = notoSans(style)) cairo_set_font_face(cr, f);
  cairo_set_font_size(cr, size);
}

double textWidth(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// Text with its left end (rotation 0) or its right end (rotated) at x, baseline at y.
void text(cairo_t* cr, double x, double y, const std::string& s) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

void centred(cairo_t* cr, double cx, double y, const std::string& s) { text(cr, cx - textWidth(cr, s) / 2, y, s); }

// A round step for about `ticks` intervals up to `max`.
double niceStep(double max, int ticks) {
  const double raw = max / ticks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  const double nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
  return nice * mag;
}

std::string valueLabel(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return fmt::format("{}", static_cast<long long>(std::llround(v)));
  return fmt::format("{:.6g}", v);
}

struct YAxis {
  double max = 1, step = 1;
  std::vector<double> ticks;
};

YAxis yAxis(const std::vector<double>& ys) {
  YAxis a;
  double m = 0;
  for (double v : ys) m = std::max(m, v);
  if (m <= 0) m = 1;
  a.step = niceStep(m, 6);
  a.max = std::ceil(m / a.step - 1e-9) * a.step;
  if (a.max < m) a.max += a.step;
  for (int i = 0; i * a.step <= a.max + a.step / 2; ++i) a.ticks.push_back(i * a.step);
  return a;
}

struct Frame {
  double left, right, top, bottom;
};

// White background, the Y axis with its ticks, grid lines and name; gives the plot frame.
Frame drawYAxis(cairo_t* cr, double w, double h, double xTickSpace, const YAxis& ya, const std::string& name) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  setFont(cr, kTickFont);
  double labelW = 0;
  for (double t : ya.ticks) labelW = std::max(labelW, textWidth(cr, valueLabel(t)));
  Frame f{kPadSide + 28 + labelW + 8, w - kPadSide - 10, kPadTop, h - kPadBottom - 26 - xTickSpace};
  for (double t : ya.ticks) {
    const double y = f.bottom - (t / ya.max) * (f.bottom - f.top);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, f.left, y);
    cairo_line_to(cr, f.right, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    const std::string l = valueLabel(t);
    text(cr, f.left - 8 - textWidth(cr, l), y + 4, l);
  }
  // Axis lines.
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, f.left, f.top);
  cairo_line_to(cr, f.left, f.bottom);
  cairo_line_to(cr, f.right, f.bottom);
  cairo_stroke(cr);
  // Axis name, turned.
  setFont(cr, kNameFont);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_save(cr);
  cairo_translate(cr, kPadSide + 16, (f.top + f.bottom) / 2 + textWidth(cr, name) / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, name);
  cairo_restore(cr);
  return f;
}

void drawAnnotation(cairo_t* cr, double x, double y, const std::string& label, const Frame& f) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_arc(cr, x, y, 5, 0, 2 * M_PI);
  cairo_fill(cr);
  setFont(cr, kTickFont);
  const double tw = textWidth(cr, label);
  double bx = x + 10, by = y - 30;
  if (bx + tw + 12 > f.right) bx = x - 10 - tw - 12;
  if (by < f.top - 30) by = y + 10;
  cairo_rectangle(cr, bx, by, tw + 12, 22);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, bx + 6, by + 16, label);
}

Status drawLine(cairo_t* cr, const ChartInfo& info, const std::vector<double>& xs, const std::vector<std::string>& labels,
                const std::vector<bool>& labelled, const std::vector<double>& ys, double w, double h) {
  const YAxis ya = yAxis(ys);
  setFont(cr, kTickFont);
  double tickSpace = 0;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labelled[i]) tickSpace = std::max(tickSpace, textWidth(cr, labels[i]));
  const Frame f = drawYAxis(cr, w, h, tickSpace + 10, ya, info.yLabel);
  double xmin = *std::min_element(xs.begin(), xs.end()), xmax = *std::max_element(xs.begin(), xs.end());
  if (xmax == xmin) {
    xmin -= 1;
    xmax += 1;
  }
  auto px = [&](double x) { return f.left + 10 + (x - xmin) / (xmax - xmin) * (f.right - f.left - 20); };
  auto py = [&](double y) { return f.bottom - (y / ya.max) * (f.bottom - f.top); };
  // X ticks, labels turned by 90 degrees.
  setFont(cr, kTickFont);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!labelled[i]) continue;
    const double x = px(xs[i]);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x, f.bottom);
    cairo_line_to(cr, x, f.bottom + 5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_save(cr);
    cairo_translate(cr, x + 4, f.bottom + 8 + textWidth(cr, labels[i]));
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, labels[i]);
    cairo_restore(cr);
  }
  setFont(cr, kNameFont);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  centred(cr, (f.left + f.right) / 2, h - kPadBottom - 4, info.xLabel);
  // The series.
  cairo_set_source_rgba(cr, 0x00 / 255.0, 0x74 / 255.0, 0xD9 / 255.0, 64 / 255.0);
  cairo_move_to(cr, px(xs[0]), f.bottom);
  for (std::size_t i = 0; i < xs.size(); ++i) cairo_line_to(cr, px(xs[i]), py(ys[i]));
  cairo_line_to(cr, px(xs.back()), f.bottom);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0x00 / 255.0, 0x74 / 255.0, 0xD9 / 255.0, 1.0);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i == 0)
      cairo_move_to(cr, px(xs[i]), py(ys[i]));
    else
      cairo_line_to(cr, px(xs[i]), py(ys[i]));
  }
  cairo_stroke(cr);
  const Annotations a = annotate(ys);
  if (a.lowest) drawAnnotation(cr, px(xs[*a.lowest]), py(ys[*a.lowest]), "Lowest " + info.yLabel, f);
  if (a.highest) drawAnnotation(cr, px(xs[*a.highest]), py(ys[*a.highest]), "Highest " + info.yLabel, f);
  return {};
}

Status drawBars(cairo_t* cr, const ChartInfo& info, const std::vector<std::string>& names,
                const std::vector<double>& ys, double w, double h) {
  const YAxis ya = yAxis(ys);
  const Frame f = drawYAxis(cr, w, h, 0, ya, info.yLabel);
  const double slot = (f.right - f.left) / static_cast<double>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const double cx = f.left + slot * (static_cast<double>(i) + 0.5);
    const double top = f.bottom - (ys[i] / ya.max) * (f.bottom - f.top);
    cairo_rectangle(cr, cx - 30, top, 60, f.bottom - top);
    cairo_set_source_rgb(cr, 0x00 / 255.0, 0x74 / 255.0, 0xD9 / 255.0);
    cairo_fill(cr);
    setFont(cr, kTickFont);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    centred(cr, cx, f.bottom + 18, names[i]);
  }
  return {};
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

Error exportError(const std::string& chart, const std::string& reason) {
  Error e(std::string(kExportErrorKind), fmt::format("failed for '{}', reason: {}", chart, reason));
  e.set("ChartName", chart);
  e.set("Reason", reason);
  return e;
}

std::string dayLabel(const logs::Time& t) {
  const logs::Civil c = logs::civil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

}  // namespace

Status Chart::draw(void* context) const {
  auto* cr = static_cast<cairo_t*>(context);
  const double w = width(), h = height();
  return std::visit(
      [&](const auto& xs) -> Status {
        using T = std::decay_t<decltype(xs)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return fail(std::string(kUnsupportedData));
        } else {
          if (xs.empty() || ys_.empty()) return fail(std::string(kEmptyData));
          if (xs.size() != ys_.size()) return fail(std::string(kSizeMismatch));
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            return drawBars(cr, info_, xs, ys_, w, h);
          } else if constexpr (std::is_same_v<T, std::vector<logs::Time>>) {
            std::vector<double> x;
            std::vector<std::string> labels;
            std::vector<bool> labelled;
            const std::size_t every = (xs.size() + 39) / 40;
            for (std::size_t i = 0; i < xs.size(); ++i) {
              x.push_back(static_cast<double>(xs[i].sec));
              labels.push_back(dayLabel(xs[i]));
              labelled.push_back(i % every == 0);
            }
            return drawLine(cr, info_, x, labels, labelled, ys_, w, h);
          } else {
            // One tick per point at its X value, labelled with its position.
            std::vector<std::string> labels;
            for (std::size_t i = 0; i < xs.size(); ++i) labels.push_back(fmt::format("{}:00", i));
            return drawLine(cr, info_, xs, labels, std::vector<bool>(xs.size(), true), ys_, w, h);
          }
        }
      },
      xs_);
}

Result<std::string> Chart::toPNG() const {
  if (auto loaded = loadRenderer(); !loaded) return fail(exportError(info_.title, loaded.error().text()));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width(), height());
  cairo_t* cr = cairo_create(s);
  Status drawn = draw(cr);
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  std::string png;
  if (drawn && st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png_stream(s, appendToString, &png);
  cairo_surface_destroy(s);
  if (!drawn) {
    if (drawn.error().text() == kUnsupportedData) return fail(drawn.error());
    return fail(exportError(info_.title, drawn.error().text()));
  }
  if (st != CAIRO_STATUS_SUCCESS) return fail(exportError(info_.title, cairo_status_to_string(st)));
  return png;
}

Status Chart::exportToPNG(const std::string& path) const {
  auto png = toPNG();
  if (!png) return fail(png.error());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto w = fs::writeFileAtomic(path, *png, 0666 & ~mask);
  if (!w) return fail(exportError(info_.title, w.error().text()));
  return {};
}

}  // namespace velka::report
