#pragma once
#include "picture/../core/c.h"
