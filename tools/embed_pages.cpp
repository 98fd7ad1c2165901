// Build-time tool: compresses every file of the page build into a C++ source
// holding the sorted page-file table, so the program serves its page without
// reading anything from disk.
//
//   embed_pages <page build folder> <output .cpp>
//
// A missing folder gives an empty table, so the program still builds before
// the page has been built.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Densest setting; the build pays for it once per page build, the program
// ships smaller.
constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kWindowBits = BROTLI_MAX_WINDOW_BITS;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 only on overflow; empty input needs a byte or two
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// A C++ string literal of arbitrary bytes. Octal escapes always take three
// digits, so a following digit never joins the escape.
void write_literal(std::ostream& out, const std::string& bytes) {
    constexpr std::size_t kPerLine = 80;
    out << '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % kPerLine == 0) out << "\"\n    \"";
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
        }
    }
    out << '"';
}

struct Entry {
    std::string key;
    std::size_t blob;
};

std::string generate(const fs::path& dist) {
    std::map<std::string, std::string> files;  // key -> bytes, sorted bytewise
    if (fs::is_directory(dist)) {
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (!item.is_regular_file()) continue;
            files.emplace("/" + fs::relative(item.path(), dist).generic_string(), read_file(item.path()));
        }
    }

    std::vector<std::string> blobs;  // compressed, each content once
    std::map<std::string, std::size_t> by_content;
    std::vector<Entry> entries;
    for (const auto& [key, bytes] : files) {
        auto [it, inserted] = by_content.emplace(bytes, blobs.size());
        if (inserted) blobs.push_back(compress(bytes));
        entries.push_back({key, it->second});
    }

    std::ostringstream out;
    out << "// Generated from the page build by tools/embed_pages. Do not edit.\n"
        << "#include \"app/page_files_table.hpp\"\n\n"
        << "namespace tarvo::app {\n\n";
    if (entries.empty()) {
        out << "std::span<const EmbeddedAsset> generated_page_assets() { return {}; }\n";
    } else {
        out << "namespace {\n\n";
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            // One byte more than the stream for the literal's closing NUL.
            out << "constexpr unsigned char kBlob" << i << "[" << blobs[i].size() + 1 << "] =\n    ";
            write_literal(out, blobs[i]);
            out << ";\n\n";
        }
        out << "constexpr EmbeddedAsset kAssets[] = {\n";
        for (const auto& entry : entries) {
            out << "    {";
            write_literal(out, entry.key);
            out << ", kBlob" << entry.blob << ", " << blobs[entry.blob].size() << "},\n";
        }
        out << "};\n\n}  // namespace\n\n"
            << "std::span<const EmbeddedAsset> generated_page_assets() { return kAssets; }\n";
    }
    out << "\n}  // namespace tarvo::app\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_pages <page build folder> <output .cpp>\n";
        return 2;
    }
    try {
        const std::string text = generate(argv[1]);
        const fs::path output = argv[2];
        if (output.has_parent_path()) fs::create_directories(output.parent_path());
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + output.string());
    } catch (const std::exception& e) {
        std::cerr << "embed_pages: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
