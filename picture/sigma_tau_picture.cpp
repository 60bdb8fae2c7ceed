#include "picture/sigma_tau_picture.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#include "platform/shared_library.h"

namespace picture {

namespace {

// cairo and fontconfig are loaded when the first picture is drawn: linked in, the dynamic
// loader would map and relocate them and the score of libraries they need at every start of
// citac, plots or none, a millisecond each time. The calls below keep the library's names and
// go through this table.
// clang-format off
#define CITAC_CAIRO_FUNCTIONS(F) \
  F(cairo_arc) \
  F(cairo_clip) \
  F(cairo_close_path) \
  F(cairo_create) \
  F(cairo_debug_reset_static_data) \
  F(cairo_destroy) \
  F(cairo_fill) \
  F(cairo_font_options_create) \
  F(cairo_font_options_destroy) \
  F(cairo_font_options_set_hint_metrics) \
  F(cairo_image_surface_create) \
  F(cairo_line_to) \
  F(cairo_move_to) \
  F(cairo_new_path) \
  F(cairo_paint) \
  F(cairo_pdf_surface_create_for_stream) \
  F(cairo_rectangle) \
  F(cairo_restore) \
  F(cairo_rotate) \
  F(cairo_save) \
  F(cairo_select_font_face) \
  F(cairo_set_font_options) \
  F(cairo_set_font_size) \
  F(cairo_set_line_width) \
  F(cairo_set_source_rgb) \
  F(cairo_show_text) \
  F(cairo_status) \
  F(cairo_status_to_string) \
  F(cairo_stroke) \
  F(cairo_surface_destroy) \
  F(cairo_surface_finish) \
  F(cairo_surface_status) \
  F(cairo_surface_write_to_png_stream) \
  F(cairo_svg_surface_create_for_stream) \
  F(cairo_svg_surface_set_document_unit) \
  F(cairo_text_extents) \
  F(cairo_translate)
#define CITAC_FONTCONFIG_FUNCTIONS(F) \
  F(FcFini)
// clang-format on

struct DrawingLibrary {
#define CITAC_POINTER(name) decltype(&::name) name = nullptr;
  CITAC_CAIRO_FUNCTIONS(CITAC_POINTER)
  CITAC_FONTCONFIG_FUNCTIONS(CITAC_POINTER)
#undef CITAC_POINTER
};

// Set, under the drawing lock, before anything is drawn.
const DrawingLibrary* library = nullptr;

// Objects, not functions, so that a call finds them and not, through its arguments' types,
// the library's own declarations.
#define CITAC_FORWARD(name)               \
  constexpr struct {                      \
    template <class... Args>              \
    auto operator()(Args... args) const { \
      return library->name(args...);      \
    }                                     \
  } name{};
CITAC_CAIRO_FUNCTIONS(CITAC_FORWARD)
CITAC_FONTCONFIG_FUNCTIONS(CITAC_FORWARD)
#undef CITAC_FORWARD

struct Loaded {
  DrawingLibrary library;
  std::string why;  // empty once loaded
};

// Opened for good: a program that drew one picture may draw another.
void* Open(const char* soname, std::string& why) {
  return platform::OpenLibrary(soname, "", why);
}

template <class Pointer>
bool Take(void* handle, const char* soname, const char* name, Pointer& to, std::string& why) {
  to = reinterpret_cast<Pointer>(platform::LibraryFunction(handle, soname, name, "", why));
  return to != nullptr;
}

Loaded Load() {
  Loaded l;
  void* const cairo = Open(CITAC_CAIRO_SONAME, l.why);
  void* const fontconfig = cairo ? Open(CITAC_FONTCONFIG_SONAME, l.why) : nullptr;
  if (!fontconfig) return l;
  bool ok = true;
#define CITAC_FROM_CAIRO(name) \
  ok = ok && Take(cairo, CITAC_CAIRO_SONAME, #name, l.library.name, l.why);
#define CITAC_FROM_FONTCONFIG(name) \
  ok = ok && Take(fontconfig, CITAC_FONTCONFIG_SONAME, #name, l.library.name, l.why);
  CITAC_CAIRO_FUNCTIONS(CITAC_FROM_CAIRO)
  CITAC_FONTCONFIG_FUNCTIONS(CITAC_FROM_FONTCONFIG)
#undef CITAC_FROM_FONTCONFIG
#undef CITAC_FROM_CAIRO
  if (ok) l.why.clear();
  return l;
}

// The table, loaded once; null, with why in `why`, when a library or a function is not there.
const DrawingLibrary* LoadDrawingLibrary(std::string& why) {
  static const Loaded loaded = Load();
  why = loaded.why;
  return loaded.why.empty() ? &loaded.library : nullptr;
}

// Distinct in colour and in shape, so that a series reads apart on a grey printout too.
constexpr std::array<Colour, 8> kColours = {{
    {0.00, 0.30, 0.75},
    {0.80, 0.10, 0.10},
    {0.05, 0.55, 0.10},
    {0.90, 0.50, 0.00},
    {0.50, 0.15, 0.65},
    {0.55, 0.35, 0.15},
    {0.00, 0.60, 0.65},
    {0.20, 0.20, 0.20},
}};
enum class Marker { kCircle, kSquare, kTriangleUp, kDiamond, kTriangleDown, kCross, kPlus, kStar };
constexpr int kMarkers = 8;

constexpr double kMarkerSize = 4.5;
constexpr double kDecadeMargin = 0.05;  // a point this close to a decade gets the next one
constexpr char kFont[] = "sans-serif";

bool Positive(double v) {
  return std::isfinite(v) && v > 0;
}

struct Range {
  double lo = INFINITY, hi = -INFINITY;
  void Add(double v) {
    if (!Positive(v)) return;
    lo = std::min(lo, std::log10(v));
    hi = std::max(hi, std::log10(v));
  }
  void Decades(int& first, int& last) const {
    if (lo > hi) {
      first = 0, last = 1;
      return;
    }
    first = static_cast<int>(std::floor(lo - kDecadeMargin));
    last = static_cast<int>(std::ceil(hi + kDecadeMargin));
    if (last <= first) last = first + 1;
  }
};

bool Drawn(const SigmaTauPoint& p) {
  return Positive(p.tau) && Positive(p.value);
}
bool HasBar(const SigmaTauPoint& p) {
  return p.interval && std::isfinite(p.lo) && std::isfinite(p.hi);
}

void SetColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void DrawMarker(cairo_t* cr, Marker m, double x, double y) {
  const double s = kMarkerSize;
  cairo_new_path(cr);
  switch (m) {
    case Marker::kCircle:
      cairo_arc(cr, x, y, s, 0, 2 * std::numbers::pi);
      break;
    case Marker::kSquare:
      cairo_rectangle(cr, x - s * 0.9, y - s * 0.9, s * 1.8, s * 1.8);
      break;
    case Marker::kTriangleUp:
    case Marker::kTriangleDown: {
      const double d = m == Marker::kTriangleUp ? 1 : -1;
      cairo_move_to(cr, x, y - d * s * 1.2);
      cairo_line_to(cr, x + s * 1.1, y + d * s * 0.8);
      cairo_line_to(cr, x - s * 1.1, y + d * s * 0.8);
      cairo_close_path(cr);
      break;
    }
    case Marker::kDiamond:
      cairo_move_to(cr, x, y - s * 1.25);
      cairo_line_to(cr, x + s, y);
      cairo_line_to(cr, x, y + s * 1.25);
      cairo_line_to(cr, x - s, y);
      cairo_close_path(cr);
      break;
    case Marker::kCross:
    case Marker::kPlus:
    case Marker::kStar: {
      cairo_save(cr);
      cairo_set_line_width(cr, 2);
      const bool plus = m != Marker::kCross, cross = m != Marker::kPlus;
      if (cross) {
        cairo_move_to(cr, x - s, y - s);
        cairo_line_to(cr, x + s, y + s);
        cairo_move_to(cr, x - s, y + s);
        cairo_line_to(cr, x + s, y - s);
      }
      if (plus) {
        const double r = s * 1.25;
        cairo_move_to(cr, x - r, y);
        cairo_line_to(cr, x + r, y);
        cairo_move_to(cr, x, y - r);
        cairo_line_to(cr, x, y + r);
      }
      cairo_stroke(cr);
      cairo_restore(cr);
      return;
    }
  }
  cairo_fill(cr);
}

enum class Align { kLeft, kCentre, kRight };

// The font size, at most `size`, at which the text fits `width`.
void FitFont(cairo_t* cr, const std::string& text, double size, double width) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  if (e.x_advance > width) cairo_set_font_size(cr, std::max(size * width / e.x_advance, 4.0));
}

// Text with its baseline at y.
void Text(cairo_t* cr, const std::string& text, double x, double y, Align align) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  const double at = align == Align::kLeft     ? x - e.x_bearing
                    : align == Align::kCentre ? x - e.x_bearing - e.width / 2
                                              : x - e.x_bearing - e.width;
  cairo_move_to(cr, at, y);
  cairo_show_text(cr, text.c_str());
}

// 10 with the exponent raised, its baseline at y.
void Power(cairo_t* cr, int k, double x, double y, Align align, double size) {
  const std::string base = "10", exponent = std::to_string(k);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t b, e;
  cairo_text_extents(cr, base.c_str(), &b);
  cairo_set_font_size(cr, size * 0.72);
  cairo_text_extents(cr, exponent.c_str(), &e);
  const double width = b.x_advance + e.x_advance;
  const double start = align == Align::kLeft     ? x
                       : align == Align::kCentre ? x - width / 2
                                                 : x - width;
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, start, y);
  cairo_show_text(cr, base.c_str());
  cairo_set_font_size(cr, size * 0.72);
  cairo_move_to(cr, start + b.x_advance, y - size * 0.45);
  cairo_show_text(cr, exponent.c_str());
  cairo_set_font_size(cr, size);
}

// Every step-th decade is labelled, so that the labels keep apart however many there are.
int LabelStep(double pixelsADecade, double least) {
  int step = 1;
  while (step * pixelsADecade < least) ++step;
  return step;
}

void DrawAxes(cairo_t* cr, const SigmaTauPicture& pic, const SigmaTauLayout& l) {
  const double xDecade = (l.right - l.left) / (l.xLast - l.xFirst);
  const double yDecade = (l.bottom - l.top) / (l.yLast - l.yFirst);
  // Decade grid lines at the labelled decades; ticks inward from every side, long at decades,
  // short at 2..9 where a decade is wide enough to tell them apart.
  const int xStep = LabelStep(xDecade, 44), yStep = LabelStep(yDecade, 24);
  constexpr double kMinorRoom = 30;
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.82, 0.82, 0.82);
  for (int k = l.xFirst + 1; k < l.xLast; ++k) {
    if (k % xStep != 0) continue;
    const double x = std::round(l.left + (k - l.xFirst) * xDecade) + 0.5;
    cairo_move_to(cr, x, l.top);
    cairo_line_to(cr, x, l.bottom);
  }
  for (int k = l.yFirst + 1; k < l.yLast; ++k) {
    if (k % yStep != 0) continue;
    const double y = std::round(l.bottom - (k - l.yFirst) * yDecade) + 0.5;
    cairo_move_to(cr, l.left, y);
    cairo_line_to(cr, l.right, y);
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const int xMinor = xDecade >= kMinorRoom ? 9 : 1, yMinor = yDecade >= kMinorRoom ? 9 : 1;
  for (int k = l.xFirst; k < l.xLast; ++k)
    for (int d = 1; d <= xMinor; ++d) {
      const double x = l.left + (k - l.xFirst + std::log10(d)) * xDecade;
      const double len = d == 1 ? 8 : 4;
      cairo_move_to(cr, x, l.bottom);
      cairo_line_to(cr, x, l.bottom - len);
      cairo_move_to(cr, x, l.top);
      cairo_line_to(cr, x, l.top + len);
    }
  for (int k = l.yFirst; k < l.yLast; ++k)
    for (int d = 1; d <= yMinor; ++d) {
      const double y = l.bottom - (k - l.yFirst + std::log10(d)) * yDecade;
      const double len = d == 1 ? 8 : 4;
      cairo_move_to(cr, l.left, y);
      cairo_line_to(cr, l.left + len, y);
      cairo_move_to(cr, l.right, y);
      cairo_line_to(cr, l.right - len, y);
    }
  cairo_stroke(cr);
  cairo_rectangle(cr, l.left + 0.5, l.top + 0.5, l.right - l.left - 1, l.bottom - l.top - 1);
  cairo_stroke(cr);

  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const double size = 13;
  for (int k = l.xFirst; k <= l.xLast; ++k)
    if (k % xStep == 0)
      Power(cr, k, l.left + (k - l.xFirst) * xDecade, l.bottom + 22, Align::kCentre, size);
  for (int k = l.yFirst; k <= l.yLast; ++k)
    if (k % yStep == 0)
      Power(cr, k, l.left - 8, l.bottom - (k - l.yFirst) * yDecade + size * 0.35, Align::kRight,
            size);

  cairo_set_font_size(cr, 14);
  Text(cr, pic.xLabel, (l.left + l.right) / 2, l.bottom + 50, Align::kCentre);
  if (!pic.yLabel.empty()) {
    cairo_save(cr);
    cairo_translate(cr, 24, (l.top + l.bottom) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    Text(cr, pic.yLabel, 0, 0, Align::kCentre);
    cairo_restore(cr);
  }
}

void DrawSeries(cairo_t* cr, const SigmaTauPicture& pic, const SigmaTauLayout& l) {
  cairo_save(cr);
  cairo_rectangle(cr, l.left + 1, l.top + 1, l.right - l.left - 2, l.bottom - l.top - 2);
  cairo_clip(cr);
  for (size_t k = 0; k < pic.series.size(); ++k) {
    const std::vector<SigmaTauPoint>& points = pic.series[k].points;
    SetColour(cr, SeriesColour(k));
    // Interval bars with caps; a bound at or below 0 runs out of the frame's bottom.
    cairo_set_line_width(cr, 1.5);
    for (const SigmaTauPoint& p : points) {
      if (!Drawn(p) || !HasBar(p)) continue;
      const double x = l.X(p.tau);
      const double y0 = Positive(p.lo) ? l.Y(p.lo) : l.bottom + 10;
      const double y1 = Positive(p.hi) ? l.Y(p.hi) : l.bottom + 10;
      cairo_move_to(cr, x, y0);
      cairo_line_to(cr, x, y1);
      for (double y : {y0, y1}) {
        cairo_move_to(cr, x - 3.5, y);
        cairo_line_to(cr, x + 3.5, y);
      }
    }
    cairo_stroke(cr);
    // The points joined in their order.
    cairo_set_line_width(cr, 1.2);
    bool joined = false;
    for (const SigmaTauPoint& p : points) {
      if (!Drawn(p)) continue;
      if (joined)
        cairo_line_to(cr, l.X(p.tau), l.Y(p.value));
      else
        cairo_move_to(cr, l.X(p.tau), l.Y(p.value));
      joined = true;
    }
    cairo_stroke(cr);
    const Marker marker = static_cast<Marker>(k % kMarkers);
    for (const SigmaTauPoint& p : points)
      if (Drawn(p)) DrawMarker(cr, marker, l.X(p.tau), l.Y(p.value));
  }
  cairo_restore(cr);
}

void DrawLegend(cairo_t* cr, const SigmaTauPicture& pic, const SigmaTauLayout& l) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  for (size_t k = 0; k < pic.series.size(); ++k) {
    const double y = l.legendY + static_cast<double>(k) * l.legendRow;
    SetColour(cr, SeriesColour(k));
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, l.legendX - 14, y);
    cairo_line_to(cr, l.legendX + 14, y);
    cairo_stroke(cr);
    DrawMarker(cr, static_cast<Marker>(k % kMarkers), l.legendX, y);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double x = l.legendX + 22;
    FitFont(cr, pic.series[k].name, 13, SigmaTauLayout::kWidth - 6 - x);
    Text(cr, pic.series[k].name, x, y + 4.5, Align::kLeft);
  }
}

