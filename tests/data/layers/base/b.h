// base/ reaching up into core/.
#pragma once
#include <cstdint>
#include "core/c.h"
