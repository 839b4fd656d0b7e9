// Counts the VM's live JNI references, through the VM's tool interface.
//
// Walks the heap's roots once and counts those held by JNI global references and by JNI local
// references of every thread. A bridge call that forgets to free a reference moves one of the
// two counts. Needs a running VM (javatest::StartVm); stops the world while it counts.
//
//   const auto before = javatest::CountJniReferences();
//   ... calls ...
//   EXPECT_EQ(javatest::CountJniReferences().locals, before.locals);
#pragma once

#include <jvmti.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "java/Vm.h"

namespace javatest {

struct JniReferences {
    std::int64_t globals = 0;
    std::int64_t locals = 0;
};

namespace detail {

inline jvmtiEnv* ToolEnv() {
    static jvmtiEnv* tool = [] {
        JavaVM* vm = nullptr;
        if (java::Vm::Env()->GetJavaVM(&vm) != JNI_OK)
            throw std::runtime_error("GetJavaVM failed");
        jvmtiEnv* env = nullptr;
        if (vm->GetEnv(reinterpret_cast<void**>(&env), JVMTI_VERSION_1_2) != JNI_OK)
            throw std::runtime_error("the VM offers no tool interface");
        jvmtiCapabilities caps{};
        caps.can_tag_objects = 1;  // FollowReferences needs it
        if (env->AddCapabilities(&caps) != JVMTI_ERROR_NONE)
            throw std::runtime_error("the VM refused the tagging capability");
        return env;
    }();
    return tool;
}

inline jint JNICALL CountRoot(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo*, jlong,
                              jlong, jlong, jlong*, jlong*, jint, void* userData) {
    auto* counts = static_cast<JniReferences*>(userData);
    if (kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL)
        ++counts->globals;
    if (kind == JVMTI_HEAP_REFERENCE_JNI_LOCAL)
        ++counts->locals;
    return 0;  // roots only: do not walk into the objects
}

}  // namespace detail

inline JniReferences CountJniReferences() {
    jvmtiHeapCallbacks callbacks{};
    callbacks.heap_reference_callback = &detail::CountRoot;
    JniReferences counts;
    const jvmtiError error =
        detail::ToolEnv()->FollowReferences(0, nullptr, nullptr, &callbacks, &counts);
    if (error != JVMTI_ERROR_NONE)
        throw std::runtime_error("FollowReferences failed: " + std::to_string(error));
    return counts;
}

}  // namespace javatest
