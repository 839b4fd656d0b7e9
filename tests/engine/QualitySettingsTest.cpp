#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/QualitySettings.h"
#include "testing/QualitySettingsTestPeer.h"

namespace engine {
namespace {

using Write = QualityWrite;

TEST(QualitySettingsTest, WritesAreSeenInOrderAndResetRestoresTheDefaults) {
    QualitySettingsTestPeer::Reset();
    EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 4);
    EXPECT_FALSE(QualitySettings::streamingMipmapsActive());
    {
        QualityWriteRecord record;
        QualitySettings::setStreamingMipmapsActive(true);
        QualitySettings::setAsyncUploadBufferSize(16);
        QualitySettings::setStreamingMipmapsMemoryBudget(512.5f);
        QualitySettings::setAsyncUploadTimeSlice(8);
        QualitySettings::setAsyncUploadBufferSize(32);
        EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 32);
        EXPECT_EQ(QualitySettings::asyncUploadTimeSlice(), 8);
        EXPECT_TRUE(QualitySettings::streamingMipmapsActive());
        EXPECT_FLOAT_EQ(QualitySettings::streamingMipmapsMemoryBudget(), 512.5f);
        EXPECT_THAT(record.writes(),
                    ::testing::ElementsAre(
                        Write{"streamingMipmapsActive", true}, Write{"asyncUploadBufferSize", 16},
                        Write{"streamingMipmapsMemoryBudget", 512.5f},
                        Write{"asyncUploadTimeSlice", 8}, Write{"asyncUploadBufferSize", 32}));
        // The kind of the value is part of the write: a float budget is not an int one.
        EXPECT_NE(record.writes()[2], (Write{"streamingMipmapsMemoryBudget", 512}));
    }
    // The record's end removed its observer; writes without one still take effect.
    QualitySettings::setAsyncUploadBufferSize(64);
    EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 64);
    // A reset is no write.
    {
        QualityWriteRecord record;
        QualitySettingsTestPeer::Reset();
        EXPECT_TRUE(record.writes().empty());
    }
    EXPECT_EQ(QualitySettings::asyncUploadTimeSlice(), 2);
    EXPECT_EQ(QualitySettings::asyncUploadBufferSize(), 4);
}

}  // namespace
}  // namespace engine
