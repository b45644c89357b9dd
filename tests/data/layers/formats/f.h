#pragma once
#include "core/c.h"
#include <codecs/k.h>
