// The PDF: A4 pages laid out by Pango and drawn by cairo, which writes text
// as text (selectable, searchable) and embeds only the glyphs used. Every
// paragraph flows line by line, so a page breaks between lines, never
// through one, and a speaker line is never left alone at a page's foot.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "export/writers.hpp"

namespace skivra::server::exports {
namespace {

// Points.
constexpr double kPageWidth = 595.276;
constexpr double kPageHeight = 841.890;
constexpr double kMargin = 56.693;  // 2 cm
constexpr double kBottom = kPageHeight - kMargin;

// WenQuanYi Micro Hei covers Latin, Chinese and Japanese in one small font;
// a missing font falls back to what fontconfig finds.
constexpr std::string_view kFamily = "WenQuanYi Micro Hei";
constexpr double kGrey = 0x6b / 255.0;
constexpr guint16 kGrey16 = 0x6b6b;

struct Style {
  double size;
  bool bold;
  bool grey;
  double space_after;
};
constexpr Style kTitle{16, true, false, 4};
constexpr Style kDetails{9, false, true, 16};
constexpr Style kLabel{9, false, false, 2};
constexpr Style kText{10.5, false, false, 8};

double points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

struct LayoutFree {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

// A layout of the page's text width in one style.
Layout make_layout(cairo_t* cr, const Style& style) {
  Layout layout(pango_cairo_create_layout(cr));
  // Metrics as designed, not rounded to a screen's pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(layout.get());

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, std::string(kFamily).c_str());
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_width(layout.get(), static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  // Chinese and Japanese have no blanks to break at.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  return layout;
}

// The cursor down the pages.
class Pages {
 public:
  explicit Pages(cairo_t* cr) : cr_(cr) {}

  // Starts a new page unless `height` fits below the cursor.
  void keep(double height) {
    if (y_ + height > kBottom && y_ > kMargin) {
      cairo_show_page(cr_);
      y_ = kMargin;
    }
  }

  void flow(PangoLayout* layout, const Style& style) {
    cairo_set_source_rgb(cr_, style.grey ? kGrey : 0, style.grey ? kGrey : 0,
                         style.grey ? kGrey : 0);
    PangoLayoutIter* line = pango_layout_get_iter(layout);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(line, nullptr, &logical);
      keep(points(logical.height));
      const double baseline = points(pango_layout_iter_get_baseline(line) - logical.y);
      cairo_move_to(cr_, kMargin + points(logical.x), y_ + baseline);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(line));
      y_ += points(logical.height);
    } while (pango_layout_iter_next_line(line));
    pango_layout_iter_free(line);
    y_ += style.space_after;
  }

 private:
  cairo_t* cr_;
  double y_ = kMargin;
};

double first_line_height(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
  return points(logical.height);
}

// The label's text with the speaker in bold and the time in grey.
void set_label(PangoLayout* layout, const std::string& speaker, const std::string& start) {
  const std::string gap = speaker.empty() || start.empty() ? "" : "  ";
  const std::string text = speaker + gap + start;
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  PangoAttrList* attributes = pango_attr_list_new();
  PangoAttribute* bold = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
  bold->end_index = static_cast<guint>(speaker.size());
  pango_attr_list_insert(attributes, bold);
  PangoAttribute* grey = pango_attr_foreground_new(kGrey16, kGrey16, kGrey16);
  grey->start_index = static_cast<guint>(speaker.size() + gap.size());
  pango_attr_list_insert(attributes, grey);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
}

void set_text(PangoLayout* layout, const std::string& text) {
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
}

void draw(cairo_t* cr, const Document& document) {
  Pages pages(cr);
  const Layout title = make_layout(cr, kTitle);
  set_text(title.get(), document.title);
  pages.flow(title.get(), kTitle);
  if (!document.details.empty()) {
    const Layout details = make_layout(cr, kDetails);
    set_text(details.get(), document.details);
    pages.flow(details.get(), kDetails);
  }
  const Layout label = make_layout(cr, kLabel);
  const Layout text = make_layout(cr, kText);
  for (const Entry& entry : document.entries) {
    set_text(text.get(), entry.text);
    const std::string start = document.start_of(entry);
    if (!entry.speaker.empty() || !start.empty()) {
      set_label(label.get(), entry.speaker, start);
      pages.keep(first_line_height(label.get()) + kLabel.space_after +
                 first_line_height(text.get()));
      pages.flow(label.get(), kLabel);
    }
    pages.flow(text.get(), kText);
  }
}

std::string cairo_failure(cairo_status_t status, const std::filesystem::path& file) {
  return "pdf: cannot write " + file.string() + ": " + cairo_status_to_string(status);
}

}  // namespace

base::Status write_pdf(const Document& document, const std::filesystem::path& file) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, document.title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Skivra");
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) draw(cr, document);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the fonts and the document's trailer.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(cairo_failure(status, file));
  return {};
}

}  // namespace skivra::server::exports
