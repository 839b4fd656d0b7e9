// A module without the scene controller, with 5 other types.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

struct Type00 {};
AOT_TYPE("Game.Data", Type00);
struct Type01 {};
AOT_TYPE("Game.Data", Type01);
struct Type02 {};
AOT_TYPE("Game.Data", Type02);
struct Type03 {};
AOT_TYPE("Game.Data", Type03);
struct Type04 {};
AOT_TYPE("Game.Data", Type04);
