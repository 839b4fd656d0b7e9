// java::detail::Immortal<T>: a process-wide object that is never destroyed.
//
// For the bridge's caches of global references: destroying them at exit would call into a VM
// that is itself going away, from whichever thread happens to run the exit handlers.
#pragma once

#include <new>
#include <utility>

namespace java::detail {

template <class T>
class Immortal {
  public:
    template <class... A>
    explicit Immortal(A&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<A>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

    // Implementation.
  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace java::detail
