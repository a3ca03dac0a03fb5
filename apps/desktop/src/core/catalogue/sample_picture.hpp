// The generated picture of the sample products: a coloured tile with a title and a subtitle.
#pragma once

#include <string>
#include <string_view>

namespace kv::catalogue {

// A 256 x 256 SVG document of five lines. A title of more than 14 characters (code points) is
// cut to 13 and "…". Title and subtitle go in as they are, so callers pass plain text only.
std::string sample_product_svg(std::string_view title, std::string_view colour,
                               std::string_view subtitle);

}  // namespace kv::catalogue
