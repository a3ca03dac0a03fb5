// The paper a report page asks for, as the desktop window hands it to the print dialog.
#include "shell/page_size.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kv::shell::page_size_of_style;
using kv::shell::PageSize;
using kv::shell::parse_page_size;

TEST(PageSize, PapersLengthsAndOrientations) {
  struct Case {
    const char* css;
    std::optional<PageSize> size;
  };
  const Case cases[] = {
      {"A4 landscape", PageSize{210, 297, true}},
      {"landscape a4", PageSize{210, 297, true}},
      {"A4", PageSize{210, 297, false}},
      // F4 as the reports write it: two lengths and an orientation.
      {"210mm 330mm portrait", PageSize{210, 330, false}},
      {"  210mm   330mm  ", PageSize{210, 330, false}},
      {"33cm 21cm", PageSize{210, 330, true}},
      {"8.5in 11in", PageSize{215.9, 279.4, false}},
      {"letter portrait !important", PageSize{215.9, 279.4, false}},
      {"100mm", PageSize{100, 100, false}},
      {"landscape", PageSize{210, 297, true}},
      {"auto", std::nullopt},
      {"", std::nullopt},
      {"A4 A5", std::nullopt},
      {"A4 210mm", std::nullopt},
      {"210mm 330mm 400mm", std::nullopt},
      {"portrait landscape", std::nullopt},
      {"-210mm 330mm", std::nullopt},
      {"0mm 330mm", std::nullopt},
      {"210 330", std::nullopt},
      {"1.2.3mm", std::nullopt},
      {"f4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    auto got = parse_page_size(c.css);
    ASSERT_EQ(got.has_value(), c.size.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->width_mm, c.size->width_mm, 1e-9);
    EXPECT_NEAR(got->height_mm, c.size->height_mm, 1e-9);
    EXPECT_EQ(got->landscape, c.size->landscape);
  }
}

TEST(PageSize, TheLastSizeOfTheStyleSheetsPageRules) {
  EXPECT_EQ(page_size_of_style(
                "body{margin:0}\n@page { size: 210mm 330mm portrait; margin: 12mm 10mm; }"),
            "210mm 330mm portrait");
  EXPECT_EQ(page_size_of_style("@page{size:A4}@PAGE :first { margin: 1cm; SIZE : A4 Landscape }"),
            "A4 Landscape");
  // A `size` outside @page, or a declaration merely ending in it, is not the page's.
  EXPECT_EQ(page_size_of_style(".x { size: A3 } @page { font-size: 3pt; margin: 1cm }"), "");
  EXPECT_EQ(page_size_of_style("@page { size: A4"), "");
  EXPECT_EQ(page_size_of_style(""), "");
}

}  // namespace
