/*
 * Checks how C++ types are turned into TypeScript types. One TypeScriptTypes object collects the
 * interfaces: of returns the text for a type and, on meeting a record, also stores its
 * declaration, which declarations and clashes report later. A fresh object per test keeps these
 * collections apart.
 */
#include "platform/json/typescript.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::json {
namespace {

struct Inner {
    std::string label;
};
struct Outer {
    std::optional<std::string> note;  // written as null when empty
    std::optional<double> ended;      // left out when empty
    std::vector<Inner> items;
};
// Another record under Inner's name with other keys.
struct Impostor {
    double level = 0;
};

}  // namespace

// The unnamed namespace is closed first, because a template can only be specialized in a namespace
// that encloses it.
template <>
struct RecordTraits<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(field("label", &Inner::label));
};
template <>
struct RecordTraits<Outer> {
    static constexpr std::string_view name = "Outer";
    static constexpr auto fields =
        std::make_tuple(field("note", &Outer::note), field("ended", &Outer::ended, Presence::omit_when_empty),
                        field("items", &Outer::items));
};
template <>
struct RecordTraits<Impostor> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(field("level", &Impostor::level));
};

namespace {

TEST(TypeScriptForm, ValuesTakeTheFormOfTheirJson) {
    TypeScriptTypes types;
    EXPECT_EQ(types.of<bool>(), "boolean");
    EXPECT_EQ(types.of<std::uint64_t>(), "number");
    EXPECT_EQ(types.of<std::optional<std::string>>(), "string | null");
    // Without the parentheses, number | null[] would mean a number or an array of nulls.
    EXPECT_EQ(types.of<std::vector<std::optional<double>>>(), "(number | null)[]");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // template.
    EXPECT_EQ((types.of<std::vector<std::pair<std::string, Inner>>>()), "[string, Inner][]");
    EXPECT_EQ(types.of<std::vector<std::uint8_t>>(), "number[]");
}

TEST(TypeScriptForm, RecordsBecomeInterfacesWithTheirKeysInOrder) {
    TypeScriptTypes types;
    // Only Outer is asked for; Inner is declared through the items field, and ahead of Outer.
    EXPECT_EQ(types.of<Outer>(), "Outer");
    EXPECT_EQ(types.declarations(),
              "export interface Inner {\n  label: string;\n}\n\n"
              "export interface Outer {\n  note: string | null;\n  ended?: number;\n  items: Inner[];\n}\n\n");
    EXPECT_TRUE(types.clashes().empty());
}

TEST(TypeScriptForm, TwoRecordsOfOneNameWithOtherKeysClash) {
    TypeScriptTypes types;
    types.of<Inner>();
    types.of<Impostor>();
    EXPECT_EQ(types.clashes(), std::vector<std::string>{"Inner"});
}

}  // namespace
}  // namespace tarvo::json
