// Loaded and unloaded by the stack capture bench; only its coming and going matters.
extern "C" int bench_unload_probe() {
    return 1;
}
