// Writes the page's side of the contract with the back end as TypeScript: every
// command of the table with its argument keys and answer, every event with its
// payload, and the records they carry, all read from the C++ declarations.
//
//   page_contract            prints the contract
//   page_contract FILE       exits 1 unless FILE holds exactly that contract
//   page_contract --write FILE  writes it
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "platform/json/typescript.hpp"
#include "src/audio/calibration_processor.hpp"
#include "src/commands/pdf/generate_event.hpp"
#include "src/main/command_adapter.hpp"
#include "src/records/app_config.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/frame.hpp"
#include "src/session/prediction.hpp"
#include "src/session/recording.hpp"

namespace {

using namespace tarvo;

// The events the back end emits and what each carries. Emitters write their
// payload as JSON text, so the pairing is declared here, once, by the
// emitters' own name constants where they have one.
std::map<std::string, std::string> describe_events(json::TypeScriptTypes& types) {
    std::map<std::string, std::string> events;
    auto event = [&]<class Payload>(const char* name) { events[name] = main::answer_form<Payload>(types); };
    event.operator()<records::AnalysisResult>(records::event_analysis);
    event.operator()<records::StreamStatusEvent>(records::event_stream_status);
    event.operator()<audio::CalibrationProgress>("calibration-progress");
    event.operator()<audio::CalibrationComplete>("calibration-complete");
    event.operator()<audio::CalibrationError>("calibration-error");
    event.operator()<void>("calibration-cleanup-complete");
    event.operator()<records::LimitSettings>(session::event_limits_changed);
    event.operator()<session::LimitStatus>(session::event_overflow_update);
    event.operator()<session::Prediction>(session::event_prediction_update);
    event.operator()<session::RecordingProblem>(session::event_recording_problem);
    event.operator()<std::string>(commands::event_generate_pdf);
    event.operator()<void>("session-recovered");
    event.operator()<bool>("close-requested");
    return events;
}

std::string quoted_key(const std::string& key) {
    for (char ch : key) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return "'" + key + "'";
    }
    return key;
}

std::string contract() {
    json::TypeScriptTypes types;
    const auto commands = main::describe_commands(types);
    const auto events = describe_events(types);
    if (!types.clashes().empty()) {
        std::string names;
        for (const auto& n : types.clashes()) names += " " + n;
        throw std::runtime_error("records of one name with different fields:" + names);
    }

    std::ostringstream out;
    out << "// Generated from the back end's command table and record declarations by\n"
           "// tools/page_contract.cpp: do not edit. After changing a command, a record or an\n"
           "// event, write it again with `cmake --build build --target write_page_contract`.\n\n";
    out << types.declarations();
    out << "/** Every command of the back end: its arguments (camelCase keys) and its answer. */\n";
    out << "export interface Commands {\n";
    for (const auto& [name, d] : commands) {
        out << "  " << name << ": { args: ";
        if (d.arguments.empty()) {
            out << "Record<string, never>";
        } else {
            std::string keys;
            for (const auto& a : d.arguments) {
                keys += (keys.empty() ? "" : "; ") + quoted_key(a.key) + (a.optional ? "?" : "") + ": " + a.type;
            }
            out << "{ " << keys << " }";
        }
        out << "; answer: " << d.answer << " };\n";
    }
    out << "}\n\n";
    out << "/** Every event of the back end and its payload. */\n";
    out << "export interface Events {\n";
    for (const auto& [name, payload] : events) out << "  " << quoted_key(name) << ": " << payload << ";\n";
    out << "}\n";
    return out.str();
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string text = contract();
        if (argc == 1) {
            std::cout << text;
            return 0;
        }
        if (argc == 3 && std::string(argv[1]) == "--write") {
            std::ofstream(argv[2], std::ios::binary) << text;
            return 0;
        }
        if (argc == 2) {
            if (read_file(argv[1]) == text) return 0;
            std::cerr
                << argv[1]
                << " does not match the back end's commands and records; write it again with "
                   "`cmake --build build --target write_page_contract` and fix the page where it no longer checks\n";
            return 1;
        }
        std::cerr << "usage: page_contract [--write] [FILE]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "page_contract: " << e.what() << "\n";
        return 2;
    }
}
