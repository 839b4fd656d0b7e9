// A module whose type listing fails: one type derives from a base that no module declares.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

struct Inventory {};
AOT_TYPE("Game.Data", Inventory);
struct Shop {};
AOT_TYPE_DERIVED("Game", Shop, "Game.Data.Missing");
