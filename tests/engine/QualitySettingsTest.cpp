/*
 * Sets quality values through static setters and checks both the current values and the ordered
 * record of writes. Reset must come first because this state belongs to the process, not to a test
 * object.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/QualitySettings.h"

namespace engine {
namespace {

using Write = QualitySettings::Write;

TEST(QualitySettingsTest, WritesAreKeptInOrderAndResetRestoresTheDefaults) {
    QualitySettings::Reset();
    EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 4);
    EXPECT_FALSE(QualitySettings::streamingMipmapsActive());
    QualitySettings::setStreamingMipmapsActive(true);
    QualitySettings::setAsyncUploadBufferSize(16);
    QualitySettings::setStreamingMipmapsMemoryBudget(512.5f);
    QualitySettings::setAsyncUploadTimeSlice(8);
    // A second write to the same setting: the getter gives 32, while the record keeps both 16 and
    // 32 in their places.
    QualitySettings::setAsyncUploadBufferSize(32);
    EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 32);
    EXPECT_EQ(QualitySettings::asyncUploadTimeSlice(), 8);
    EXPECT_TRUE(QualitySettings::streamingMipmapsActive());
    EXPECT_FLOAT_EQ(QualitySettings::streamingMipmapsMemoryBudget(), 512.5f);
    EXPECT_THAT(QualitySettings::writes(),
                ::testing::ElementsAre(
                    Write{"streamingMipmapsActive", true}, Write{"asyncUploadBufferSize", 16},
                    Write{"streamingMipmapsMemoryBudget", 512.5f}, Write{"asyncUploadTimeSlice", 8},
                    Write{"asyncUploadBufferSize", 32}));
    // The kind of the value is part of the record: a float budget is not an int one.
    EXPECT_NE(QualitySettings::writes()[2], (Write{"streamingMipmapsMemoryBudget", 512}));
    // Resetting clears the record as well as the values, so the time slice goes from 8 back to 2.
    QualitySettings::Reset();
    EXPECT_TRUE(QualitySettings::writes().empty());
    EXPECT_EQ(QualitySettings::asyncUploadTimeSlice(), 2);
}

}  // namespace
}  // namespace engine
