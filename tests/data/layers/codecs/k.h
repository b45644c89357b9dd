#pragma once
#include "core/c.h"
#include "formats/f.h"
