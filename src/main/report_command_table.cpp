/*
 * Adds the commands that read a session's data for its report, read an audio file and save the
 * finished PDF. The first two name no managed state, so dispatch has no reason to hold them behind
 * other commands; saving names the configuration, but only for a first look.
 */
#include "src/commands/pdf/report_data.hpp"
#include "src/commands/pdf/report_saving.hpp"
#include "src/main/command_adapter.hpp"

namespace tarvo::main {

void add_report_commands(CommandTable& table) {
    table.insert({
        {"get_session_pdf_data",
         [](Params& p) -> CommandBody {
             auto folder = p.page<std::string>("sessionFolder");
             return p.answer([=] { return commands::get_session_pdf_data(folder); });
         }},
        {"read_audio_file",
         [](Params& p) -> CommandBody {
             auto path = p.page<std::string>("filePath");
             return p.answer([=] { return commands::read_audio_file(path); });
         }},
        {"save_pdf_report",
         [](Params& p) -> CommandBody {
             auto folder = p.page<std::string>("sessionFolder");
             // The bytes are held through a shared pointer so that copying the body copies a
             // pointer and not the whole document.
             auto bytes = std::make_shared<std::vector<std::uint8_t>>(p.page<std::vector<std::uint8_t>>("pdfBytes"));
             // The configuration gives only the credential, at the start: the
             // packaging that follows holds up no other command.
             auto* config = p.state<commands::AppConfigState>("configState", Params::Use::first_look);
             return p.answer([=] { return commands::save_pdf_report(folder, *bytes, *config); });
         }},
    });
}

}  // namespace tarvo::main
