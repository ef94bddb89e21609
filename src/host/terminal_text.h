// Text for the terminal: columns that line up when names hold Chinese.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmark::host {

// DisplayWidth: the columns a UTF-8 text takes on a terminal: East Asian
// wide characters (CJK ideographs and punctuation, full-width forms, Hangul)
// take two, others one; bytes that are not UTF-8 count one each.
std::size_t DisplayWidth(std::string_view utf8);

// PadRight: `utf8` followed by blanks up to `width` columns (unchanged when
// it is as wide already).
std::string PadRight(std::string_view utf8, std::size_t width);

}  // namespace tallowmark::host
