/*
 * Builds an SVG document as a list of element strings. Rectangle and TextOut each append one
 * element, and SetTextAlign sets the alignment later TextOut calls use. Svg wraps the elements in
 * a root sized by the constructor's width and height.
 */
#include "ui/svg_surface.h"

#include "text/cp936.h"

namespace tallowmark::ui {
namespace {

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string_view Anchor(uint32_t align) {
  // The center value 6 contains the right bit 2, so masking with 6 gives 6 for center, 2 for right
  // and 0 for left.
  switch (align & kAlignCenter) {
    case kAlignCenter: return "middle";
    case kAlignRight: return "end";
    default: return "start";
  }
}

std::string_view Baseline(uint32_t align) {
  // 24 contains the bottom bit 8, so masking with 24 tells baseline from bottom; top (0) falls to
  // the default.
  switch (align & kAlignBaseline) {
    case kAlignBaseline: return "alphabetic";
    case kAlignBottom: return "text-after-edge";
    default: return "text-before-edge";
  }
}

}  // namespace

void SvgSurface::Rectangle(const Rect& bounds) {
  // Widened before subtracting: the bounds come from the host.
  const int64_t width = static_cast<int64_t>(bounds.right) - bounds.left;
  const int64_t height = static_cast<int64_t>(bounds.bottom) - bounds.top;
  elements_.push_back("<rect x=\"" + std::to_string(bounds.left) + "\" y=\"" +
                      std::to_string(bounds.top) + "\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) +
                      "\" fill=\"white\" stroke=\"black\"/>");
}

void SvgSurface::TextOut(int32_t x, int32_t y, std::string_view text) {
  elements_.push_back("<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                      "\" text-anchor=\"" + std::string(Anchor(align_)) +
                      "\" dominant-baseline=\"" + std::string(Baseline(align_)) + "\">" +
                      EscapeXml(Utf8FromGbk(text)) + "</text>");
}

std::string SvgSurface::Svg() const {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_) +
                    "\" height=\"" + std::to_string(height_) + "\">\n";
  // Elements keep drawing order, so later ones paint over earlier ones.
  for (const std::string& element : elements_) out += "  " + element + "\n";
  out += "</svg>\n";
  return out;
}

}  // namespace tallowmark::ui
