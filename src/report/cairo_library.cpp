#include "report/cairo_library.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/lazy_library.h"

namespace velka::report {

namespace {

LazyLibrary& cairoLibrary() {
  static LazyLibrary library("libcairo.so.2");
  return library;
}

LazyLibrary& freetypeLibrary() {
  static LazyLibrary library("libfreetype.so.6");
  return library;
}

}  // namespace

Status loadRenderer() {
  if (auto ok = cairoLibrary().load(); !ok) return ok;
  return freetypeLibrary().load();
}

}  // namespace velka::report

// --- Forwarders ---------------------------------------------------------------------------------
// Same names and signatures as in the cairo and FreeType headers (the compiler checks them
// against those declarations).

using velka::report::cairoLibrary;
using velka::report::freetypeLibrary;

#define VELKA_FORWARD(ret, name, params, args) \
  ret name params {                             \
    VELKA_LAZY_FUNCTION(cairoLibrary(), name);  \
    return real args;                           \
  }
#define VELKA_FORWARD_FT(ret, name, params, args) \
  ret name params {                                \
    VELKA_LAZY_FUNCTION(freetypeLibrary(), name);  \
    return real args;                              \
  }

extern "C" {

VELKA_FORWARD(void, cairo_arc, (cairo_t* cr, double xc, double yc, double radius, double angle1, double angle2),
              (cr, xc, yc, radius, angle1, angle2))
VELKA_FORWARD(void, cairo_close_path, (cairo_t* cr), (cr))
VELKA_FORWARD(cairo_t*, cairo_create, (cairo_surface_t* target), (target))
VELKA_FORWARD(void, cairo_destroy, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_fill, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_fill_preserve, (cairo_t* cr), (cr))
VELKA_FORWARD(cairo_font_face_t*, cairo_ft_font_face_create_for_ft_face, (FT_Face face, int load_flags),
              (face, load_flags))
VELKA_FORWARD(cairo_pattern_t*, cairo_get_source, (cairo_t* cr), (cr))
VELKA_FORWARD(cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
              (format, width, height))
VELKA_FORWARD(cairo_surface_t*, cairo_image_surface_create_from_png_stream,
              (cairo_read_func_t read_func, void* closure),
              (read_func, closure))
VELKA_FORWARD(int, cairo_image_surface_get_height, (cairo_surface_t* surface), (surface))
VELKA_FORWARD(int, cairo_image_surface_get_width, (cairo_surface_t* surface), (surface))
VELKA_FORWARD(void, cairo_line_to, (cairo_t* cr, double x, double y), (cr, x, y))
VELKA_FORWARD(void, cairo_move_to, (cairo_t* cr, double x, double y), (cr, x, y))
VELKA_FORWARD(void, cairo_paint, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_pattern_set_filter, (cairo_pattern_t* pattern, cairo_filter_t filter), (pattern, filter))
VELKA_FORWARD(cairo_surface_t*, cairo_pdf_surface_create_for_stream,
              (cairo_write_func_t write_func, void* closure, double width_in_points, double height_in_points),
              (write_func, closure, width_in_points, height_in_points))
VELKA_FORWARD(void, cairo_pdf_surface_set_metadata,
              (cairo_surface_t* surface, cairo_pdf_metadata_t metadata, const char* utf8),
              (surface, metadata, utf8))
VELKA_FORWARD(void, cairo_rectangle, (cairo_t* cr, double x, double y, double width, double height),
              (cr, x, y, width, height))
VELKA_FORWARD(void, cairo_restore, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_rotate, (cairo_t* cr, double angle), (cr, angle))
VELKA_FORWARD(void, cairo_save, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_scale, (cairo_t* cr, double sx, double sy), (cr, sx, sy))
VELKA_FORWARD(void, cairo_set_font_face, (cairo_t* cr, cairo_font_face_t* font_face), (cr, font_face))
VELKA_FORWARD(void, cairo_set_font_size, (cairo_t* cr, double size), (cr, size))
VELKA_FORWARD(void, cairo_set_line_join, (cairo_t* cr, cairo_line_join_t line_join), (cr, line_join))
VELKA_FORWARD(void, cairo_set_line_width, (cairo_t* cr, double width), (cr, width))
VELKA_FORWARD(void, cairo_set_source_rgb, (cairo_t* cr, double red, double green, double blue), (cr, red, green, blue))
VELKA_FORWARD(void, cairo_set_source_rgba, (cairo_t* cr, double red, double green, double blue, double alpha),
              (cr, red, green, blue, alpha))
VELKA_FORWARD(void, cairo_set_source_surface, (cairo_t* cr, cairo_surface_t* surface, double x, double y),
              (cr, surface, x, y))
VELKA_FORWARD(void, cairo_show_page, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_show_text, (cairo_t* cr, const char* utf8), (cr, utf8))
VELKA_FORWARD(cairo_status_t, cairo_status, (cairo_t* cr), (cr))
VELKA_FORWARD(const char*, cairo_status_to_string, (cairo_status_t status), (status))
VELKA_FORWARD(void, cairo_stroke, (cairo_t* cr), (cr))
VELKA_FORWARD(void, cairo_surface_destroy, (cairo_surface_t* surface), (surface))
VELKA_FORWARD(void, cairo_surface_finish, (cairo_surface_t* surface), (surface))
VELKA_FORWARD(cairo_status_t, cairo_surface_status, (cairo_surface_t* surface), (surface))
VELKA_FORWARD(cairo_status_t, cairo_surface_write_to_png_stream,
              (cairo_surface_t* surface, cairo_write_func_t write_func, void* closure),
              (surface, write_func, closure))
VELKA_FORWARD(void, cairo_text_extents, (cairo_t* cr, const char* utf8, cairo_text_extents_t* extents),
              (cr, utf8, extents))
VELKA_FORWARD(void, cairo_translate, (cairo_t* cr, double tx, double ty), (cr, tx, ty))

VELKA_FORWARD_FT(FT_Error, FT_Init_FreeType, (FT_Library* library), (library))
VELKA_FORWARD_FT(FT_Error, FT_New_Memory_Face,
                 (FT_Library library, const FT_Byte* file_base, FT_Long file_size, FT_Long face_index, FT_Face* aface),
                 (library, file_base, file_size, face_index, aface))

}  // extern "C"
