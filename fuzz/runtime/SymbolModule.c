// A small library for the symbol fuzz target: its frames are what the fuzzed symbol bytes are
// asked to describe.
__attribute__((noinline)) void fuzz_symbols_call_through(void (*callback)(void*), void* context) {
    callback(context);
    __asm__ volatile("" ::: "memory");  // keeps the call from becoming a tail call
}
