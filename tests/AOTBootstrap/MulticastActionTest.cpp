#include "AOTBootstrap/MulticastAction.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using aot::MulticastAction;

// Subscribers change the list while it runs: the run goes on over the list as it was.
TEST(MulticastAction, RunsTheSubscribersOfTheMomentInOrderWhileTheyChangeTheList) {
    MulticastAction action;
    std::string calls;
    MulticastAction::Id second = 0;
    action.Subscribe([&] {
        calls += "1";
        action.Unsubscribe(second);
        action.Subscribe([&] { calls += "4"; });
    });
    second = action.Subscribe([&] { calls += "2"; });
    action.Subscribe([&] { calls += "3"; });
    EXPECT_EQ(action.Subscribe({}), 0u);  // an empty callback is no subscriber
    action += {};

    action.Invoke();
    EXPECT_EQ(calls, "123");
    calls.clear();
    action.Invoke();
    EXPECT_EQ(calls, "134");  // the "4" added in this run waits for the next
}

}  // namespace
