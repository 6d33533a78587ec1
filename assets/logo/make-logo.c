/* Draws the Velka logo used by the log analysis report: 431 x 147 pixels, transparent
 * background, a blue mark of three rising bars in a rounded square and the word "velka".
 *
 * Build and run (Debian 12, libcairo2-dev and fonts-noto-core installed):
 *   cc -O2 -o /tmp/make-logo assets/logo/make-logo.c $(pkg-config --cflags --libs cairo)
 *   /tmp/make-logo assets/logo/velka-logo.png
 */
#include <cairo.h>
#include <math.h>
#include <stdio.h>

static void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : "velka-logo.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 431, 147);
  cairo_t* cr = cairo_create(s);
  /* The mark. */
  rounded(cr, 8, 8, 131, 131, 28);
  cairo_set_source_rgb(cr, 0x00 / 255.0, 0x74 / 255.0, 0xD9 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  const double bars[3] = {38, 62, 90};
  for (int i = 0; i < 3; ++i) {
    rounded(cr, 30 + i * 32, 118 - bars[i], 22, bars[i], 5);
    cairo_fill(cr);
  }
  /* The word. */
  cairo_select_font_face(cr, "Noto Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 96);
  cairo_set_source_rgb(cr, 0x1F / 255.0, 0x2A / 255.0, 0x37 / 255.0);
  cairo_move_to(cr, 158, 108);
  cairo_show_text(cr, "velka");
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(s, out) != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  cairo_surface_destroy(s);
  return 0;
}
