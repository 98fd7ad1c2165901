#include "src/records/report_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::records {
namespace {

using namespace std::string_literals;

// A document as the page's writer ends one, longer than the tail a reader
// looks through, cut at every kind of place.
TEST(ReportFile, OnlyADocumentFromItsHeaderToItsEndMarkerIsWhole) {
    const std::string whole = "%PDF-1.7\n" + std::string(3000, 'x') + "\nstartxref\n116\n%%EOF";
    struct Case {
        const char* name;
        std::string bytes;
        bool is_whole;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"white space after the end marker", whole + "\r\n \0"s, true},
        {"the smallest", "%PDF-%%EOF", true},
        {"cut before its end marker", whole.substr(0, whole.size() - 1), false},
        {"cut in its middle", whole.substr(0, 2048), false},
        {"cut to its header", "%PDF-", false},
        {"empty", "", false},
        {"zeros where a disk lost its blocks", std::string(4096, '\0'), false},
        {"no header", whole.substr(1), false},
        {"something after the end marker", whole + "\nxref", false},
    };
    test::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_whole_pdf(c.bytes), c.is_whole);
        const auto file = home.root() / "report.pdf";
        test::write_file(file, c.bytes);
        EXPECT_EQ(is_whole_pdf_file(file), c.is_whole);
    }
    EXPECT_FALSE(is_whole_pdf_file(home.root() / "missing.pdf"));
    EXPECT_FALSE(is_whole_pdf_file(home.root()));
}

}  // namespace
}  // namespace tarvo::records
