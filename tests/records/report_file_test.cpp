/*
 * Checks which bytes count as a whole PDF, once in memory and once read from a file, where both
 * must agree. Whole documents with a cross-reference table or stream are built first, then damaged
 * in the same ways.
 */
#include "src/records/report_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_text.hpp"
#include "tests/support/pdf_document.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::records {
namespace {

using namespace std::string_literals;

// Documents in both forms the page's writers leave, longer than the tail a
// reader looks through, cut at every kind of place, and cut then given back
// the first and last bytes of a whole one.
TEST(ReportFile, OnlyADocumentWhoseCrossReferenceIsWhereItsEndSaysIsWhole) {
    struct Case {
        std::string name;
        std::string bytes;
        bool is_whole;
    };
    std::vector<Case> cases = {
        {"empty", "", false},
        {"zeros where a disk lost its blocks", std::string(4096, '\0'), false},
        {"a header and an end marker", "%PDF-%%EOF", false},
    };
    const std::string table = test::pdf_with_xref_table(std::string(3000, 'x'));
    const std::string stream = test::pdf_with_xref_stream(std::string(3000, 'x'));
    for (const auto& [form, whole] : {std::pair{"table: ", table}, std::pair{"stream: ", stream}}) {
        auto add = [&](std::string name, std::string bytes, bool is_whole) {
            cases.push_back({form + name, std::move(bytes), is_whole});
        };
        // find() takes the first match, so the "xref" inside the later "startxref" is not mistaken
        // for the table.
        const std::size_t xref_at = whole.find(form == std::string("table: ") ? "xref\n" : "4 0 obj");
        add("whole", whole, true);
        // The s suffix keeps the zero byte, at which a plain C string would end.
        add("white space after the end marker", whole + "\r\n \0"s, true);
        add("cut before its end marker", whole.substr(0, whole.size() - 1), false);
        add("cut in its middle", whole.substr(0, 2048), false);
        add("cut to its header", "%PDF-", false);
        add("no header", whole.substr(1), false);
        add("something after the end marker", whole + "\nxref", false);
        add("its first 200 bytes and an end marker", whole.substr(0, 200) + "%%EOF", false);
        add("its first 200 bytes and its last 400", whole.substr(0, 200) + whole.substr(whole.size() - 400), false);
        // Without bytes 1000 to 1999 what follows moves forward by 1000, while the offset written
        // at the end stays the same. The next case moves it back by as much.
        add("a middle part cut out", whole.substr(0, 1000) + whole.substr(2000), false);
        add("a middle part repeated", whole.substr(0, 2000) + whole.substr(1000), false);
        add("its cross-reference cut short", whole.substr(0, xref_at + 30) + whole.substr(whole.rfind("startxref")),
            false);
    }
    test::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_whole_pdf(c.bytes), c.is_whole);
        const auto file = home.root() / "report.pdf";
        test::write_file(file, c.bytes);
        EXPECT_EQ(is_whole_pdf_file(file), c.is_whole);
    }
    // A missing file and a folder are answered with false, not with an exception.
    EXPECT_FALSE(is_whole_pdf_file(home.root() / "missing.pdf"));
    EXPECT_FALSE(is_whole_pdf_file(home.root()));
}

}  // namespace
}  // namespace tarvo::records
