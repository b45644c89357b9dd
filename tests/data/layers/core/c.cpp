#include "c.h"
  #  include "core/c.h"