void DrawTitle(cairo_t* cr, const SigmaTauPicture& pic, const SigmaTauLayout& l) {
  std::string title = pic.file;
  if (!pic.firstStamp.empty() || !pic.lastStamp.empty())
    title += "   " + pic.firstStamp + " \xe2\x80\x93 " + pic.lastStamp;  // an en dash
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Centred over the frame while it fits there, else over the page.
  FitFont(cr, title, 15, SigmaTauLayout::kWidth - 16);
  cairo_text_extents_t e;
  cairo_text_extents(cr, title.c_str(), &e);
  const double half = std::min(e.x_advance / 2, SigmaTauLayout::kWidth / 2 - 8);
  const double centre =
      std::clamp((l.left + l.right) / 2, 8 + half, SigmaTauLayout::kWidth - 8 - half);
  Text(cr, title, centre, l.top - 18, Align::kCentre);
}

void Draw(cairo_t* cr, const SigmaTauPicture& pic) {
  const SigmaTauLayout l = LayoutFor(pic);
  // Text measured alike on every surface: without metrics rounded to whole pixels, which
  // would make a long text wider on the PNG than it was fitted.
  cairo_font_options_t* fonts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fonts, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fonts);
  cairo_font_options_destroy(fonts);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  DrawAxes(cr, pic, l);
  DrawSeries(cr, pic, l);
  DrawLegend(cr, pic, l);
  DrawTitle(cr, pic, l);
}

