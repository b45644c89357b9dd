#pragma once
#include <vector>
#include "base/b.h"
// #include "picture/p.h" is a comment, not an include
#include "../codecs/k.h"
