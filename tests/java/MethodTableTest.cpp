// The lock-free method cache: every form added is found again, with its own entry, also past
// the slots that lock-free look-ups use.
#include "java/MethodTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using java::Arg;
using java::detail::MethodInfo;
using java::detail::MethodTable;

// Fills one MethodTable with forms that differ in form character, name or argument types, then
// looks them up again by both routes. An entry's display text holds its index in forms, so a
// look-up that lands on another form's entry gives the wrong number. FindLocked has to succeed for
// all of them, while Find may miss but has to return the same pointer when it hits.
TEST(MethodTable, EveryFormFindsItsOwnEntryAndOnlyThat) {
    MethodTable table;
    const Arg text[] = {"t"};
    const Arg number[] = {std::int32_t{1}};
    const Arg nullText[] = {java::Text()};
    const Arg none[] = {Arg(nullptr)};
    struct Form {
        char form;
        std::string name;
        java::Args args;
    };
    // More forms than the lock-free slots hold, with names alike in their first bytes.
    std::vector<Form> forms;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "methodWithALongName" + std::to_string(i);
        forms.push_back({'s', name, text});
        forms.push_back({'i', name, text});
        forms.push_back({'s', name, number});
    }
    // A null java::Text and a bare nullptr are different keys: the loop below expects a miss for
    // the second after the first was added.
    forms.push_back({'s', "pick", nullText});
    forms.push_back({'s', "pick", none});
    forms.push_back({'c', "<init>", {}});
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const Form& f = forms[i];
        ASSERT_EQ(table.FindLocked(nullptr, f.form, f.name, f.args), nullptr) << i;
        MethodInfo info;
        info.display = std::to_string(i);
        EXPECT_EQ(table.Add(nullptr, f.form, f.name, f.args, info).display, info.display);
    }
    std::size_t lockFree = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const Form& f = forms[i];
        const MethodInfo* found = table.FindLocked(nullptr, f.form, f.name, f.args);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->display, std::to_string(i));
        if (const MethodInfo* fast = table.Find(nullptr, f.form, f.name, f.args)) {
            EXPECT_EQ(fast, found) << i;
            ++lockFree;
        }
    }
    EXPECT_GE(lockFree, 64u) << "the slots are used";
    // Misses that come close: a known name with two arguments, then "pic", a prefix of "pick".
    const Arg two[] = {"a", "b"};
    EXPECT_EQ(table.FindLocked(nullptr, 's', "pick", two), nullptr);
    EXPECT_EQ(table.Find(nullptr, 's', "pic", nullText), nullptr);
}

}  // namespace