enum class Format { kSvg, kPng, kPdf, kUnknown };

Format FormatOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return Format::kUnknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg") return Format::kSvg;
  if (ext == "png") return Format::kPng;
  if (ext == "pdf") return Format::kPdf;
  return Format::kUnknown;
}

// The bytes the drawing library writes, with the first failure's errno kept.
struct Sink {
  FILE* file;
  int error = 0;
};
cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
  Sink& sink = *static_cast<Sink*>(closure);
  if (sink.error) return CAIRO_STATUS_WRITE_ERROR;
  if (std::fwrite(data, 1, length, sink.file) != length) {
    sink.error = errno ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Draws into the stream; the drawing library's status at the end.
cairo_status_t Render(const SigmaTauPicture& pic, Format format, Sink& sink) {
  const double w = SigmaTauLayout::kWidth, h = SigmaTauLayout::kHeight;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      format == Format::kSvg   ? cairo_svg_surface_create_for_stream(Write, &sink, w, h)
      : format == Format::kPdf ? cairo_pdf_surface_create_for_stream(Write, &sink, w, h)
                               : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w),
                                                            static_cast<int>(h)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return cairo_surface_status(surface.get());
  // SVG in pixels, so that a viewer shows it at the PNG's size.
  if (format == Format::kSvg) cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  {
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    Draw(cr.get(), pic);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return cairo_status(cr.get());
  }
  if (format == Format::kPng) return cairo_surface_write_to_png_stream(surface.get(), Write, &sink);
  cairo_surface_finish(surface.get());
  return cairo_surface_status(surface.get());
}

