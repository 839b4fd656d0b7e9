# Cross build for arm64 (the phones' CPU) on a Debian x86-64 machine: Debian's aarch64 GCC
# (crossbuild-essential-arm64) against the :arm64 packages of the libraries, found through
# their multiarch folders, and every program the build or a test runs started through
# qemu-aarch64, so nothing depends on the kernel's binfmt handler. `./dev setup arm64`
# installs all of it.
#
#   cmake --preset arm64        (or -DCMAKE_TOOLCHAIN_FILE=<this file>)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# No sysroot: the :arm64 packages live beside the host's, in /usr/lib/aarch64-linux-gnu and
# /usr/include/aarch64-linux-gnu, which the cross compiler and CMake's find commands (through
# CMAKE_LIBRARY_ARCHITECTURE) search already. Programs the build runs on the host (javac,
# bash, objcopy) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Without -L: pointed at the cross toolchain's own folder, qemu pairs that toolchain's loader
# with the system's arm64 libc and pthread_create never returns. The multiarch loader
# /lib/ld-linux-aarch64.so.1 and its libraries are the ones the programs were linked for.
find_program(AOT_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${AOT_QEMU_AARCH64})

# JNI headers and libjvm from the target's JDK; javac and jar from the host's, which run here.
set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-arm64 CACHE PATH "JDK the Java bridge builds against")
set(AOT_HOST_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64
    CACHE PATH "JDK whose javac and jar build the Java sources")
