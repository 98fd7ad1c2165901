// Small whole PDF documents in the two forms the page's writers leave: a
// classic cross-reference table and a cross-reference stream. `content` goes
// into a stream object of its own, so a test can make the document as long
// as it needs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::test {

namespace detail {

inline std::string pdf_objects(const std::string& content, std::vector<std::size_t>& offsets) {
    std::string pdf = "%PDF-1.7\n%\x81\x81\x81\x81\n\n";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n\n";
    }
    return pdf;
}

inline std::string pdf_end(std::size_t xref_at) {
    return "startxref\n" + std::to_string(xref_at) + "\n%%EOF";
}

}  // namespace detail

inline std::string pdf_with_xref_table(const std::string& content = "report") {
    std::vector<std::size_t> offsets;
    std::string pdf = detail::pdf_objects(content, offsets);
    const std::size_t xref_at = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<<\n/Size " + std::to_string(offsets.size() + 1) + "\n/Root 1 0 R\n>>\n";
    return pdf + detail::pdf_end(xref_at);
}

inline std::string pdf_with_xref_stream(const std::string& content = "report") {
    std::vector<std::size_t> offsets;
    std::string pdf = detail::pdf_objects(content, offsets);
    const std::size_t xref_at = pdf.size();
    offsets.push_back(xref_at);
    // /W [1 4 2]: type, offset, generation, big-endian.
    std::string data = {0, 0, 0, 0, 0, '\xff', '\xff'};
    for (std::size_t offset : offsets) {
        data += '\x01';
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((offset >> shift) & 0xff);
        data += std::string(2, '\0');
    }
    pdf += std::to_string(offsets.size()) + " 0 obj\n<<\n/Size " + std::to_string(offsets.size() + 1) +
           "\n/Root 1 0 R\n/Type /XRef\n/Length " + std::to_string(data.size()) + "\n/W [ 1 4 2 ]\n>>\nstream\n" +
           data + "\nendstream\nendobj\n\n";
    return pdf + detail::pdf_end(xref_at);
}

}  // namespace tarvo::test