PictureResult Failed(PictureStatus status, const std::string& path, const std::string& why) {
  return {status, path + ": " + why};
}

}  // namespace

const char* PictureStatusText(PictureStatus status) {
  switch (status) {
    case PictureStatus::kOk:
      return "written";
    case PictureStatus::kUnknownFormat:
      return "the picture's name must end in .svg, .png or .pdf";
    case PictureStatus::kWriteFailed:
      return "the picture could not be written";
    case PictureStatus::kDrawFailed:
      return "the picture could not be drawn";
  }
  return "unknown picture failure";
}

Colour SeriesColour(size_t k) {
  return kColours[k % kColours.size()];
}

double SigmaTauLayout::X(double tau) const {
  return left + (std::log10(tau) - xFirst) / (xLast - xFirst) * (right - left);
}
double SigmaTauLayout::Y(double value) const {
  return bottom - (std::log10(value) - yFirst) / (yLast - yFirst) * (bottom - top);
}

SigmaTauLayout LayoutFor(const SigmaTauPicture& pic) {
  SigmaTauLayout l;
  l.left = 95;
  l.top = 50;
  l.right = SigmaTauLayout::kWidth - 210;
  l.bottom = SigmaTauLayout::kHeight - 70;
  Range x, y;
  for (const SigmaTauSeries& s : pic.series)
    for (const SigmaTauPoint& p : s.points) {
      if (!Drawn(p)) continue;
      x.Add(p.tau);
      y.Add(p.value);
      if (HasBar(p)) y.Add(p.lo), y.Add(p.hi);
    }
  x.Decades(l.xFirst, l.xLast);
  y.Decades(l.yFirst, l.yLast);
  l.legendX = l.right + 34;
  l.legendY = l.top + 14;  // on a pixel edge, so that the swatch's line of 2 is sharp
  l.legendRow = 22;
  return l;
}

