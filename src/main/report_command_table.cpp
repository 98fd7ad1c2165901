#include "src/commands/pdf/report_data.hpp"
#include "src/commands/pdf/report_saving.hpp"
#include "src/main/command_adapter.hpp"

namespace tarvo::main {

void add_report_commands(CommandTable& table) {
    table.insert({
        {"get_session_pdf_data",
         [](host::Call& c, Params& p) {
             auto folder = p.page<std::string>("sessionFolder");
             if (p.rejected()) return;
             settle(c, commands::get_session_pdf_data(folder));
         }},
        {"read_audio_file",
         [](host::Call& c, Params& p) {
             auto path = p.page<std::string>("filePath");
             if (p.rejected()) return;
             settle(c, commands::read_audio_file(path));
         }},
        {"save_pdf_report",
         [](host::Call& c, Params& p) {
             auto folder = p.page<std::string>("sessionFolder");
             auto bytes = p.page<std::vector<std::uint8_t>>("pdfBytes");
             auto* config = p.state<commands::AppConfigState>("configState");
             if (p.rejected()) return;
             settle(c, commands::save_pdf_report(folder, bytes, *config));
         }},
    });
}

}  // namespace tarvo::main
