// core::detail::LoadedPages: maps in ahead the read-only pages of every loaded object (private
// to core).
//
// A fresh process takes a page fault on the first touch of each page of its libraries' code,
// unwind tables and read-only data, on whichever thread touches it first; the page tables are
// the process's, so a thread that populates them spares every other thread those faults. Only
// pages that are never written are populated (writing one later would fault again anyway). Any
// thread; best kept off the main one.
//
//   LoadedPages::Populate();   // on a worker, early
#pragma once

namespace core::detail {

class LoadedPages {
  public:
    // Populates the page tables of every loaded object's read-only segments; where the kernel
    // cannot (before Linux 5.14) it does nothing.
    static void Populate();
};

}  // namespace core::detail
