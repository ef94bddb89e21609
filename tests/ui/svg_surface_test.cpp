/*
 * Checks that SvgSurface records drawing calls as SVG markup. A Control draws onto a surface, and
 * the test searches the produced string for the frame rectangle and the centred greeting. A second
 * test checks how text alignment flags become anchor and baseline attributes, and how special
 * characters in text are escaped.
 */
#include "ui/svg_surface.h"

#include <gtest/gtest.h>

#include "control/control.h"
#include "ui/scripted_ui.h"

namespace tallowmark::ui {
namespace {

// Width and height come from right minus left and bottom minus top (210 − 10 = 200, 120 − 20 =
// 100). The text point is the midpoint of each pair: (10 + 210) / 2 = 110 and (20 + 120) / 2 = 70.
TEST(SvgSurface, IdleDrawingIsTheFrameAndTheCentredGreeting) {
  const struct {
    const char* label;
    Rect bounds;
    const char* rect;
    const char* text_at;
  } cases[] = {
      {"even bounds",
       {10, 20, 210, 120},
       R"(<rect x="10" y="20" width="200" height="100")",
       R"(<text x="110" y="70" )"},
      // The centre uses integer division: (0 + 5) / 2 = 2.
      {"odd sums",
       {0, 0, 5, 7},
       R"(<rect x="0" y="0" width="5" height="7")",
       R"(<text x="2" y="3" )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The control gets no scripted answers and a settings path under a directory that is not
    // expected to exist, so the drawing checked here depends only on the bounds.
    ScriptedUi ui({}, UiTranscript());
    Control control(ui, "/nonexistent/settings.reg");
    // The surface is larger than both bounds, and the expected coordinates come from the bounds
    // alone, not from the surface size.
    SvgSurface surface(300, 200);
    control.Draw(surface, c.bounds);
    const std::string svg = surface.Svg();
    EXPECT_NE(svg.find(c.rect), std::string::npos) << svg;
    EXPECT_NE(
        svg.find(
            std::string(c.text_at) +
            R"(text-anchor="middle" dominant-baseline="alphabetic">Welcome to Tallowmark</text>)"),
        std::string::npos)
        << svg;
    // The frame comes first, the greeting over it.
    EXPECT_LT(svg.find("<rect"), svg.find("<text"));
  }
}

TEST(SvgSurface, AlignmentAndEscaping) {
  SvgSurface surface(10, 10);
  // With no alignment set, text gets anchor start and baseline text-before-edge. The characters <,
  // & and " become the entities &lt;, &amp; and &quot;.
  surface.TextOut(1, 2, "a<b&\"c\"");  // left, top by default
  // Flags combine with bitwise OR: right alignment gives anchor end and bottom alignment gives
  // baseline text-after-edge.
  surface.SetTextAlign(kAlignRight | kAlignBottom);
  surface.TextOut(3, 4, "x");
  const std::string svg = surface.Svg();
  EXPECT_NE(
      svg.find(
          R"(text-anchor="start" dominant-baseline="text-before-edge">a&lt;b&amp;&quot;c&quot;</text>)"),
      std::string::npos)
      << svg;
  EXPECT_NE(
      svg.find(
          R"(<text x="3" y="4" text-anchor="end" dominant-baseline="text-after-edge">x</text>)"),
      std::string::npos)
      << svg;
}

}  // namespace
}  // namespace tallowmark::ui
