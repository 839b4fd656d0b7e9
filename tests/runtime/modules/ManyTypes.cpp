// An "Assembly-CSharp" without the logo controller, with 30 other types.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

// MANY_TYPE(7) declares a struct Type7 whose value starts at 7 and registers it under "Game.Many".
// The number is pasted into the struct's name, so each use needs its own plain literal; repeating
// one would define the same struct twice.
#define MANY_TYPE(N)                          \
    struct Type##N {                          \
        int value = N;                        \
        AOT_FIELDS(Type##N, AOT_FIELD(value)) \
    };                                        \
    AOT_TYPE("Game.Many", Type##N)

MANY_TYPE(0);
MANY_TYPE(1);
MANY_TYPE(2);
MANY_TYPE(3);
MANY_TYPE(4);
MANY_TYPE(5);
MANY_TYPE(6);
MANY_TYPE(7);
MANY_TYPE(8);
MANY_TYPE(9);
MANY_TYPE(10);
MANY_TYPE(11);
MANY_TYPE(12);
MANY_TYPE(13);
MANY_TYPE(14);
MANY_TYPE(15);
MANY_TYPE(16);
MANY_TYPE(17);
MANY_TYPE(18);
MANY_TYPE(19);
MANY_TYPE(20);
MANY_TYPE(21);
MANY_TYPE(22);
MANY_TYPE(23);
MANY_TYPE(24);
MANY_TYPE(25);
MANY_TYPE(26);
MANY_TYPE(27);
MANY_TYPE(28);
MANY_TYPE(29);
