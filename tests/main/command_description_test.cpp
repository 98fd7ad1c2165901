#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/main/command_adapter.hpp"

namespace tarvo::main {
namespace {

std::string arguments_of(const CommandDescription& d) {
    std::string text;
    for (const auto& a : d.arguments) text += a.key + (a.optional ? "?: " : ": ") + a.type + "; ";
    return text;
}

// Rows are described without a call: no state is looked up and no body runs
// (a body run on the absent states would crash), yet every key and answer is told.
TEST(CommandDescription, TellsEachRowsKeysTypesAndAnswer) {
    json::TypeScriptTypes types;
    const auto described = describe_commands(types);
    struct Case {
        const char* command;
        const char* arguments;
        const char* answer;
    } cases[] = {
        {"start_audio_capture", "deviceName?: string | null; ", "string"},
        {"save_octave_offsets", "offsetsA: number[]; offsetsC: number[]; ", "null"},
        {"save_session_settings", "settings: SessionConfig; outputPath?: string | null; ", "null"},
        {"admin_login", "password: string; ", "boolean"},  // settled later, after the pacing
        {"admin_logout", "", "null"},
        {"stop_recording", "", "SessionSummary"},
        {"auto_start_audio_capture", "", "string | null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto it = described.find(c.command);
        ASSERT_NE(it, described.end());
        EXPECT_EQ(arguments_of(it->second), c.arguments);
        EXPECT_EQ(it->second.answer, c.answer);
    }
    EXPECT_TRUE(types.clashes().empty());
}

}  // namespace
}  // namespace tarvo::main
