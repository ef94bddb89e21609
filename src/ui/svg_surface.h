// SvgSurface: a drawing surface that records the idle drawing as SVG, for
// hosts without a screen and for tests. Text arrives as code page 936 and
// is written as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

namespace tallowmark::ui {

// Text alignment flags of the platform's SetTextAlign.
inline constexpr uint32_t kAlignLeft = 0;
inline constexpr uint32_t kAlignRight = 2;
inline constexpr uint32_t kAlignCenter = 6;
inline constexpr uint32_t kAlignTop = 0;
inline constexpr uint32_t kAlignBottom = 8;
inline constexpr uint32_t kAlignBaseline = 24;

class SvgSurface : public DrawingSurface {
 public:
  SvgSurface(int32_t width, int32_t height) : width_(width), height_(height) {}

  void Rectangle(const Rect& bounds) override;
  void SetTextAlign(uint32_t align) override { align_ = align; }
  void TextOut(int32_t x, int32_t y, std::string_view text) override;

  // Svg: the whole document drawn so far.
  std::string Svg() const;

 private:
  int32_t width_;
  int32_t height_;
  uint32_t align_ = kAlignLeft | kAlignTop;
  std::vector<std::string> elements_;
};

}  // namespace tallowmark::ui