PictureResult WriteSigmaTau(const SigmaTauPicture& pic, const std::string& path) {
  const Format format = FormatOf(path);
  if (format == Format::kUnknown)
    return Failed(PictureStatus::kUnknownFormat, path,
                  PictureStatusText(PictureStatus::kUnknownFormat));
  try {
    std::string why;
    const DrawingLibrary* const loaded = LoadDrawingLibrary(why);
    if (!loaded) return Failed(PictureStatus::kDrawFailed, path, why);
    // Written beside its name and renamed over it once whole.
    const std::string partial = path + ".tmp-" + std::to_string(getpid());
    const int fd =
        open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Failed(PictureStatus::kWriteFailed, path, std::strerror(errno));
    Sink sink{fdopen(fd, "wb")};
    if (!sink.file) {
      const int error = errno;
      close(fd);
      unlink(partial.c_str());
      return Failed(PictureStatus::kWriteFailed, path, std::strerror(error));
    }
    cairo_status_t status;
    {
      // The font caches are let go after each picture: a program draws one or two, and
      // nothing of them then stays allocated to its end. Nothing else here draws with cairo.
      static std::mutex drawing;
      std::lock_guard<std::mutex> lock(drawing);
      library = loaded;
      status = Render(pic, format, sink);
      cairo_debug_reset_static_data();
      FcFini();
    }
    if (std::fflush(sink.file) != 0 && !sink.error) sink.error = errno;
    if (fsync(fileno(sink.file)) != 0 && !sink.error && errno != EINVAL) sink.error = errno;
    if (std::fclose(sink.file) != 0 && !sink.error) sink.error = errno;
    if (sink.error || status != CAIRO_STATUS_SUCCESS) {
      unlink(partial.c_str());
      if (sink.error) return Failed(PictureStatus::kWriteFailed, path, std::strerror(sink.error));
      return Failed(status == CAIRO_STATUS_WRITE_ERROR ? PictureStatus::kWriteFailed
                                                       : PictureStatus::kDrawFailed,
                    path, cairo_status_to_string(status));
    }
    if (rename(partial.c_str(), path.c_str()) != 0) {
      const int error = errno;
      unlink(partial.c_str());
      return Failed(PictureStatus::kWriteFailed, path, std::strerror(error));
    }
    return {};
  } catch (const std::bad_alloc&) {
    return Failed(PictureStatus::kDrawFailed, path, "not enough memory");
  }
}

}  // namespace picture
