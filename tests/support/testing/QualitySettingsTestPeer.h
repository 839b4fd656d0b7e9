// engine::QualitySettingsTestPeer: the quality settings' defaults and their writes, for tests.
// Main thread.
//
//   engine::QualitySettingsTestPeer::Reset();
//   engine::QualityWriteRecord writes;
//   engine::QualitySettings::setAsyncUploadBufferSize(16);
//   EXPECT_EQ(writes.writes().front(), (engine::QualityWrite{"asyncUploadBufferSize", 16}));
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/QualitySettings.h"

namespace engine {

struct QualitySettingsTestPeer {
    using Value = QualitySettings::Value;
    using WriteObserver = QualitySettings::WriteObserver;
    // Every setting back to its default.
    static void Reset() { QualitySettings::Reset(); }
    // The settings' one write observer; empty: none.
    static void SetWriteObserver(WriteObserver observer) {
        QualitySettings::SetWriteObserver(std::move(observer));
    }
};

// One write: the getter's name and the value, whose kind is part of it (512 is not 512.0f).
struct QualityWrite {
    std::string setting;
    QualitySettingsTestPeer::Value value;
    bool operator==(const QualityWrite&) const = default;
};

// Keeps every quality write from its construction to its destruction, in order. It is the
// settings' observer meanwhile: one record at a time.
class QualityWriteRecord {
  public:
    QualityWriteRecord() {
        QualitySettingsTestPeer::SetWriteObserver(
            [this](std::string_view setting, QualitySettingsTestPeer::Value value) {
                writes_.push_back({std::string(setting), value});
            });
    }
    ~QualityWriteRecord() { QualitySettingsTestPeer::SetWriteObserver({}); }
    QualityWriteRecord(const QualityWriteRecord&) = delete;
    QualityWriteRecord& operator=(const QualityWriteRecord&) = delete;

    const std::vector<QualityWrite>& writes() const { return writes_; }

  private:
    std::vector<QualityWrite> writes_;
};

}  // namespace engine
